#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;

namespace orvane {

// The notification-area icon of a main window (its owner): a tooltip, a popup menu on the right button, a
// double-click event, and hiding the owner in the tray where it would otherwise be minimised.
//
// Two kinds of tray take the icon. An XEmbed tray (icewm, trayer) docks our own window: the right button pops
// the menu up here, and a double-click fires dblClick. A StatusNotifierItem host (Plasma, Xfce, Cinnamon, GNOME's
// AppIndicator extension) draws the icon itself and talks to us over D-Bus: it shows the menu from its D-Bus copy,
// and it has no double-click, only one activation on a left click, which fires dblClick.
class TCoolTrayIcon : public QObject {
    Q_OBJECT
public:
    // The notification area's tooltip holds no more; a longer hint shows its beginning.
    static constexpr int hintLimit = 127;

    explicit TCoolTrayIcon(QWidget* owner);
    ~TCoolTrayIcon() override;

    QWidget* owner() const { return m_owner; }

    QIcon icon() const { return m_tray->icon(); }
    void setIcon(const QIcon& icon) { m_tray->setIcon(icon); }

    QString hint() const { return m_hint; }
    void setHint(const QString& hint);
    // What the icon shows: the hint's first hintLimit characters, nothing while ShowHint is off. It always shows
    // as plain text (see plainTextForDisplay).
    QString toolTip() const { return m_toolTip; }
    // True when a StatusNotifierItem host took the icon rather than an XEmbed tray.
    bool onStatusNotifierHost() const { return m_statusNotifier; }

    bool iconVisible() const { return m_tray->isVisible(); }
    void setIconVisible(bool visible) { m_tray->setVisible(visible); }

    QMenu* popupMenu() const { return m_popupMenu; }
    void setPopupMenu(QMenu* menu);

    bool isMinimizeToTray() const { return m_minimizeToTray; }
    void setMinimizeToTray(bool enabled) { m_minimizeToTray = enabled; }

    bool showHint() const { return m_showHint; }
    void setShowHint(bool show);

    // A disabled icon stays in place but ignores the mouse.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // The left button opens the popup menu as well.
    bool leftPopup() const { return m_leftPopup; }
    void setLeftPopup(bool enabled) { m_leftPopup = enabled; }

    // Makes the owner invisible; its taskbar entry goes with it.
    void HideMainWindow();
    // Shows the owner again in its normal state where it was, and brings it to the front.
    void RestoreMainWindow();

signals:
    // The icon was double-clicked with the left button.
    void dblClick();
    // The owner is being minimised; it goes to the tray instead. Only intercepted while connected.
    void minimizeToTray();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void popUpAtCursor();
    void doubleClicked();
    void applyToolTip();
    void exportMenu();
    bool interceptsMinimize() const;

    QWidget* m_owner;
    QSystemTrayIcon* m_tray;
    QString m_hint;
    QString m_toolTip;
    QPointer<QMenu> m_popupMenu;
    // The host's copy of the popup menu, made when the menu is set: the same actions in a menu of their own, so
    // that the popup menu itself stays a plain widget menu for the other places that pop it up.
    QPointer<QMenu> m_exportedMenu;
    const bool m_statusNotifier;
    bool m_minimizeToTray = false;
    bool m_showHint = true;
    bool m_enabled = true;
    bool m_leftPopup = false;
};

} // namespace orvane
