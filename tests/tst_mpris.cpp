// The player as the desktop's media controls see it, through real MPRIS clients on the rig's own session bus:
// playerctl (what media keys and scripts use) and gdbus. The stations play on loopback; what each command does is
// heard on the null sink.
#include "app/Mpris.h"
#include "app/PlainText.h"
#include "app/Startup.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "control/ChannelCatalogue.h"
#include "control/Unit2.h"
#include "player/WMPLib_TLB.h"
#include "support/PlayerFixture.h"
#include "support/Rig.h"
#include "support/TestApp.h"

#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QTextDocument>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

struct ToolRun {
    bool ok = false;
    QString output;
};

// A D-Bus client run to its end while this process's event loop goes on serving the calls it makes.
ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!finished.wait(15000)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

ToolRun playerctl(const QStringList& arguments)
{
    return runTool(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=orvane")} + arguments);
}

// What playerctl reads of the current station: title|artist|album|url.
QString playerctlMetadata()
{
    return playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                      QStringLiteral("{{title}}|{{artist}}|{{album}}|{{xesam:url}}")})
        .output;
}

// playerctl --follow: a client that only listens, and prints the property each time the player announces it.
class Follower {
public:
    explicit Follower(const QString& property)
    {
        m_process.start(QStringLiteral("playerctl"),
                        {QStringLiteral("--player=orvane"), QStringLiteral("--follow"), property});
    }
    ~Follower()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // What it printed so far, each run of equal lines once.
    QStringList heard()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        QStringList lines;
        for (const QString& line : m_output.split(u'\n', Qt::SkipEmptyParts)) {
            if (lines.isEmpty() || lines.last() != line)
                lines << line;
        }
        return lines;
    }

private:
    QProcess m_process;
    QString m_output;
};

// A method of the player's object called with gdbus; its reply as gdbus prints it, e.g. "(<'Orvane'>,)".
ToolRun busCall(const QString& method, const QStringList& arguments = {},
                const QString& busName = QStringLiteral("org.mpris.MediaPlayer2.orvane"))
{
    return runTool(QStringLiteral("gdbus"),
                   QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), busName,
                               QStringLiteral("--object-path"), QStringLiteral("/org/mpris/MediaPlayer2"),
                               QStringLiteral("--method"), method} +
                       arguments);
}

QString busProperty(const QString& interface, const QString& name)
{
    return busCall(QStringLiteral("org.freedesktop.DBus.Properties.Get"), {interface, name}).output;
}

} // namespace

class TestMpris : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void describesItself();
    void raiseShowsHiddenWindow();
    void quitEndsSecondInstance();
    void playerctlControlsPlayback();

private:
    std::unique_ptr<AppWindows> m_windows;
};

void TestMpris::initTestCase()
{
    if (!inRig())
        QSKIP("needs the rig's session bus, sink and stream server: run under tests/rig/rig.sh");
}

void TestMpris::init()
{
    m_windows = std::make_unique<AppWindows>();
    QCOMPARE(m_windows->mpris()->busName(), QStringLiteral("org.mpris.MediaPlayer2.orvane"));
}

void TestMpris::cleanup()
{
    m_windows.reset();
}

