#include "platform/X11Desktop.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <utility>

namespace orvane {

QRect primaryWorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect workAreaOf(const QWidget* window)
{
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry() : primaryWorkArea();
}

namespace {

Display* x11Display()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool readFrameExtents(Display* display, Window window, QMargins* margins)
{
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int result = XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                          &remaining, &data);
    const bool ok = result == Success && type == XA_CARDINAL && format == 32 && count == 4;
    if (ok) {
        const auto* values = reinterpret_cast<const long*>(data);
        *margins = QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
    }
    if (data)
        XFree(data);
    return ok;
}

// Asks the window manager to set _NET_FRAME_EXTENTS on a window it has not mapped yet.
void sendFrameExtentsRequest(Display* display, Window window)
{
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
}

bool isFramed(const QWidget* window)
{
    return window->testAttribute(Qt::WA_Mapped) && window->frameGeometry() != window->geometry();
}

// The frame as Qt has it. Qt learns it when the window is first mapped and remembers it while the window is
// hidden (openbox drops _NET_FRAME_EXTENTS then and does not answer a request). isVisible() turns true already
// in the show event, before the first map.
bool qtFrame(const QWidget* window, QMargins* margins)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    if (!window->testAttribute(Qt::WA_Mapped) && frame == client)
        return false;
    *margins = QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                        frame.bottom() - client.bottom());
    return true;
}

// The client inside the frame, the frame's corner at the point (setGeometry asks for static gravity, which
// places the client exactly).
void placeClient(QWidget* window, const QPoint& frameTopLeft, const QMargins& frame)
{
    window->setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), window->size()));
}

// Places a window the window manager has not mapped yet, and again as its frame becomes known. Window managers
// differ in where they put a window that asks for a position before it is mapped (icewm shifts it by its title
// height), so once the window is mapped with its frame, one move puts the frame where it was meant to go.
class FramePlacer : public QObject {
public:
    static constexpr auto name = "orvaneFramePlacer";

    FramePlacer(QWidget* window, FramePlacement place, Display* display, bool frameKnown)
        : QObject(window)
        , m_window(window)
        , m_place(std::move(place))
        , m_display(display)
        , m_frameKnown(frameKnown)
    {
        setObjectName(QLatin1String(name));
        m_waited.start();
        startTimer(pollMs);
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        QMargins frame;
        if (isFramed(m_window) && qtFrame(m_window, &frame)) {
            const QPoint target = m_place(frame);
            if (m_window->frameGeometry().topLeft() != target)
                m_window->move(target);
            deleteLater();
            return;
        }
        if (!m_frameKnown && !m_window->testAttribute(Qt::WA_Mapped) &&
            readFrameExtents(m_display, m_window->winId(), &frame)) {
            m_frameKnown = true;
            placeClient(m_window, m_place(frame), frame);
        }
        if (m_waited.elapsed() > giveUpMs)
            deleteLater();
    }

private:
    // How often the window manager's answer and the map are looked for, and for how long before the map.
    static constexpr int pollMs = 10;
    static constexpr int giveUpMs = 2000;

    QWidget* m_window;
    FramePlacement m_place;
    Display* m_display;
    bool m_frameKnown;
    QElapsedTimer m_waited;
};

// Waits on the event loop for the window manager's answer to a frame request.
class FrameWaiter : public QObject {
public:
    FrameWaiter(QWidget* window, Display* display, std::function<void()> then)
        : QObject(window)
        , m_window(window)
        , m_display(display)
        , m_then(std::move(then))
    {
        m_waited.start();
        startTimer(pollMs);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        QMargins frame;
        if (!readFrameExtents(m_display, m_window->winId(), &frame) && m_waited.elapsed() < frameWaitMs)
            return;
        killTimer(event->timerId());
        deleteLater();
        m_then();
    }

private:
    static constexpr int pollMs = 5;

    QWidget* m_window;
    Display* m_display;
    std::function<void()> m_then;
    QElapsedTimer m_waited;
};

} // namespace

void whenFrameKnown(QWidget* window, std::function<void()> then)
{
    QMargins frame;
    Display* display = x11Display();
    if (!display || qtFrame(window, &frame) || readFrameExtents(display, window->winId(), &frame)) {
        then();
        return;
    }
    sendFrameExtentsRequest(display, window->winId());
    new FrameWaiter(window, display, std::move(then));
}

void requestFrameExtents(QWidget* window)
{
    if (Display* display = x11Display())
        sendFrameExtentsRequest(display, window->winId());
}

void placeFrame(QWidget* window, FramePlacement place)
{
    delete window->findChild<QObject*>(QLatin1String(FramePlacer::name), Qt::FindDirectChildrenOnly);
    QMargins frame;
    if (isFramed(window) && qtFrame(window, &frame)) {
        window->move(place(frame));
        return;
    }
    bool known = qtFrame(window, &frame);
    Display* display = x11Display();
    if (!known && display) {
        known = readFrameExtents(display, window->winId(), &frame);
        if (!known)
            sendFrameExtentsRequest(display, window->winId());
    }
    placeClient(window, place(frame), frame);
    // A window with no frame, or no window manager to ask, is placed already.
    if (display && (!known || !frame.isNull()))
        new FramePlacer(window, std::move(place), display, known);
}

QPoint snappedPosition(const QRect& frame, const QRect& workArea, int buffer)
{
    int left = frame.left();
    int top = frame.top();
    const int width = frame.width();
    const int height = frame.height();
    if (std::abs(left - workArea.left()) < buffer)
        left = workArea.left();
    if (std::abs(top - workArea.top()) < buffer)
        top = workArea.top();
    const int workRight = workArea.left() + workArea.width();
    const int workBottom = workArea.top() + workArea.height();
    if (std::abs(left + width - workRight) < buffer)
        left = workRight - width;
    if (std::abs(top + height - workBottom) < buffer)
        top = workBottom - height;
    return {left, top};
}

ScreenSnap::ScreenSnap(QWidget* window, int buffer)
    : QObject(window)
    , m_window(window)
    , m_buffer(buffer)
{
    window->installEventFilter(this);
}

bool ScreenSnap::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Show) {
        // The window manager settles a newly shown window with moves of its own (reparenting, our frame
        // correction); only the user's moves after that are snapped.
        m_shown.start();
    } else if (event->type() == QEvent::Resize) {
        m_lastSize = m_window->frameGeometry().size();
    } else if (event->type() == QEvent::Move && event->spontaneous() && m_shown.isValid() &&
               m_shown.elapsed() > settleMs && m_window->testAttribute(Qt::WA_Mapped)) {
        const QRect frame = m_window->frameGeometry();
        if (frame.size() == m_lastSize) {
            const QPoint target = snappedPosition(frame, workAreaOf(m_window), m_buffer);
            if (target != frame.topLeft())
                m_window->move(target);
        }
        m_lastSize = frame.size();
    }
    return false;
}

} // namespace orvane
