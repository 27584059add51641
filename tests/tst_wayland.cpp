// The program in a Wayland session (tests/rig/rig.sh --layout weston: weston's headless compositor with XWayland):
// it asks for X11 unless the user chose a platform, its window maps through XWayland, and the player plays there.
#include "app/OrvaneApplication.h"
#include "app/PlatformChoice.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "player/WMPLib_TLB.h"
#include "support/PlayerFixture.h"
#include "support/Rig.h"

#include <QtTest>

#include <algorithm>
#include <memory>

using namespace orvane;

namespace {

// QT_QPA_PLATFORM as the session gave it to this process, before the platform was chosen.
QByteArray platformFromSession;

// Sets or, for a null value, removes an environment variable for the life of the object.
class EnvironmentChange {
public:
    EnvironmentChange(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentChange()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestWayland : public QObject {
    Q_OBJECT
private slots:
    void platformChoice_data();
    void platformChoice();
    void windowMapsAndPlays();
};

void TestWayland::platformChoice_data()
{
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("chosen");

    const QByteArray none;
    QTest::newRow("Wayland session") << QByteArray("wayland-0") << none << QStringList{} << QByteArray("xcb;wayland");
    QTest::newRow("X11 session") << none << none << QStringList{} << none;
    QTest::newRow("user chose Wayland") << QByteArray("wayland-0") << QByteArray("wayland") << QStringList{}
                                        << QByteArray("wayland");
    QTest::newRow("user chose by argument")
        << QByteArray("wayland-0") << none << QStringList{"-platform", "wayland"} << none;
    QTest::newRow("double-dash argument")
        << QByteArray("wayland-0") << none << QStringList{"--platform", "wayland"} << none;
    QTest::newRow("empty WAYLAND_DISPLAY") << QByteArray("") << none << QStringList{} << none;
}

// Only an unchosen platform on a Wayland session is changed.
void TestWayland::platformChoice()
{
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, platform);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, chosen);

    const EnvironmentChange display("WAYLAND_DISPLAY", waylandDisplay);
    const EnvironmentChange choice("QT_QPA_PLATFORM", platform);
    QList<QByteArray> storage{QByteArray("orvane")};
    for (const QString& argument : arguments)
        storage << argument.toLocal8Bit();
    QList<char*> argv;
    for (QByteArray& argument : storage)
        argv << argument.data();
    preferX11OnWayland(int(argv.size()), argv.data());
    QCOMPARE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), !chosen.isNull());
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), chosen.isNull() ? QByteArray() : chosen);
}

// Started by a Wayland session that leaves the platform to the program, the main window is an X11 window on
// XWayland, where the player's video window and the stay-on-top request exist, and a stream plays.
void TestWayland::windowMapsAndPlays()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") != QStringLiteral("wayland"))
        QSKIP("runs in a Wayland session: tests/rig/rig.sh --layout weston");
    QVERIFY(platformFromSession.isNull());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // libmpv would take it for its own output.
    QVERIFY(!qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));

    TWindowsMediaPlayer::setEngineFactory({});
    const AppWindows windows;
    Tmain_form* form = windows.main();
    form->show();
    // Exposed by the X server: mapped on XWayland, and weston shows it.
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const WId window = form->winId();
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // weston's window manager for XWayland knows no "above" state and drops it; desktops whose window manager
    // also manages X11 windows keep it. Recorded, not required.
    qInfo() << "window manager state" << test::wmState(window);

    // Live HLS with picture and sound: libmpv's own window shows the picture inside one of the player's.
    form->WMP->setURL(test::httpUrl(QStringLiteral("/hls/live.m3u8")));
    // libmpv starts from the event loop once the window is shown; the sink is then read with the loop blocked.
    QVERIFY(test::awaitStatus(*form->WMP, test::inState(PlaybackStatus::State::Playing), 30000));
    QVERIFY(test::waitForSound(30000));
    const auto pictureShown = [&] {
        const QList<QWidget*> parts = form->WMP->findChildren<QWidget*>();
        return std::any_of(parts.begin(), parts.end(), [](QWidget* part) {
            return part->testAttribute(Qt::WA_NativeWindow) && test::shownChildWindows(part->winId()) > 0;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(pictureShown(), 10000);
    // Stopped before the window goes: destroyed while playing, libmpv's X connection at times still unmapped its
    // window after the X server had destroyed it with ours, and Xlib ended the process (1 run in 3 here).
    form->WMP->close();
    QVERIFY(test::waitForSilence(5000));
}

int main(int argc, char** argv)
{
    platformFromSession = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM") : QByteArray();
    preferX11OnWayland(argc, argv);
    const std::unique_ptr<OrvaneApplication> app = createApplication(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
