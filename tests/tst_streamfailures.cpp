// Every way a server, a stream or a playlist can go wrong, against the real player: each ends in a status that
// says what happened, in bounded time, with the GUI thread answering throughout.
#include "support/PlayerFixture.h"
#include "support/Rig.h"
#include "support/StreamRig.h"

#include "player/WMPLib_TLB.h"
#include "player/mpv/MpvEngine.h"
#include "player/resolve/LocationResolver.h"
#include "player/session/MemoryGuard.h"
#include "support/TestApp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;

namespace {
constexpr int statusTimeoutMs = 45000;
constexpr int soundTimeoutMs = 20000;

} // namespace

class TestStreamFailures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failure_data();
    void failure();
    void boundedPlaylist_data();
    void boundedPlaylist();
    void variantForTheWindow_data();
    void variantForTheWindow();
    void variantFollowsALargerWindow();
    void finiteFileIsNotReconnected();
    void droppedStreamComesBack();
    void droppedStreamGivenUp();
    void stationKeepsHangingUp();
    void stopCancelsReconnect();
    void newStationCancelsPlaylistFetch();
    void rapidStationChanges();
    void growingPlaylistStopped();

private:
    QString status() const { return m_player.status(); }
    bool playing() const { return m_player->playbackStatus().state == PlaybackStatus::State::Playing; }
    static QList<int> boundUdpPorts(const QList<int>& ports);
    static bool clientClosed(const QString& id);

    PlayerFixture m_player;
};

// Samples this process's resident memory (libmpv plays inside it) every 50 ms while it lives: the most it grew.
class MemoryWatch {
public:
    MemoryWatch()
        : m_start(residentKiB())
    {
        m_timer.callOnTimeout([this] { m_peak = qMax(m_peak, residentKiB()); });
        m_timer.start(50);
    }
    qint64 grownMiB() const { return (qMax(m_peak, residentKiB()) - m_start) / 1024; }

private:
    static qint64 residentKiB()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return 0;
    }

    qint64 m_start;
    qint64 m_peak = 0;
    QTimer m_timer;
};

void TestStreamFailures::initTestCase()
{
    if (!inRig())
        QSKIP("needs the rig (tests/rig/rig.sh)");
    TWindowsMediaPlayer::setEngineFactory({});
}

void TestStreamFailures::init()
{
    QVERIFY(m_player.makeAfterSilence());
}

void TestStreamFailures::cleanup()
{
    m_player.reset();
    TWindowsMediaPlayer::setEngineFactory({});
}

// Which of the ports some UDP socket of this machine's network is bound to.
QList<int> TestStreamFailures::boundUdpPorts(const QList<int>& ports)
{
    QList<int> bound;
    for (const QString& table : {QStringLiteral("/proc/net/udp"), QStringLiteral("/proc/net/udp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n').mid(1)) {
            // "  sl  local_address rem_address ...": the local port is hexadecimal after the colon.
            const QByteArray local = line.simplified().split(' ').value(1);
            const int port = local.mid(local.lastIndexOf(':') + 1).toInt(nullptr, 16);
            if (ports.contains(port) && !bound.contains(port))
                bound << port;
        }
    }
    return bound;
}

bool TestStreamFailures::clientClosed(const QString& id)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(httpUrl(QStringLiteral("/closed?id=") + id))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool answered = finished.wait(5000);
    const bool closed = answered && QJsonDocument::fromJson(reply->readAll()).object().value("closed").toBool();
    delete reply;
    return closed;
}

