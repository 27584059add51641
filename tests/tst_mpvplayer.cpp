// The real player over libmpv on the rig's desktop: streams from the rig's loopback server, sound checked on
// its null sink.
#include "support/PlayerFixture.h"
#include "support/Rig.h"
#include "support/SinkRecorder.h"
#include "support/Xdotool.h"

#include "player/WMPLib_TLB.h"
#include "player/mpv/MpvVideoArea.h"
#include "support/TestApp.h"

#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;
using State = PlaybackStatus::State;
constexpr State Playing = State::Playing;

namespace {
constexpr int startTimeoutMs = 20000;
constexpr int soundTimeoutMs = 15000;
} // namespace

class TestMpvPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void icyStreamPlaysWithTitle();
    void mixerNamesTheStream_data();
    void mixerNamesTheStream();
    void volumeZeroSilences();
    void closeStops();
    void newLocationReplacesPlaying();
    void emptyLocation();
    void upperCaseScheme();
    void hiddenWindowKeepsSound();
    void menuOpensOverVideo();
    void videoOutputKeptAfterFirstPicture();
    void windowClosedWhileVideoPlays();

private:
    QString status() const { return m_player.status(); }
    // A local clip with a moving picture and a tone; empty when it could not be made.
    QString videoClip();

    PlayerFixture m_player;
    QTemporaryDir m_media;
};

void TestMpvPlayer::initTestCase()
{
    if (!inRig())
        QSKIP("needs the rig (tests/rig/rig.sh)");
    TWindowsMediaPlayer::setEngineFactory({});
}

void TestMpvPlayer::init()
{
    QVERIFY(m_player.makeAfterSilence());
    QCOMPARE(status(), QStringLiteral("Ready"));
}

void TestMpvPlayer::cleanup()
{
    m_player.reset();
}

void TestMpvPlayer::icyStreamPlaysWithTitle()
{
    m_player->setURL(httpUrl("/icy.mp3"));
    QVERIFY(waitForSound(soundTimeoutMs));
    QVERIFY(m_player.awaitText("Playing: Orvane Test Title *", startTimeoutMs));
    QCOMPARE(m_player->settings()->volume(), 100);
}

// The names the desktop's sound mixer shows for the streams playing now.
static QStringList mixerNames()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(5000))
        return {};
    static const QRegularExpression nameLine(QStringLiteral(R"re(^\s*media\.name = "(.*)"$)re"));
    QStringList names;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = nameLine.match(line);
        if (match.hasMatch())
            names << match.captured(1);
    }
    return names;
}

// The mixer shows the stream's own title, or the program's name; never the address libmpv was handed (for an HLS
// station, a data: URI of its playlist).
void TestMpvPlayer::mixerNamesTheStream_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("namePrefix");
    QTest::newRow("ICY title") << "/icy.mp3"
                               << "Orvane Test Title ";
    QTest::newRow("HLS without a title") << "/hls/master.m3u8"
                                         << "Orvane";
}

void TestMpvPlayer::mixerNamesTheStream()
{
    QFETCH(QString, path);
    QFETCH(QString, namePrefix);
    m_player->setURL(httpUrl(path));
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    QVERIFY(waitForSound(soundTimeoutMs));
    QStringList names;
    QTRY_VERIFY2_WITH_TIMEOUT((names = mixerNames()).size() == 1 && names.first().startsWith(namePrefix),
                              qPrintable(names.join(u'|')), 5000);
}

void TestMpvPlayer::volumeZeroSilences()
{
    m_player->setURL(httpUrl("/icy.mp3"));
    QVERIFY(waitForSound(soundTimeoutMs));
    m_player->settings()->setVolume(0);
    QCOMPARE(m_player->settings()->volume(), 0);
    QVERIFY(waitForSilence(soundTimeoutMs));
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    m_player->settings()->setVolume(60);
    QVERIFY(waitForSound(soundTimeoutMs));
}

void TestMpvPlayer::closeStops()
{
    m_player->setURL(httpUrl("/icy.mp3"));
    QVERIFY(waitForSound(soundTimeoutMs));
    m_player->close();
    QCOMPARE(status(), QStringLiteral("Stopped"));
    QVERIFY(waitForSilence(soundTimeoutMs));
    // Late events of the stopped stream change nothing.
    QTest::qWait(500);
    QCOMPARE(status(), QStringLiteral("Stopped"));
}

void TestMpvPlayer::newLocationReplacesPlaying()
{
    m_player->setURL(httpUrl("/tone/440.mp3"));
    QVERIFY(m_player.awaitText("Playing: Tone 440 Hz*", startTimeoutMs));
    m_player->setURL(httpUrl("/tone/880.mp3"));
    QVERIFY(m_player.awaitText("Playing: Tone 880 Hz*", startTimeoutMs));
    QVERIFY(waitForSound(soundTimeoutMs));
}