// What a media widget reads before anything plays: who the player is and what it can do.
void TestMpris::describesItself()
{
    const ToolRun listed = runTool(QStringLiteral("playerctl"), {QStringLiteral("--list-all")});
    QVERIFY(listed.ok);
    QCOMPARE(listed.output, QStringLiteral("orvane"));

    const QString root = QStringLiteral("org.mpris.MediaPlayer2");
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");
    const struct {
        QString interface;
        QString name;
        QString value;
    } properties[] = {
        {root, QStringLiteral("Identity"), QStringLiteral("(<'Orvane'>,)")},
        {root, QStringLiteral("DesktopEntry"), QStringLiteral("(<'orvane'>,)")},
        {root, QStringLiteral("CanRaise"), QStringLiteral("(<true>,)")},
        {root, QStringLiteral("CanQuit"), QStringLiteral("(<true>,)")},
        {root, QStringLiteral("HasTrackList"), QStringLiteral("(<false>,)")},
        {root, QStringLiteral("CanSetFullscreen"), QStringLiteral("(<false>,)")},
        {player, QStringLiteral("PlaybackStatus"), QStringLiteral("(<'Stopped'>,)")},
        {player, QStringLiteral("CanPause"), QStringLiteral("(<false>,)")},
        {player, QStringLiteral("CanSeek"), QStringLiteral("(<false>,)")},
        {player, QStringLiteral("CanControl"), QStringLiteral("(<true>,)")},
        // Nothing played yet: nothing to play again, nowhere to step from.
        {player, QStringLiteral("CanPlay"), QStringLiteral("(<false>,)")},
        {player, QStringLiteral("CanGoNext"), QStringLiteral("(<false>,)")},
        {player, QStringLiteral("Metadata"),
         QStringLiteral("(<{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>,)")},
    };
    for (const auto& p : properties)
        QCOMPARE(busProperty(p.interface, p.name), p.value);
}

// Raise does what the tray's restore gesture does: the window hidden in the tray comes back.
void TestMpris::raiseShowsHiddenWindow()
{
    Tmain_form* form = m_windows->main();
    form->show();
    const WId window = form->winId();
    QTRY_VERIFY_WITH_TIMEOUT(inClientList(window), 5000);
    form->tIcon->HideMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!inClientList(window), 5000);
    QVERIFY(busCall(QStringLiteral("org.mpris.MediaPlayer2.Raise")).ok);
    QTRY_VERIFY_WITH_TIMEOUT(inClientList(window), 5000);
    QVERIFY(form->isVisible());
}

// A second program takes the instance name MPRIS gives it, beside this one's; Quit ends it as its Close command
// does, with a normal exit.
void TestMpris::quitEndsSecondInstance()
{
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(ORVANE_PROGRAM), {});
    QVERIFY(program.waitForStarted(5000));
    const QString instance = QStringLiteral("orvane.instance%1").arg(program.processId());
    QTRY_VERIFY_WITH_TIMEOUT(
        runTool(QStringLiteral("playerctl"), {QStringLiteral("--list-all")}).output.split(u'\n').contains(instance),
        15000);
    QVERIFY(
        busCall(QStringLiteral("org.mpris.MediaPlayer2.Quit"), {}, QStringLiteral("org.mpris.MediaPlayer2.") + instance)
            .ok);
    if (!program.waitForFinished(15000))
        program.kill();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// playerctl reads the station and its ICY title while it plays, and each command is heard on the sink: stop and
