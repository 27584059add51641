#pragma once

// The program's message boxes as a test meets them: each one modal, running its own loop.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QMessageBox;

namespace orvane::test {

// Looks for an open modal message box every few milliseconds (the timer goes on firing inside the box's own
// loop) and hands it to `onBox`, which closes it by returning true. Keeps "title: text" of every box it met.
class BoxWatcher : public QObject {
public:
    using OnBox = std::function<bool(QMessageBox* box)>;

    explicit BoxWatcher(OnBox onBox = {});

    QStringList texts;

    // Message boxes shown at the moment.
    static int openBoxes();

private:
    static constexpr int pollMs = 20;

    OnBox m_onBox;
    QPointer<QMessageBox> m_last;
    QTimer m_timer;
};

} // namespace orvane::test