void TestStreamFailures::failure_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected"); // the status, or its beginning when it ends in "*"

    const QString http = httpUrl(QString()).chopped(1);
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1/live").arg(closedLoopbackPort())
                                        << "Cannot play: Connection refused";
    QTest::newRow("unknown host") << "http://nosuchstation.invalid/live"
                                  << "Cannot play: Failed to resolve hostname nosuchstation.invalid*";
    QTest::newRow("404") << http + "/status/404"
                         << "Cannot play: The station's server refused (HTTP error 404*";
    QTest::newRow("500") << http + "/status/500"
                         << "Cannot play: The station's server refused (HTTP error 500*";
    QTest::newRow("html page") << http + "/html"
                               << "Cannot play: The server sent a web page, not a stream";
    QTest::newRow("html page at a playlist's address") << http + "/page/live.m3u8"
                                                       << "Cannot play: The server sent a web page, not a stream";
    QTest::newRow("endless garbage") << http + "/garbage"
                                     << "Cannot play: Nothing playable arrived in 20 s";
    QTest::newRow("accepts and never sends") << http + "/stall"
                                             << "Cannot play: The server did not answer";
    QTest::newRow("redirect loop") << http + "/loop/a"
                                   << "Cannot play: Too many redirects";
    QTest::newRow("10 MB asx") << http + "/asx/big.asx"
                               << "Cannot play: Playlist too large";
    QTest::newRow("asx nested 50 levels") << http + "/asx/nest/1.asx"
                                          << "Cannot play: Playlist nested too deeply";
    QTest::newRow("m3u naming /etc/passwd") << http + "/unsafe.m3u"
                                            << "Cannot play: The playlist names a location that is not on the network";
    QTest::newRow("m3u naming a local clip") << http + "/unsafe-local.m3u"
                                             << "Cannot play: The playlist names a location that is not on the network";
    QTest::newRow("answer of type application/sdp")
        << http + "/sdp"
        << "Cannot play: The station asked for rtp, which this player does not open";
    QTest::newRow("playlist trickling a byte every 5 s") << http + "/asx/trickle.asx"
                                                         << "Cannot play: The server did not answer";
    QTest::newRow("header lines without end")
        << http + "/headers/endless?id=" + QUuid::createUuid().toString(QUuid::Id128) << "Cannot play: *";
    QTest::newRow("asx with billion laughs") << http + "/asx/laughs.asx"
                                             << "Playing*";
    QTest::newRow("10,000-character location")
        << http + "/radio/live?pad=" + QString(10000 - http.size() - 16, u'x') << "Playing*";
}

void TestStreamFailures::failure()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    const QByteArray tag = QTest::currentDataTag();

    // While the station is tried, nothing may listen on the ports the sdp answer names.
    QList<int> listened;
    QTimer udpProbe;
    connect(&udpProbe, &QTimer::timeout, this, [&] {
        for (int port : boundUdpPorts({5004, 5005}))
            listened << port;
    });
    if (tag.contains("sdp"))
        udpProbe.start(20);
    // Counted from here: the rig's server log outlives a test run that is run again.
    const QString laughs = QStringLiteral("/radio/live?&lol9;");
    const int laughsBefore = requestsFor(laughs);
    {
        GuiWatch watch;
        QElapsedTimer clock;
        clock.start();
        m_player->setURL(location);
        QVERIFY(m_player.awaitText(expected, statusTimeoutMs));
        qInfo("%s: \"%s\" after %lld ms", tag.constData(), qPrintable(status()), clock.elapsed());
        // It stays there: nothing later of the station changes it.
        QTest::qWait(1000);
        QVERIFY(m_player.awaitText(expected, 0));
        QVERIFY(watch.answered());
    }
    // Sound where it plays; else nothing, the local clip the playlist names least of all.
    if (expected.startsWith(QLatin1String("Playing")))
        QVERIFY(waitForSound(soundTimeoutMs));
    else
        QVERIFY(waitForSilence(2000));
    udpProbe.stop();
    QCOMPARE(listened, QList<int>());
    if (tag.contains("laughs")) {
        // The entity went to the server as written: nothing was expanded.
        QCOMPARE(requestsFor(laughs) - laughsBefore, 1);
    }
    if (tag.contains("without end")) {
        // Giving up closed the connection: the server saw it go.
        const QString id = QUrl(location).query().section(u'=', 1);
        QTRY_VERIFY_WITH_TIMEOUT(clientClosed(id), 5000);
    }
    // The player takes the next station as ever.
    m_player->setURL(httpUrl("/radio/live"));
    QVERIFY(waitForSound(soundTimeoutMs));
}

