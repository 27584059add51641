#include "app/TrayIcon.h"

#include "app/PlainText.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QWidget>

namespace orvane {

namespace {

// How long the session bus may take to say whether a StatusNotifierItem host is there.
constexpr int busAnswerMs = 2000;

// Qt gives the icon to a StatusNotifierItem host when, as the icon is made, the session bus has a watcher that
// reports a registered host; otherwise it docks it in an XEmbed tray. The same question, asked at the same moment,
// tells which gestures the icon will get.
bool statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, busAnswerMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

// Qt's tray re-docks a visible icon by itself when the tray host goes away and comes back (measured with
// icewm's tray: a restarted host and one started after the program both get the icon), so nothing here
// watches the tray selection.
TCoolTrayIcon::TCoolTrayIcon(QWidget* owner)
    : QObject(owner)
    , m_owner(owner)
    , m_tray(new QSystemTrayIcon(this))
    , m_statusNotifier(statusNotifierHostRegistered())
{
    connect(m_tray, &QSystemTrayIcon::activated, this, &TCoolTrayIcon::onActivated);
    if (m_owner)
        m_owner->installEventFilter(this);
}

TCoolTrayIcon::~TCoolTrayIcon() = default;

void TCoolTrayIcon::setHint(const QString& hint)
{
    m_hint = hint;
    applyToolTip();
}

void TCoolTrayIcon::setShowHint(bool show)
{
    m_showHint = show;
    applyToolTip();
}

void TCoolTrayIcon::applyToolTip()
{
    m_toolTip = m_showHint ? m_hint.left(hintLimit) : QString();
    m_tray->setToolTip(plainTextForDisplay(m_toolTip));
}

void TCoolTrayIcon::setPopupMenu(QMenu* menu)
{
    m_popupMenu = menu;
    exportMenu();
}

void TCoolTrayIcon::setEnabled(bool enabled)
{
    m_enabled = enabled;
    exportMenu();
}

// A StatusNotifierItem host shows only a menu it gets over D-Bus, which Qt exports for the icon's context menu.
// An XEmbed tray gets no context menu: Qt would pop it up on a right press by itself, so the menu is popped up
// here instead, where the icon's settings decide.
void TCoolTrayIcon::exportMenu()
{
    if (!m_statusNotifier)
        return;
    // The host lets go of the old copy before it goes.
    const QPointer<QMenu> previous = m_exportedMenu;
    m_exportedMenu = nullptr;
    if (m_popupMenu && m_enabled) {
        m_exportedMenu = new QMenu(m_popupMenu->title(), m_popupMenu);
        m_exportedMenu->addActions(m_popupMenu->actions());
    }
    m_tray->setContextMenu(m_exportedMenu);
    delete previous;
}

void TCoolTrayIcon::HideMainWindow()
{
    if (m_owner && m_owner->isWindow())
        m_owner->hide();
}

void TCoolTrayIcon::RestoreMainWindow()
{
    if (!m_owner || !m_owner->isWindow())
        return;
    // A window minimised by the window manager keeps that state while hidden; it has to come back normal.
    if (m_owner->windowState() & Qt::WindowMinimized)
        m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
    m_owner->show();
    m_owner->raise();
    m_owner->activateWindow();
}

void TCoolTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (!m_enabled)
        return;
    switch (reason) {
    case QSystemTrayIcon::Context:
        popUpAtCursor();
        break;
    case QSystemTrayIcon::Trigger:
        // A StatusNotifierItem host's only activation, its left click, stands for the double-click it lacks.
        if (m_statusNotifier)
            doubleClicked();
        // On an XEmbed tray a double-click arrives as a single click first; with the menu on the left button it
        // opens then.
        else if (m_leftPopup)
            popUpAtCursor();
        break;
    case QSystemTrayIcon::DoubleClick:
        doubleClicked();
        break;
    default:
        break;
    }
}

void TCoolTrayIcon::doubleClicked()
{
    emit dblClick();
    if (m_popupMenu && m_popupMenu->defaultAction())
        m_popupMenu->defaultAction()->trigger();
}

// On a StatusNotifierItem host this is reached only when the host asks for the menu without using its D-Bus copy.
void TCoolTrayIcon::popUpAtCursor()
{
    if (m_popupMenu)
        m_popupMenu->popup(QCursor::pos());
}

bool TCoolTrayIcon::interceptsMinimize() const
{
    return m_minimizeToTray && isSignalConnected(QMetaMethod::fromSignal(&TCoolTrayIcon::minimizeToTray));
}

bool TCoolTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager has already iconified the window when Qt reports the minimise. Withdrawing it from
    // there leaves it hidden and out of the taskbar; clearing the minimised state now would map the window
    // again (Qt's xcb maps a window whose minimised state is cleared), so RestoreMainWindow clears it when
    // the window comes back.
    if (watched == m_owner && event->type() == QEvent::WindowStateChange && m_owner->isVisible() &&
        (m_owner->windowState() & Qt::WindowMinimized) && interceptsMinimize()) {
        emit minimizeToTray();
        HideMainWindow();
        setIconVisible(true);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvane
