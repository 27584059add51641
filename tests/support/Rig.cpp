/*
 * Reads the rig's settings from its environment and asks the X server, through X11Probe, for the
 * window manager's EWMH properties on windows and on the root. Each reader returns an empty or
 * null value when the property is missing or too short.
 */
#include "Rig.h"

#include "X11Probe.h"

#include <QTcpServer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvane::test {

bool inRig()
{
    return qgetenv("ORVANE_RIG") == "1";
}

QString httpUrl(const QString& path)
{
    const QString port = qEnvironmentVariable("ORVANE_HTTP_PORT");
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port, path.startsWith(u'/') ? path.mid(1) : path);
}

quint16 closedLoopbackPort()
{
    // listen() with no port lets the system choose a free one; once the listener is closed,
    // nothing of ours listens there. Gives 0 when no listener could be made.
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = listener.serverPort();
    listener.close();
    return port;
}

QMargins frameExtents(WId window)
{
    const auto v = x11::cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (v.size() < 4) {
        return {};
    }
    // The property's order is left, right, top, bottom.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

QRect workArea()
{
    const auto area = x11::cardinals(x11::rootWindow(), "_NET_WORKAREA", XA_CARDINAL);
    const auto current = x11::cardinals(x11::rootWindow(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // _NET_WORKAREA holds four values (x, y, width, height) per desktop. With current desktop 2,
    // values 8..11 are read, so the property must hold at least 12.
    const qsizetype desktop = current.isEmpty() ? 0 : qsizetype(current[0]);
    if (area.size() < (desktop + 1) * 4) {
        return {};
    }
    const auto* a = area.constData() + desktop * 4;
    return QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3]));
}

bool inClientList(WId window)
{
    return x11::cardinals(x11::rootWindow(), "_NET_CLIENT_LIST", XA_WINDOW).contains(window);
}

QStringList wmState(WId window)
{
    QStringList names;
    for (const unsigned long atom : x11::cardinals(window, "_NET_WM_STATE", XA_ATOM)) {
        // XGetAtomName returns a copy that the caller frees with XFree; a null name is skipped.
        if (char* name = XGetAtomName(x11::display(), atom)) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
}

bool isAbove(WId window)
{
    return wmState(window).contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

bool isHidden(WId window)
{
    return wmState(window).contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
}

WId trayOwner()
{
    Display* dpy = x11::display();
    return dpy ? XGetSelectionOwner(dpy, x11::atom("_NET_SYSTEM_TRAY_S0")) : 0;
}

int shownChildWindows(WId window)
{
    Display* dpy = x11::display();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!dpy || !XQueryTree(dpy, Window(window), &root, &parent, &children, &count))
        return -1;
    int shown = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Counts every child that is not unmapped, so both viewable and unviewable mapped windows
        // count.
        if (XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state != IsUnmapped)
            ++shown;
    }
    if (children)
        XFree(children);
    return shown;
}

} // namespace orvane::test
