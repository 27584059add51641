// The player window's tray icon on a real desktop, in this process: the tooltip that follows the player's
// status, a status read that fails, and hiding the playing window in the tray and bringing it back.
#include "app/Branding.h"
#include "app/PlainText.h"
#include "app/Startup.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "player/WMPLib_TLB.h"
#include "support/BoxWatcher.h"
#include "support/FaultEngine.h"
#include "support/OpenWatch.h"
#include "support/PlayerFixture.h"
#include "support/Rig.h"
#include "support/TestApp.h"
#include "support/TrayDesktop.h"

#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

// Bare desktop in both rig layouts: left of the centred window, away from the taskbars.
const QPoint awayFromWindows(20, 400);

qint64 ownPid()
{
    return QCoreApplication::applicationPid();
}

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void tooltipFollowsStatus();
    void failingStatusShowsOneBox();
    void hiddenInTrayKeepsPlaying_data();
    void hiddenInTrayKeepsPlaying();
    void gesturesOnHiddenWindow_data();
    void gesturesOnHiddenWindow();

private:
    void createMainWindow();
    std::unique_ptr<AppWindows> m_windows;
    Tmain_form* m_form = nullptr;
};

void TestTrayIcon::initTestCase()
{
    QVERIFY2(inRig(), "runs inside tests/rig/rig.sh");
    QVERIFY(trayOwner() != 0);
}

void TestTrayIcon::createMainWindow()
{
    m_windows = std::make_unique<AppWindows>();
    m_form = m_windows->main();
}

void TestTrayIcon::cleanup()
{
    QToolTip::hideText();
    moveMouseTo(awayFromWindows);
    m_form = nullptr;
    m_windows.reset();
    TWindowsMediaPlayer::setEngineFactory({});
}

// The layout's hint until the timer first fires, then the status once a second, cut to 127 characters, as plain
// text: what an XEmbed tray shows when the pointer rests on the icon, what a StatusNotifierItem host reads.
void TestTrayIcon::tooltipFollowsStatus()
{
    FaultEngine::install();
    createMainWindow();
    QCOMPARE(m_form->tIcon->toolTip(), QString::fromUtf8(branding::windowTitle));
    QVERIFY(m_form->Timer1->isActive());
    QCOMPARE(m_form->Timer1->interval(), 1000);
    m_form->show();
    QRect icon;
    QVERIFY(!(icon = waitForTrayIcon(ownPid())).isNull());
    const bool statusNotifier = m_form->tIcon->onStatusNotifierHost();
    QCOMPARE(statusNotifier, !statusNotifierItem(ownPid()).isEmpty());

    // Markup from a server shows as the text it is: the file it names is never opened.
    QTemporaryDir dir;
    const QString canary = dir.filePath(QStringLiteral("canary.png"));
    QVERIFY(QImage(64, 64, QImage::Format_RGB32).save(canary));
    const OpenWatch canaryOpens(canary);
    const QString image = QStringLiteral("<img src=\"%1\"> Song").arg(canary);
    const QString bold = QStringLiteral("<b>News</b> &lt;live&gt;");

    const auto playing = [](const QString& title) {
        PlaybackStatus status;
        status.state = PlaybackStatus::State::Playing;
        status.title = title;
        return status;
    };
    PlaybackStatus failed;
    failed.state = PlaybackStatus::State::Failed;
    failed.reason = QString::fromUtf8("연결 실패");
    const QString digits = QStringLiteral("0123456789").repeated(20);
    const QString prefix = QStringLiteral("Playing: ");
    const struct {
        PlaybackStatus status;
        QString shown;
    } cases[] = {
        {playing({}), QStringLiteral("Playing")},
        {playing(digits), (prefix + digits).left(127)},
        {playing(digits.left(127 - prefix.size())), (prefix + digits).left(127)},
        {failed, QString::fromUtf8("Cannot play: 연결 실패")},
        {playing(image), prefix + image},
        {playing(bold), prefix + bold},
    };
    for (const auto& c : cases) {
        FaultEngine::current()->status = c.status;
        QTRY_COMPARE_WITH_TIMEOUT(m_form->tIcon->hint(), statusText(c.status), 5000);
        QCOMPARE(m_form->tIcon->toolTip(), c.shown);
        // What a reader sees: the text itself, never markup rendered.
        const QString shown = plainTextForDisplay(c.shown);
        if (statusNotifier) {
            QTRY_COMPARE_WITH_TIMEOUT(statusNotifierToolTip(ownPid()), shown, 5000);
            continue;
        }
        QVERIFY(moveMouseTo(awayFromWindows));
        QTRY_VERIFY(!QToolTip::isVisible());
        QVERIFY(hoverAt(icon.center()));
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
        QCOMPARE(QToolTip::text(), shown);
        QVERIFY(!Qt::mightBeRichText(QToolTip::text()));
    }
    QVERIFY(!canaryOpens.seen());
}

