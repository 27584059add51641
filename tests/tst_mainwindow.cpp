// The player window on a real desktop: its settings, placement, snapping, popup menu and commands.
#include "app/Branding.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "control/Unit2.h"
#include "player/WMPLib_TLB.h"
#include "support/FaultEngine.h"
#include "support/Rig.h"
#include "support/TestApp.h"
#include "support/Xdotool.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvane;
using orvane::test::xdotool;

namespace {

// xdotool names a window by its native id in decimal.
QString id(const QWidget* window)
{
    return QString::number(window->winId());
}

} // namespace

// Qt Test runs the slots in the order declared, and all of them share the one window made in
// initTestCase; a slot that moves, resizes or opens something puts it back for the next.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowSettings();
    void centredInWorkAreaOnFirstShow();
    void playerFillsClientAreaOnResize();
    void snapsToWorkAreaWhenMovedByWindowManager();
    void popupMenuOverVideoSurface();
    void websiteStartsBrowser();
    void websiteWithoutBrowserSaysNothing();
    void controlCommandShowsOnePanel();
    void cleanupTestCase();

private:
    // Owns the application's windows from initTestCase until cleanupTestCase; the tests reach them
    // through main_form and control_form.
    std::unique_ptr<AppWindows> m_windows;
};

void TestMainWindow::initTestCase()
{
    // Outside the rig this fails outright rather than skipping.
    QVERIFY2(test::inRig(), "runs inside tests/rig/rig.sh");
    FaultEngine::install();
    m_windows = std::make_unique<AppWindows>();
    main_form->show();
    // Expose comes before the frame check, so the window is mapped when the window manager is
    // asked about it.
    QVERIFY(QTest::qWaitForWindowExposed(main_form));
    // The window manager reports the frame once it has reparented the window.
    QTRY_VERIFY(!test::frameExtents(main_form->winId()).isNull());
}

void TestMainWindow::windowSettings()
{
    QCOMPARE(main_form->windowTitle(), QString::fromUtf8(branding::windowTitle));
    // The default client size, the same 249x198 window the HLS choice is tested against.
    QCOMPARE(main_form->size(), QSize(249, 198));
    // The player widget covers the whole client area.
    QCOMPARE(main_form->WMP->geometry(), main_form->rect());
    QVERIFY(!main_form->windowIcon().isNull());
    // Staying above is set by the window manager later than the show, hence the retry.
    QTRY_VERIFY(test::isAbove(main_form->winId()));
}

void TestMainWindow::centredInWorkAreaOnFirstShow()
{
    const QRect work = test::workArea();
    QVERIFY(!work.isNull());
    // The outer frame is the client geometry plus the window manager's frame extents; centring is
    // checked on that, within 1 px for an odd leftover.
    const auto frame = [] { return main_form->geometry().marginsAdded(test::frameExtents(main_form->winId())); };
    QTRY_VERIFY2(std::abs(frame().center().x() - work.center().x()) <= 1 &&
                     std::abs(frame().center().y() - work.center().y()) <= 1,
                 qPrintable(QStringLiteral("frame at %1,%2").arg(frame().x()).arg(frame().y())));
}

void TestMainWindow::playerFillsClientAreaOnResize()
{
    const QSize original = main_form->size();
    // One size above and one below the default, each waited for, since the window manager grants
    // resizes later.
    for (const QSize size : {QSize(400, 300), QSize(180, 120)}) {
        main_form->resize(size);
        QTRY_COMPARE(main_form->size(), size);
        QTRY_COMPARE(main_form->WMP->geometry(), main_form->rect());
    }
    // Restored so the later tests see the default size.
    main_form->resize(original);
    QTRY_COMPARE(main_form->size(), original);
}

// A move requested through the window manager lands 15 px from the left edge and is snapped onto it;
// 40 px away it stays.
void TestMainWindow::snapsToWorkAreaWhenMovedByWindowManager()
{
    // Moves in the first moments after a window appears are the window manager's own and are not snapped.
    QTest::qWait(600);
    // xdotool places the client window; the frame's left border stands before it.
    const QRect work = test::workArea();
    // The left frame border is added so that the frame, not the client, lands 40 or 15 px from the
    // work area's edge.
    const int border = test::frameExtents(main_form->winId()).left();
    QVERIFY(xdotool({"windowmove", id(main_form), QString::number(work.left() + 40 + border), "200"}));
    QTRY_COMPARE(main_form->frameGeometry().left(), work.left() + 40);
    QVERIFY(xdotool({"windowmove", id(main_form), QString::number(work.left() + 15 + border), "200"}));
    // A frame left at 15 px from the edge ends up exactly on it.
    QTRY_COMPARE(main_form->frameGeometry().left(), work.left());
}

void TestMainWindow::popupMenuOverVideoSurface()
{
    QStringList captions;
    for (const QAction* action : main_form->pMenu->actions()) {
        // The menu has no separators and no shortcuts, and its three captions come in this order.
        QVERIFY(!action->isSeparator());
        QVERIFY(action->shortcut().isEmpty());
        captions << action->text();
    }
    QCOMPARE(captions, (QStringList{"Control", "Website", "Close"}));

    // The centre of the player widget in screen coordinates, where the real right click goes.
    const QPoint inside = main_form->WMP->mapToGlobal(main_form->WMP->rect().center());
    QVERIFY(xdotool({"mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "3"}));
    QTRY_VERIFY(main_form->pMenu->isVisible());
    // The menu opens at the click, within 4 px counted along both axes.
    QVERIFY((main_form->pMenu->pos() - inside).manhattanLength() <= 4);
    // Hidden again so no open menu is left for the next test.
    main_form->pMenu->hide();
}

void TestMainWindow::websiteStartsBrowser()
{
    QTemporaryDir bin;
    const QString record = bin.filePath("args");
    QFile script(bin.filePath("xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(record).toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // PATH has the script's directory in front for the trigger only, and is restored at once
    // afterwards.
    qputenv("PATH", bin.path().toUtf8() + ':' + path);
    main_form->pmWebsite->trigger();
    qputenv("PATH", path);
    QFile args(record);
    // The script runs apart from this process, so the record is waited for until it has content.
    QTRY_VERIFY(args.exists() && args.size() > 0);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // Exactly one argument, the website address.
    QCOMPARE(args.readAll(), QByteArray(Tmain_form::websiteAddress) + '\n');
}

void TestMainWindow::websiteWithoutBrowserSaysNothing()
{
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // PATH holds only an empty directory, so no browser can be found.
    qputenv("PATH", empty.path().toUtf8());
    main_form->pmWebsite->trigger();
    qputenv("PATH", path);
    // Gives any error dialog time to appear before checking that none did.
    QTest::qWait(300);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(main_form->isVisible());
}

void TestMainWindow::controlCommandShowsOnePanel()
{
    main_form->pmControl->trigger();
    QTRY_VERIFY(control_form->isVisible());
    // A second trigger leaves the panel shown rather than toggling it.
    main_form->pmControl->trigger();
    QVERIFY(control_form->isVisible());
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Exactly one control panel exists among the top-level windows, so the second trigger made no
    // new one.
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget* w) { return qobject_cast<Tcontrol_form*>(w) != nullptr; }),
             1);
    control_form->hide();
}

void TestMainWindow::cleanupTestCase()
{
    // The windows are destroyed here, at the end, since every slot shares them.
    m_windows.reset();
    TWindowsMediaPlayer::setEngineFactory({});
}

ORVANE_TEST_MAIN(TestMainWindow)

#include "tst_mainwindow.moc"
