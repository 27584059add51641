#pragma once

#include <QWidget>

namespace orvane {

// Where libmpv shows video: a native window of ours, black until a stream with a picture plays, into which libmpv
// puts a window of its own. Mouse buttons pass through to us, so the player's menu opens over the video too.
class MpvVideoArea : public QWidget {
    Q_OBJECT
public:
    explicit MpvVideoArea(QWidget* parent);

signals:
    // Once, when the area has been painted for the first time.
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_painted = false;
};

} // namespace orvane