// The error box once, captioned with the application title; behind it the timer goes on failing without
// another box and the tooltip keeps its text; once the status reads again the tooltip follows it.
void TestTrayIcon::failingStatusShowsOneBox()
{
    FaultEngine::install();
    createMainWindow();
    FaultEngine* engine = FaultEngine::current();
    engine->status.state = PlaybackStatus::State::Playing;
    m_form->show();
    QTRY_COMPARE_WITH_TIMEOUT(m_form->tIcon->toolTip(), QStringLiteral("Playing"), 5000);

    engine->fail(FaultEngine::Op::ReadStatus, QStringLiteral("Status unavailable"));
    int readsAtBox = -1;
    int readsAtClose = -1;
    QElapsedTimer boxOpen;
    int boxes = 0;
    QString toolTipBehindBox;
    bool done = false;
    // The box runs its own loop inside the timer's handler: look at it from there.
    BoxWatcher watcher([&](QMessageBox*) {
        if (readsAtBox < 0) {
            readsAtBox = engine->calls(FaultEngine::Op::ReadStatus);
            boxOpen.start();
            return false;
        }
        // Bounded, so that a failure here cannot leave the box open for good.
        if (!done && engine->calls(FaultEngine::Op::ReadStatus) < readsAtBox + 2 && boxOpen.elapsed() < 15000)
            return false;
        if (!done) {
            readsAtClose = engine->calls(FaultEngine::Op::ReadStatus);
            boxes = BoxWatcher::openBoxes();
            toolTipBehindBox = m_form->tIcon->toolTip();
            done = true;
        }
        engine->succeed(FaultEngine::Op::ReadStatus);
        return true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QCOMPARE(watcher.texts,
             QStringList{QString::fromUtf8(branding::applicationTitle) + QStringLiteral(": Status unavailable.")});
    // The timer went on reading behind the box.
    QVERIFY(readsAtClose >= readsAtBox + 2);
    QCOMPARE(boxes, 1);
    QCOMPARE(toolTipBehindBox, QStringLiteral("Playing"));

    engine->status.title = QStringLiteral("again");
    QTRY_COMPARE_WITH_TIMEOUT(m_form->tIcon->toolTip(), QStringLiteral("Playing: again"), 5000);
}

void TestTrayIcon::hiddenInTrayKeepsPlaying_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::newRow("close box") << "Close";
    QTest::newRow("minimise box") << "Minimize";
}

// The window leaves the screen and the window manager's list while the stream plays on; a double-click on the
// icon brings it back where it was, in its normal state; another double-click keeps it there.
void TestTrayIcon::hiddenInTrayKeepsPlaying()
{
    QFETCH(QString, buttonName);
    createMainWindow();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    const WId window = m_form->winId();
    QTRY_VERIFY(inClientList(window));
    QTRY_VERIFY(!frameExtents(window).isNull());
    QRect icon;
    QVERIFY(!(icon = waitForTrayIcon(ownPid())).isNull());
    // An XEmbed tray's double-click, or a StatusNotifierItem host's one activation, its left click.
    const int restoreClicks = m_form->tIcon->onStatusNotifierHost() ? 1 : 2;
    const WId button = frameButton(window, buttonName);
    if (!button)
        QSKIP("needs the frame buttons of icewm");

    m_form->WMP->setURL(httpUrl(QStringLiteral("/icy.mp3")));
    QVERIFY(awaitStatus(*m_form->WMP, inState(PlaybackStatus::State::Playing), 20000));
    QVERIFY(waitForSound(20000));
    const QRect before = rootGeometry(window);

    QVERIFY(clickAt(rootGeometry(button).center()));
    QTRY_VERIFY_WITH_TIMEOUT(!inClientList(window), 5000);
    QVERIFY(!m_form->isVisible());
    QVERIFY(!isViewable(window));
    QCOMPARE(trayIconArea(ownPid()), icon);
    // Well after the window went away, sound still flows.
    QTest::qWait(1000);
    QVERIFY(sinkLevel(500) > soundLevel);

    QVERIFY(clickAt(icon.center(), 1, restoreClicks));
    QTRY_VERIFY_WITH_TIMEOUT(inClientList(window) && isViewable(window), 5000);
    QTRY_COMPARE(rootGeometry(window), before);
    QVERIFY(!isHidden(window));
    QVERIFY(!(m_form->windowState() & Qt::WindowMinimized));
    QVERIFY(isAbove(window));

    QVERIFY(clickAt(icon.center(), 1, restoreClicks));
    QTest::qWait(500);
    QVERIFY(m_form->isVisible());
    QVERIFY(inClientList(window) && isViewable(window));
    QCOMPARE(rootGeometry(window), before);
}

void TestTrayIcon::gesturesOnHiddenWindow_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left click") << 1 << 1;
    QTest::newRow("left double-click") << 1 << 2;
    QTest::newRow("middle click") << 2 << 1;
    QTest::newRow("right click") << 3 << 1;
}

