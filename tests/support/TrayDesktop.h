#pragma once

// What the X server says about a program's windows, found by the program's process id (_NET_WM_PID), and
// the mouse driven through xdotool, as a user would: for the tests of the notification-area icon.

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <qwindowdefs.h>

namespace orvane::test {

// The top-level client window of the process with that name (WM_NAME), anywhere in the tree, mapped or not.
WId windowNamed(qint64 pid, const QString& name);
// The process's XEmbed tray icon window once a tray has taken it in: mapped inside another window and not
// managed by the window manager; 0 while it is not docked.
WId dockedTrayIcon(qint64 pid);
// The session-bus name of the process's StatusNotifierItem as the host's watcher lists it; empty when none.
QString statusNotifierItem(qint64 pid);
// The title of that item's tooltip and its menu's top-level labels, read over D-Bus as a host reads them.
QString statusNotifierToolTip(qint64 pid);
QStringList statusNotifierMenuLabels(qint64 pid);
// Where a tray shows the process's icon: the docked XEmbed window, or, on the rig's Xfce panel, whose tray holds
// no other icon, the tray plugin's window. Null while no tray shows it.
QRect trayIconArea(qint64 pid);
// The tray icon's area once a tray has shown it and it has stayed put for a moment (a host lays its panel out
// again as it adds the icon, and takes clicks on it only after that); null if that does not happen in time.
QRect waitForTrayIcon(qint64 pid, int timeoutMs = 10000);
// The child of the root window that holds the window (the window manager's frame or the tray's panel).
WId topLevelAncestor(WId window);
// The window's area in root coordinates; null when the window does not exist.
QRect rootGeometry(WId window);
bool isViewable(WId window);
// A button of the window manager's frame around the client window ("Close", "Minimize" in icewm); 0 if none.
WId frameButton(WId client, const QString& name);
// A mapped popup menu of the process; 0 if none.
WId openPopupMenu(qint64 pid);
// A mapped popup menu of the rig's Xfce panel, which shows a StatusNotifierItem's menu; 0 if none.
WId openPanelMenu();
// Where the menu that a right click on the process's tray icon opens shows: its own, or the panel's. 0 if none.
WId openTrayMenu(qint64 pid);

// Clicks the mouse button `count` times at the point of the root window.
bool clickAt(const QPoint& point, int button = 1, int count = 1);
bool moveMouseTo(const QPoint& point);
// Moves the mouse onto the point from one pixel beside it: a jump alone gives the window under it an enter event
// but no motion inside it, and Qt's tooltips wait for a motion.
bool hoverAt(const QPoint& point);

} // namespace orvane::test