// Playlists that would have the player request or hold without end: each ends in its status within its time,
// with the requests the server saw of it and the player's memory bounded.
void TestStreamFailures::boundedPlaylist_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // as in failure()
    QTest::addColumn<int>("withinMs");
    QTest::addColumn<QString>("counted"); // requests for paths beginning with this are counted
    QTest::addColumn<int>("maxRequests");
    QTest::addColumn<int>("maxGrowthMiB");

    QTest::newRow("hls master naming itself")
        << "/hls/self.m3u8"
        << "Cannot play: The HLS playlist names itself" << 2000 << "/hls/self.m3u8" << 1 << 50;
    QTest::newRow("hls masters naming each other")
        << "/hls/mutual-a.m3u8"
        << "Cannot play: The station's HLS playlists name each other" << 2000 << "/hls/mutual-" << 20 << 50;
    QTest::newRow("pls of 1,000,000 entries") << "/huge.pls"
                                              << "Playing*" << 10000 << "/radio/live?entry=" << 1 << 100;
    QTest::newRow("m3u of 1,000,000 entries") << "/huge.m3u"
                                              << "Playing*" << 10000 << "/radio/live?entry=" << 1 << 100;
}

void TestStreamFailures::boundedPlaylist()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QFETCH(int, withinMs);
    QFETCH(QString, counted);
    QFETCH(int, maxRequests);
    QFETCH(int, maxGrowthMiB);
    const int before = requestsFor(counted, RequestMatch::PathPrefix);
    MemoryWatch memory;
    {
        GuiWatch watch;
        QElapsedTimer clock;
        clock.start();
        m_player->setURL(httpUrl(path));
        const bool reached = m_player.awaitText(expected, statusTimeoutMs);
        const qint64 elapsed = clock.elapsed();
        // Anything still under way of the station shows in the requests and the memory a little later.
        QTest::qWait(2000);
        const int requests = requestsFor(counted, RequestMatch::PathPrefix) - before;
        qInfo("%s: \"%s\" after %lld ms, %d requests, memory grew %lld MiB", QTest::currentDataTag(),
              qPrintable(status()), elapsed, requests, memory.grownMiB());
        QVERIFY(reached);
        QVERIFY2(elapsed < withinMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(requests <= maxRequests, qPrintable(QString::number(requests)));
        QVERIFY2(memory.grownMiB() < maxGrowthMiB, qPrintable(QString::number(memory.grownMiB())));
        QVERIFY(watch.answered());
    }
    if (expected.startsWith(QLatin1String("Playing")))
        QVERIFY(waitForSound(soundTimeoutMs));
    else
        QVERIFY(waitForSilence(2000));
}

// A TV station's HLS master: only the variant chosen for the window is fetched, not the others, and it plays. In
// the default size that is the one filling it without upscaling; a hidden window shows no picture, so the cheapest
// is enough whatever its size.
void TestStreamFailures::variantForTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QList<bool>>("wanted");
    QTest::newRow("249 x 198") << QSize(249, 198) << false << QList<bool>{true, false, false};
    QTest::newRow("960 x 540") << QSize(960, 540) << false << QList<bool>{false, false, true};
    QTest::newRow("960 x 540, hidden") << QSize(960, 540) << true << QList<bool>{true, false, false};
}

void TestStreamFailures::variantForTheWindow()
{
    QFETCH(QSize, size);
    QFETCH(bool, hidden);
    QFETCH(QList<bool>, wanted);
    const QStringList variants = {QStringLiteral("/hls/low.m3u8"), QStringLiteral("/hls/mid.m3u8"),
                                  QStringLiteral("/hls/high.m3u8")};
    m_player->resize(size);
    if (hidden)
        m_player->hide();
    QList<int> before;
    for (const QString& variant : variants)
        before << requestsFor(variant);
    QElapsedTimer clock;
    clock.start();
    m_player->setURL(httpUrl("/hls/master.m3u8"));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
    qInfo("playing after %lld ms", clock.elapsed());
    QVERIFY(waitForSound(soundTimeoutMs));
    QList<int> fetched;
    for (qsizetype i = 0; i < variants.size(); ++i)
        fetched << requestsFor(variants.at(i)) - before.at(i);
    qInfo("requests for 320x180, 640x360, 1280x720: %d, %d, %d", fetched.at(0), fetched.at(1), fetched.at(2));
    for (qsizetype i = 0; i < variants.size(); ++i)
        QVERIFY2((fetched.at(i) > 0) == wanted.at(i), qPrintable(variants.at(i)));
}

