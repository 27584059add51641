/*
 * Polls for the active modal message box with a timer, which keeps firing inside each box's own
 * loop. Each new box is recorded once as "title: text", then accepted unless onBox returns false.
 */
#include "BoxWatcher.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>

namespace orvane::test {

BoxWatcher::BoxWatcher(OnBox onBox)
    : m_onBox(std::move(onBox))
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // One entry per box, however many polls find it still open.
        if (box != m_last) {
            m_last = box;
            texts << box->windowTitle() + QStringLiteral(": ") + box->text();
        }
        if (!m_onBox || m_onBox(box))
            box->accept();
    });
    m_timer.start(pollMs);
}

int BoxWatcher::openBoxes()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return int(std::count_if(windows.begin(), windows.end(),
                             [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); }));
}

} // namespace orvane::test
