#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>

class QWidget;

namespace orvane {

// The desktop as an X11 window manager shows it: work areas, the frames around top-level windows, and edge
// snapping. The only place that talks X11 to the window manager.

// A window edge closer than this many pixels to the same edge of the work area is put onto it.
inline constexpr int snapDistance = 20;

// The desktop area not covered by the taskbar and other docked bars, of the primary screen.
QRect primaryWorkArea();
// The same for the screen a window stands on.
QRect workAreaOf(const QWidget* window);

// Asks the window manager now for the frame it will put around a top-level window that is not shown yet, so
// that placing the window when it is first shown finds the answer there already.
void requestFrameExtents(QWidget* window);

// Calls `then` as soon as the window manager has told the frame it puts around the window, at once if Qt or the
// window manager knows it already (a request made at creation has mostly been answered by the first show), and
// after frameWaitMs at the latest. The event loop runs meanwhile.
void whenFrameKnown(QWidget* window, std::function<void()> then);
inline constexpr int frameWaitMs = 300;

// Where a window's outer frame goes, given the frame (title bar and borders) the window manager puts around it.
using FramePlacement = std::function<QPoint(const QMargins& frame)>;

// Puts the window's outer frame where `place` says. A mapped window moves at once. One not yet mapped is placed
// with the frame known so far (Qt's, the window manager's, or none) and the window manager is asked for its
// frame; the window is placed again when the answer comes and checked once more when it is mapped. Nothing
// waits on the caller's thread.
void placeFrame(QWidget* window, FramePlacement place);

// Where a window's frame goes when edge snapping applies: each edge closer than `buffer` pixels to the same
// edge of the work area is put onto it, tested left, top, right, bottom, so right and bottom win.
QPoint snappedPosition(const QRect& frame, const QRect& workArea, int buffer);

// Snaps a top-level window to the edges of its work area whenever it is moved without being resized.
class ScreenSnap : public QObject {
    Q_OBJECT
public:
    explicit ScreenSnap(QWidget* window, int buffer = snapDistance);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window manager's own moves of a newly shown window (reparenting, the frame placement) end by then.
    static constexpr int settleMs = 500;
    QWidget* m_window;
    int m_buffer;
    QSize m_lastSize;
    QElapsedTimer m_shown;
};

} // namespace orvane