// Enlarged while it plays, the window gets the variant that fills it, with sound gone for under a second.
void TestStreamFailures::variantFollowsALargerWindow()
{
    constexpr int maxGapMs = 1000;
    const QString mid = QStringLiteral("/hls/mid.m3u8");
    const QString high = QStringLiteral("/hls/high.m3u8");
    m_player->setURL(httpUrl("/hls/master.m3u8"));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
    QVERIFY(waitForSound(soundTimeoutMs));
    const int midBefore = requestsFor(mid);
    const int highBefore = requestsFor(high);
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(recorder.record(500, Wait::EventLoop));
    // 640x360 fills 500x300 (fitted: 500x281) without being scaled up; 320x180 would be.
    m_player->resize(500, 300);
    QVERIFY(recorder.record(5000, Wait::EventLoop));
    QVERIFY(playing());
    // The longest run of 10 ms windows without sound.
    const QByteArray& samples = recorder.samples();
    const qsizetype window = recorder.rate() / 100;
    int run = 0;
    int longest = 0;
    for (qsizetype from = recorder.rate() / 5; from + window <= samples.size() / 2; from += window) {
        run = recorder.level(from, window) < soundLevel ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    const int midRequests = requestsFor(mid) - midBefore;
    qInfo("after the enlargement: %d requests for 640x360, %d for 1280x720; longest silence %d ms", midRequests,
          requestsFor(high) - highBefore, longest * 10);
    QVERIFY(midRequests > 0);
    QCOMPARE(requestsFor(high), highBefore);
    QVERIFY2(longest * 10 < maxGapMs, qPrintable(QString::number(longest * 10)));
}

// A file with a known size that played to its end is finished: it is not fetched again.
void TestStreamFailures::finiteFileIsNotReconnected()
{
    const QString path = QStringLiteral("/media/tone-880.mp3");
    const int before = requestsFor(path);
    GuiWatch watch;
    m_player->setURL(httpUrl(path));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
    QVERIFY(m_player.awaitText("Finished", statusTimeoutMs));
    QTest::qWait(2500);
    QCOMPARE(status(), QStringLiteral("Finished"));
    QCOMPARE(requestsFor(path), before + 1);
    QVERIFY(watch.answered());
}

// A live stream that ends is opened again and plays on; a few seconds of play are no recovery, so the count goes
// on; a new location cancels a pending retry at once.
void TestStreamFailures::droppedStreamComesBack()
{
    {
        GuiWatch watch;
        m_player->setURL(httpUrl("/drop?s=3"));
        QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
        QVERIFY(m_player.awaitText("Reconnecting (1 of 5)...", statusTimeoutMs));
        QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
        QVERIFY(watch.answered());
    }
    QVERIFY(waitForSound(soundTimeoutMs));
    {
        GuiWatch watch;
        QVERIFY(m_player.awaitText("Reconnecting (2 of 5)...", statusTimeoutMs));
        m_player->setURL(QString());
        QCOMPARE(status(), QStringLiteral("This station has no stream address"));
        QVERIFY(watch.answered());
    }
    QVERIFY(waitForSilence(soundTimeoutMs));
    QTest::qWait(2500);
    QCOMPARE(status(), QStringLiteral("This station has no stream address"));
}

// A live stream that drops and never returns is tried five times, waiting longer each time, then given up.
void TestStreamFailures::droppedStreamGivenUp()
{
    const QString path = QStringLiteral("/once/") + QUuid::createUuid().toString(QUuid::Id128);
    GuiWatch watch;
    m_player->setURL(httpUrl(path));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
    for (int attempt = 1; attempt <= 5; ++attempt)
        QVERIFY(m_player.awaitText(QStringLiteral("Reconnecting (%1 of 5)...").arg(attempt), statusTimeoutMs));
    QVERIFY(m_player.awaitText(
        "Stream lost after 5 reconnects: The station's server refused (HTTP error 503 Service Unavailable)",
        statusTimeoutMs));
    QCOMPARE(requestsFor(path), 6);
    QVERIFY(watch.answered());
}

// A station that hangs up every time it is reconnected is given up, and the status says so in words.
void TestStreamFailures::stationKeepsHangingUp()
{
    constexpr int allReconnectsMs = 90000;
    GuiWatch watch;
    m_player->setURL(httpUrl("/drop?s=1"));
    QVERIFY(m_player.awaitText("Stream lost after 5 reconnects: The station keeps hanging up", allReconnectsMs));
    QVERIFY(watch.answered());
}

void TestStreamFailures::stopCancelsReconnect()
{
    const QString path = QStringLiteral("/drop?s=2");
    GuiWatch watch;
    m_player->setURL(httpUrl(path));
    QVERIFY(m_player.awaitText("Reconnecting (1 of 5)...", statusTimeoutMs));
    const int requests = requestsFor(path);
    m_player->close();
    QCOMPARE(status(), QStringLiteral("Stopped"));
    QTest::qWait(2500);
    QCOMPARE(status(), QStringLiteral("Stopped"));
    QCOMPARE(requestsFor(path), requests);
    QVERIFY(watch.answered());
}

// A playlist still being fetched is dropped at once for the next station: its late end changes nothing.
void TestStreamFailures::newStationCancelsPlaylistFetch()
{
    GuiWatch watch;
    m_player->setURL(httpUrl("/asx/stall.asx"));
    QCOMPARE(status(), QStringLiteral("Opening playlist..."));
    QTest::qWait(500);
    m_player->setURL(httpUrl("/radio/live"));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
    // Past the time the playlist's fetch would have given up.
    QTest::qWait(LocationResolver::fetchTimeoutMs + 1000);
    QVERIFY2(playing(), qPrintable(status()));
    m_player->close();
    QCOMPARE(status(), QStringLiteral("Stopped"));
    QVERIFY(watch.answered());
}

// A live HLS playlist that grows by 200,000 entries on every reload makes FFmpeg hold every one of them: the player
// stops the station once it has grown past its limit (a low one here, to be quick), and asks no more of it.
void TestStreamFailures::growingPlaylistStopped()
{
    constexpr qint64 limit = qint64(128) << 20;
    TWindowsMediaPlayer::setEngineFactory([] { return MpvEngine::create(limit); });
    m_player.reset();
    QVERIFY(m_player.make());
    const QString path =
        QStringLiteral("/hls/growing.m3u8?id=%1&n=200000").arg(QUuid::createUuid().toString(QUuid::Id128));
    const qint64 before = MemoryGuard::residentBytes();
    GuiWatch watch;
    m_player->setURL(httpUrl(path));
    QVERIFY(m_player.awaitText("Cannot play: The stream needed more than 128 MiB of memory", statusTimeoutMs));
    const qint64 grown = MemoryGuard::residentBytes() - before;
    const int requests = requestsFor(path);
    qInfo("grown by %lld MiB in %d requests", grown >> 20, requests);
    // The guard looks twice a second; a reload or two may come in between.
    QVERIFY2(grown < 3 * limit, qPrintable(QString::number(grown >> 20)));
    QTest::qWait(2500);
    QCOMPARE(requestsFor(path), requests);
    QVERIFY(watch.answered());
}

// Twenty station changes a second for ten seconds, over locations of every behaviour; the last one then plays.
void TestStreamFailures::rapidStationChanges()
{
    const QStringList locations = {
        httpUrl("/radio/live"),
        httpUrl("/asx/lower.asx"),
        httpUrl("/tv/live.php?ch=1&a=&b=&id=123456789"),
        httpUrl("/stall"),
        httpUrl("/status/404"),
        httpUrl("/garbage"),
        httpUrl("/asx/nest/1.asx"),
        httpUrl("/html"),
        httpUrl("/drop?s=1"),
        QString(),
        httpUrl("/list.m3u"),
        QStringLiteral("http://nosuchstation.invalid/"),
    };
    GuiWatch watch;
    QElapsedTimer clock;
    clock.start();
    int changes = 0;
    while (clock.elapsed() < 10000) {
        m_player->setURL(locations.at(changes % locations.size()));
        QVERIFY(!status().isEmpty());
        ++changes;
        QTest::qWait(50);
    }
    qInfo("%d station changes", changes);
    m_player->setURL(httpUrl("/icy.mp3"));
    QVERIFY(m_player.await(inState(PlaybackStatus::State::Playing), statusTimeoutMs));
    QVERIFY(watch.answered());
    QVERIFY(waitForSound(soundTimeoutMs));
}

ORVANE_TEST_MAIN(TestStreamFailures)
#include "tst_streamfailures.moc"