// play, next and previous through the list of the station last played (skipping a line without a location,
// wrapping around, selecting the line), and the volume.
void TestMpris::playerctlControlsPlayback()
{
    Tmain_form* form = m_windows->main();
    Tcontrol_form* control = m_windows->control();
    TWindowsMediaPlayer* player = form->WMP;
    form->show();

    // A title with markup in it, as a server may send: clients get it as text that no widget renders.
    const QString markupTitle = QStringLiteral("<b>Radio</b> A");
    const QString icyLocation =
        httpUrl(QStringLiteral("/icy.mp3?title=") + QString::fromLatin1(QUrl::toPercentEncoding(markupTitle)));
    const QString quietLocation = httpUrl(QStringLiteral("/silence.mp3"));
    const QString toneLocation = httpUrl(QStringLiteral("/tone/880.mp3"));
    control->loadCatalogue(
        ChannelCatalogue({QStringLiteral("Radio A=") + icyLocation, QStringLiteral("Quiet=") + quietLocation,
                          QStringLiteral("No address="), QStringLiteral("Tone=") + toneLocation},
                         {}, {}));
    // The user's double-click on the first line.
    control->tvList->setCurrentRow(0);
    control->tvListDblClick();
    QVERIFY(awaitStatus(*player, inState(PlaybackStatus::State::Playing), 20000));
    QVERIFY(waitForSound(10000));

    // The stream's own title, the station's name as artist and album, its location.
    const QString title = plainTextForDisplay(markupTitle + QStringLiteral(" 1"));
    QVERIFY(!Qt::mightBeRichText(title));
    QTRY_COMPARE_WITH_TIMEOUT(
        playerctlMetadata(),
        QStringList({title, QStringLiteral("Radio A"), QStringLiteral("Radio A"), icyLocation}).join(u'|'), 10000);

    // Every change of state reaches a client that only listens.
    Follower status(QStringLiteral("status"));
    QTRY_COMPARE_WITH_TIMEOUT(status.heard(), QStringList{"Playing"}, 10000);

    const struct {
        QString command;
        bool playing;
        bool sound;
        int row;
        QString station;
    } steps[] = {
        {QStringLiteral("stop"), false, false, 0, QStringLiteral("Radio A")},
        {QStringLiteral("play"), true, true, 0, QStringLiteral("Radio A")},
        // The media key: a live stream cannot pause, so it stops, and starts again.
        {QStringLiteral("play-pause"), false, false, 0, QStringLiteral("Radio A")},
        {QStringLiteral("play-pause"), true, true, 0, QStringLiteral("Radio A")},
        {QStringLiteral("next"), true, false, 1, QStringLiteral("Quiet")},
        {QStringLiteral("next"), true, true, 3, QStringLiteral("Tone")},
        {QStringLiteral("previous"), true, false, 1, QStringLiteral("Quiet")},
        {QStringLiteral("previous"), true, true, 0, QStringLiteral("Radio A")},
        {QStringLiteral("previous"), true, true, 3, QStringLiteral("Tone")},
        {QStringLiteral("next"), true, true, 0, QStringLiteral("Radio A")},
    };
    for (const auto& step : steps) {
        const QByteArray what = step.command.toUtf8();
        QVERIFY2(playerctl({step.command}).ok, what);
        const PlaybackStatus::State state =
            step.playing ? PlaybackStatus::State::Playing : PlaybackStatus::State::Stopped;
        QVERIFY2(awaitStatus(*player, inState(state), 20000), what);
        QVERIFY2(step.sound ? waitForSound(10000) : waitForSilence(10000), what);
        QCOMPARE(control->tvList->currentRow(), step.row);
        QVERIFY(control->tvList->item(step.row)->isSelected());
        QTRY_COMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}).output, step.station);
        QCOMPARE(playerctl({QStringLiteral("status")}).output,
                 step.playing ? QStringLiteral("Playing") : QStringLiteral("Stopped"));
    }
    QTRY_COMPARE(status.heard(), (QStringList{"Playing", "Stopped", "Playing", "Stopped", "Playing"}));

    // Louder to softer on the sink; the panel's slider shows the new volume when it is next shown.
    const int volumeBefore = player->settings()->volume();
    const double before = sinkLevel(1000);
    QVERIFY(before > soundLevel);
    QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("0.3")}).ok);
    QCOMPARE(player->settings()->volume(), 30);
    QCOMPARE(playerctl({QStringLiteral("volume")}).output.toDouble(), 0.3);
    const double after = sinkLevel(1000);
    qInfo() << "sink level at volume" << volumeBefore << before << "at 30" << after;
    QVERIFY2(after > silenceLevel && after < before / 2, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    QVERIFY(!control->isVisible());
    control->showPanel();
    QTRY_VERIFY(control->isVisible());
    QCOMPARE(control->tbVolume->value(), 30);

    // The slider's changes reach a listening client too.
    Follower volume(QStringLiteral("volume"));
    QTRY_VERIFY_WITH_TIMEOUT(!volume.heard().isEmpty(), 10000);
    QCOMPARE(volume.heard().last().toDouble(), 0.3);
    control->tbVolume->setValue(60);
    QTRY_COMPARE(volume.heard().last().toDouble(), 0.6);
}

ORVANE_TEST_MAIN(TestMpris)

#include "tst_mpris.moc"
