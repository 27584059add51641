/*
 * Finds a process's windows, tray icon and open menus on the X display. Reads its
 * StatusNotifierItem over D-Bus, and drives the pointer through xdotool. X lookups walk the window
 * tree depth first from the root or a frame with findBelow, matching on EWMH and ICCCM properties,
 * with X errors ignored while a walk runs. D-Bus reads go through one private session connection
 * that keeps the GUI running while it waits. Tray geometry comes from a docked XEmbed icon when
 * there is one, otherwise from the panel's plugin window.
 */
#include "TrayDesktop.h"

#include "X11Probe.h"
#include "Xdotool.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <functional>

namespace orvane::test {

namespace {

using x11::atom;
using x11::display;
using x11::property;
using IgnoreXErrors = x11::IgnoreErrors;

bool hasProperty(Window window, Atom name)
{
    // A format left at 0 means the window has no such property.
    int format = 0;
    property(window, name, AnyPropertyType, &format);
    return format != 0;
}

long cardinal(Window window, Atom name, Atom type)
{
    int format = 0;
    unsigned long items = 0;
    const QByteArray bytes = property(window, name, type, &format, &items);
    // Only a 32-bit property with at least one item gives a value, namely its first item; anything
    // else gives -1.
    return format == 32 && items > 0 ? *reinterpret_cast<const long*>(bytes.constData()) : -1;
}

QString windowName(Window window)
{
    const QByteArray utf8 = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    // Tries _NET_WM_NAME in UTF-8 first, and falls back to the Latin-1 WM_NAME when that is absent
    // or empty.
    return utf8.isEmpty() ? QString::fromLatin1(property(window, XA_WM_NAME, XA_STRING)) : QString::fromUtf8(utf8);
}

// Returns 0 when XQueryTree fails; the child list it allocates is freed unused.
Window parentOf(Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display(), window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent;
}

QList<Window> childrenOf(Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    QList<Window> list;
    if (XQueryTree(display(), window, &root, &parent, &children, &count) && children)
        list = QList<Window>(children, children + count);
    if (children)
        XFree(children);
    return list;
}

// Depth-first search below `top` for the first window that satisfies `match`.
Window findBelow(Window top, const std::function<bool(Window)>& match)
{
    // Each child is tested before its own subtree, so a matching window is found before any
    // matching descendant of it.
    for (Window child : childrenOf(top)) {
        if (match(child))
            return child;
        if (Window found = findBelow(child, match))
            return found;
    }
    return 0;
}

bool ownedBy(Window window, qint64 pid)
{
    return cardinal(window, atom("_NET_WM_PID"), XA_CARDINAL) == pid;
}

QString windowClass(Window window)
{
    // WM_CLASS holds the instance and class names separated by NUL; only the first, the instance
    // name, is used.
    return QString::fromLatin1(property(window, XA_WM_CLASS, XA_STRING).split('\0').value(0));
}

constexpr int busAnswerMs = 5000;

// A connection of its own, and the event loop running while it waits: the item asked may live in this process
// and answer on this thread.
QDBusMessage busCall(const QDBusMessage& message)
{
    // Created on first use and kept for the life of the process.
    static const QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orvane-tray-reader"));
    return bus.call(message, QDBus::BlockWithGui, busAnswerMs);
}

QVariant busProperty(const QString& service, const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = busCall(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // The Get reply wraps the value in a D-Bus variant, which is unwrapped here; an error reply or
    // an empty one gives an invalid QVariant.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QVariant itemProperty(qint64 pid, const QString& name)
{
    const QString item = statusNotifierItem(pid);
    if (item.isEmpty())
        return {};
    return busProperty(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), name);
}

} // namespace

WId windowNamed(qint64 pid, const QString& name)
{
    if (!display())
        return 0;
    IgnoreXErrors guard;
    // Matches on both the window's _NET_WM_PID and its title, so a same-named window of another
    // process is ignored.
    return findBelow(DefaultRootWindow(display()), [&](Window w) { return ownedBy(w, pid) && windowName(w) == name; });
}

WId dockedTrayIcon(qint64 pid)
{
    if (!display())
        return 0;
    IgnoreXErrors guard;
    const Window root = DefaultRootWindow(display());
    return findBelow(root, [&](Window w) {
        // Qt marks all its windows for XEmbed: the window manager's WM_STATE tells top-levels apart, and a
        // native child sits inside a window of the same program rather than in the tray's.
        const Window parent = parentOf(w);
        return hasProperty(w, atom("_XEMBED_INFO")) && !hasProperty(w, atom("WM_STATE")) && ownedBy(w, pid) &&
               parent != root && !ownedBy(parent, pid) && isViewable(w);
    });
}

QString statusNotifierItem(qint64 pid)
{
    const QStringList items =
        busProperty(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                    QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems"))
            .toStringList();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (const QString& item : items) {
        // Listed as "service/path" (Qt's way) or as a bare service.
        const QString service = item.section(u'/', 0, 0);
        // Returns the service of the first registered item whose bus connection belongs to the
        // process.
        if (bus && bus->servicePid(service).value() == pid)
            return service;
    }
    return {};
}

QString statusNotifierToolTip(qint64 pid)
{
    // (icon name, icon pixmaps, title, text)
    const QVariant toolTip = itemProperty(pid, QStringLiteral("ToolTip"));
    // An absent or unreadable ToolTip gives an empty title.
    if (!toolTip.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = toolTip.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    // The pixmaps (width, height, data) are read and discarded only to move the argument past the
    // array to the title.
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

QStringList statusNotifierMenuLabels(qint64 pid)
{
    const QString path = itemProperty(pid, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QStringLiteral("/NO_DBUSMENU"))
        return {};
    QDBusMessage getLayout = QDBusMessage::createMethodCall(
        statusNotifierItem(pid), path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // Parent id 0 is the menu's root, and depth 1 fetches only its direct items, with just their
    // labels and visibility.
    getLayout << 0 << 1 << QStringList{QStringLiteral("label"), QStringLiteral("visible")};
    const QDBusMessage reply = busCall(getLayout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    // (revision, (id, properties, [children as variants of (id, properties, children)]))
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    QStringList labels;
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        // Each child arrives as a variant wrapping an (id, properties, children) structure; its
        // own children are not read.
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        QVariantMap itemProperties;
        item.beginStructure();
        item >> id >> itemProperties;
        item.endStructure();
        // Hidden items are listed too, and an item with no label gives an empty string.
        labels << itemProperties.value(QStringLiteral("label")).toString();
    }
    root.endArray();
    root.endStructure();
    return labels;
}

QRect trayIconArea(qint64 pid)
{
    // A docked XEmbed icon's own geometry wins. Otherwise, a registered StatusNotifierItem is
    // looked for in the panel's plugin window.
    if (const WId docked = dockedTrayIcon(pid))
        return rootGeometry(docked);
    if (!display() || statusNotifierItem(pid).isEmpty())
        return {};
    IgnoreXErrors guard;
    // Xfce's panel runs its tray plugin in a wrapper process, whose window inside the panel holds the icons.
    const Window plugin = findBelow(DefaultRootWindow(display()), [](Window w) {
        return windowClass(w) == QStringLiteral("wrapper-2.0") && parentOf(w) != DefaultRootWindow(display()) &&
               isViewable(w);
    });
    // Empty, it is a pixel wide.
    const QRect area = plugin ? rootGeometry(plugin) : QRect();
    // An area narrower than half its height, such as a 1x24 empty plugin, counts as no icon. A
    // null rect passes the test and is returned as is.
    return area.width() >= area.height() / 2 ? area : QRect();
}

QRect waitForTrayIcon(qint64 pid, int timeoutMs)
{
    constexpr int settleMs = 500;
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer still;
    QRect last;
    while (waited.elapsed() < timeoutMs) {
        const QRect area = trayIconArea(pid);
        // A null area or any change restarts the settle timer, so an area must hold unchanged for
        // 500 ms before it is returned.
        if (area.isNull() || area != last) {
            last = area;
            still.start();
        } else if (still.elapsed() >= settleMs) {
            return area;
        }
        // qWait runs the event loop between polls.
        QTest::qWait(50);
    }
    return {};
}

WId topLevelAncestor(WId window)
{
    if (!display())
        return 0;
    IgnoreXErrors guard;
    const Window root = DefaultRootWindow(display());
    Window current = window;
    // Climbs parents until reaching the one whose parent is the root, which for a managed client
    // is the window manager's frame. Gives 0 when a query fails on the way.
    while (current) {
        const Window parent = parentOf(current);
        if (parent == root)
            return current;
        current = parent;
    }
    return 0;
}

QRect rootGeometry(WId window)
{
    if (!display() || !window)
        return {};
    IgnoreXErrors guard;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display(), window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // The origin is translated to root coordinates; the size is the window's own, without its
    // border.
    XTranslateCoordinates(display(), window, attributes.root, 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

bool isViewable(WId window)
{
    if (!display() || !window)
        return false;
    IgnoreXErrors guard;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display(), window, &attributes) && attributes.map_state == IsViewable;
}

WId frameButton(WId client, const QString& name)
{
    const WId frame = topLevelAncestor(client);
    // Without a distinct frame, as for an unmanaged window or a failed lookup, there is no button.
    if (!frame || frame == client)
        return 0;
    IgnoreXErrors guard;
    // Buttons are found by window name anywhere inside the frame, skipping the client itself.
    return findBelow(frame, [&](Window w) { return w != client && windowName(w) == name; });
}

namespace {

WId openMenuWhere(const std::function<bool(Window)>& owner)
{
    if (!display())
        return 0;
    IgnoreXErrors guard;
    const Atom tooltip = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    // Directly on the root, mapped and out of the window manager's hands; a tooltip is the only other such window.
    for (Window w : childrenOf(DefaultRootWindow(display()))) {
        XWindowAttributes attributes{};
        if (!owner(w) || !XGetWindowAttributes(display(), w, &attributes) || attributes.map_state != IsViewable ||
            !attributes.override_redirect)
            continue;
        const QByteArray types = property(w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
        const auto* items = reinterpret_cast<const long*>(types.constData());
        // A window with no _NET_WM_WINDOW_TYPE has no items and counts as a menu. One that has the
        // tooltip type among its types is skipped.
        if (!std::any_of(items, items + types.size() / int(sizeof(long)), [&](long t) { return Atom(t) == tooltip; }))
            return w;
    }
    return 0;
}

} // namespace

WId openPopupMenu(qint64 pid)
{
    return openMenuWhere([pid](Window w) { return ownedBy(w, pid); });
}

WId openPanelMenu()
{
    // The panel's menu belongs to its wrapper process, so it is matched by window class, not by
    // pid.
    return openMenuWhere([](Window w) { return windowClass(w) == QStringLiteral("wrapper-2.0"); });
}

WId openTrayMenu(qint64 pid)
{
    // With no StatusNotifierItem, the menu is looked for among the process's own windows;
    // otherwise it is looked for among the panel wrapper's windows.
    return statusNotifierItem(pid).isEmpty() ? openPopupMenu(pid) : openPanelMenu();
}

bool moveMouseTo(const QPoint& point)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

bool hoverAt(const QPoint& point)
{
    // Arrives from one pixel to the left, so a motion onto the point follows 200 ms later even
    // when the pointer already rests there.
    if (!moveMouseTo(point - QPoint(1, 0)))
        return false;
    QTest::qWait(200);
    return moveMouseTo(point);
}

bool clickAt(const QPoint& point, int button, int count)
{
    // 80 ms between the clicks of a double-click: well inside the double-click interval.
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                    QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
}

} // namespace orvane::test