// With the window hidden in the tray: an XEmbed tray brings it back on a double-click only; a StatusNotifierItem
// host on its one activation, a left click, so also on a double-click (two of them). The right button opens the
// menu (ours, or the host's copy of it) and leaves the window hidden; the middle one does nothing.
void TestTrayIcon::gesturesOnHiddenWindow()
{
    QFETCH(int, button);
    QFETCH(int, clicks);
    FaultEngine::install();
    createMainWindow();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    const WId window = m_form->winId();
    QTRY_VERIFY(inClientList(window));
    QRect icon;
    QVERIFY(!(icon = waitForTrayIcon(ownPid())).isNull());
    const bool statusNotifier = m_form->tIcon->onStatusNotifierHost();
    m_form->tIcon->HideMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!inClientList(window), 5000);

    QVERIFY(clickAt(icon.center(), button, clicks));
    const bool restores = button == 1 && (clicks == 2 || statusNotifier);
    if (restores) {
        QTRY_VERIFY_WITH_TIMEOUT(m_form->isVisible() && inClientList(window) && isViewable(window), 5000);
    } else {
        QTest::qWait(1000);
        QVERIFY(!m_form->isVisible());
        QVERIFY(!inClientList(window));
    }
    if (button == 3) {
        WId menu = 0;
        QTRY_VERIFY_WITH_TIMEOUT((menu = statusNotifier ? openPanelMenu() : openPopupMenu(ownPid())) != 0, 5000);
        QCOMPARE(m_form->pMenu->isVisible(), !statusNotifier);
        QVERIFY(clickAt(awayFromWindows));
        QTRY_VERIFY(!isViewable(menu));
    }
    qInfo().noquote() << (statusNotifier ? "StatusNotifierItem host:" : "XEmbed tray:") << QTest::currentDataTag()
                      << (restores ? "brings the window back" : "leaves it hidden");
}

ORVANE_TEST_MAIN(TestTrayIcon)

#include "tst_trayicon.moc"