void TestMpvPlayer::emptyLocation()
{
    m_player->setURL(httpUrl("/icy.mp3"));
    QVERIFY(waitForSound(soundTimeoutMs));
    m_player->setURL(QString());
    QCOMPARE(status(), QStringLiteral("This station has no stream address"));
    QVERIFY(waitForSilence(soundTimeoutMs));
    QTest::qWait(500);
    QCOMPARE(status(), QStringLiteral("This station has no stream address"));
}

void TestMpvPlayer::upperCaseScheme()
{
    m_player->setURL(httpUrl("/icy.mp3").replace(QLatin1String("http://"), QLatin1String("HTTP://")));
    QVERIFY(waitForSound(soundTimeoutMs));
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
}

// Hidden in the tray the window gets no paints; a clip with video must go on sounding all the same.
void TestMpvPlayer::hiddenWindowKeepsSound()
{
    const QString clip = videoClip();
    QVERIFY(!clip.isEmpty());
    m_player->setURL(clip);
    QVERIFY(waitForSound(soundTimeoutMs));
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    m_player->hide();
    // Long past any audio buffer: a stalled video output would have silenced it by now.
    for (int i = 0; i < 4; ++i) {
        const double level = sinkLevel(2000, Wait::EventLoop);
        QVERIFY2(level > soundLevel, qPrintable(QString::number(level)));
    }
    QCOMPARE(m_player->playbackStatus().state, Playing);
}

// libmpv shows the picture in a window of its own inside the player; a right click there still opens our menu.
void TestMpvPlayer::menuOpensOverVideo()
{
    const QString clip = videoClip();
    QVERIFY(!clip.isEmpty());
    QMenu menu;
    menu.addAction(QStringLiteral("Close"));
    m_player->setPopupMenu(&menu);
    m_player->setURL(clip);
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    // The picture is up once libmpv's window is shown inside the player's area.
    auto* area = m_player->findChild<MpvVideoArea*>();
    QVERIFY(area);
    QTRY_VERIFY_WITH_TIMEOUT(shownChildWindows(area->winId()) > 0, startTimeoutMs);

    const QPoint centre = m_player->mapToGlobal(m_player->rect().center());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("click"), QStringLiteral("3")}));
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), 5000);
    menu.close();
}

// libmpv's window is made for the first picture and kept from then on: a radio listener never has one made, and a
// station with a picture after another does not wait for its set-up again.
void TestMpvPlayer::videoOutputKeptAfterFirstPicture()
{
    const QString clip = videoClip();
    QVERIFY(!clip.isEmpty());
    auto* area = m_player->findChild<MpvVideoArea*>();
    QVERIFY(area);
    m_player->setURL(httpUrl("/tone/440.mp3"));
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    QVERIFY(waitForSound(soundTimeoutMs));
    QCOMPARE(shownChildWindows(area->winId()), 0);

    m_player->setURL(clip);
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(shownChildWindows(area->winId()) > 0, startTimeoutMs);
    m_player->setURL(httpUrl("/tone/880.mp3"));
    QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
    QVERIFY(waitForSound(soundTimeoutMs));
    QVERIFY(shownChildWindows(area->winId()) > 0);
}

// Quitting closes every window, which destroys their native windows, before anything is deleted. libmpv draws
// into a window inside ours: it must let go first, or its video thread meets a vanished window and Xlib ends
// the whole program. Timing decides, so a few rounds.
void TestMpvPlayer::windowClosedWhileVideoPlays()
{
    const QString clip = videoClip();
    QVERIFY(!clip.isEmpty());
    for (int round = 0; round < 3; ++round) {
        if (round > 0)
            QVERIFY(m_player.make());
        m_player->setURL(clip);
        QVERIFY(m_player.await(inState(Playing), startTimeoutMs));
        auto* area = m_player->findChild<MpvVideoArea*>();
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(shownChildWindows(area->winId()) > 0, startTimeoutMs);
        QVERIFY(m_player->windowHandle()->close());
        QVERIFY(waitForSilence(soundTimeoutMs));
        QCOMPARE(m_player->playbackStatus().state, PlaybackStatus::State::Stopped);
        m_player.reset();
    }
}

QString TestMpvPlayer::videoClip()
{
    if (!m_media.isValid())
        return {};
    const QString clip = m_media.filePath(QStringLiteral("video.mkv"));
    if (QFile::exists(clip))
        return clip;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=25:duration=40", "-f", "lavfi", "-i",
                                            "sine=f=660:d=40", "-c:v", "mpeg4", "-c:a", "mp2", clip});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return clip;
}

ORVANE_TEST_MAIN(TestMpvPlayer)
#include "tst_mpvplayer.moc"
