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
    // The area's native window is about to be destroyed (the program quitting closes its windows before it
    // deletes them): whatever shows video inside it must let go of it now.
    void windowAboutToGo();
    // The picture's room changed: its size in device pixels, empty while the area is not shown.
    void pictureSizeChanged(QSize devicePixels);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportSize(bool shown);

    bool m_painted = false;
};

} // namespace orvane
