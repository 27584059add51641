// The playback session's policy, fed synthetic backend events: which status each course of events ends in,
// how often it opens the location again, and that stale events change nothing. Runs without libmpv.
#include "player/resolve/LocationResolver.h"
#include "player/session/MemoryGuard.h"
#include "player/session/PlaybackSession.h"
#include "support/TestApp.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace orvane;
using Error = MediaBackend::Error;

namespace {

// A backend that only records what it is asked and emits what the test says.
class ScriptedBackend : public MediaBackend {
public:
    bool usable = true;
    QStringList loads;
    int stops = 0;

    bool isUsable() const override { return usable; }
    // Records the location and hands out a new id by pre-incrementing, so the first load gets 1
    // and each later load the next number. Events a test emits carry one of these ids to say which
    // load they belong to.
    quint64 load(const LoadRequest& request) override
    {
        loads << request.location;
        return ++m_id;
    }
    void stop() override { ++stops; }
    QString errorString() const override { return QStringLiteral("libmpv could not be loaded: no such file"); }
    // Id of the latest load, or 0 before any load. The script tags its events with it so that they
    // reach the load the session is waiting on.
    quint64 current() const { return m_id; }

private:
    quint64 m_id = 0;
};

// Shortened timing so that deadlines and pauses fall inside the tests' own waits; the "open
// timeout" row expects "Nothing playable arrived in 1 s" after waiting 1300 ms.
constexpr PlaybackSession::Timing fastTiming{1000, 200, 10, 300};

} // namespace

class TestPlaybackSession : public QObject {
    Q_OBJECT
private slots:
    void course_data();
    void course();
    void staleEventsIgnored();
    void unusableBackendFailsAtOnce();
    void deadlineCoversPlaylistFetch();
    void memoryGrowthStopsStation();
};

// Each row is a script of steps, one per string:
//   play LOCATION | stop | start (the current load's file opens and plays) | eof live | eof finite | eof hls-live
//   fail loading | fail format | fail other:TEXT | log PREFIX|TEXT | title TEXT | filename TEXT | buffer N | unbuffer
//   loads N (waits until the backend was asked for N loads in all) | wait MS
// and the status texts that must show, in this order, the last of them being the final one.
void TestPlaybackSession::course_data()
{
    // A trail need not list every status the session shows, only the ones that matter, and in
    // order; "loads" is the count of load calls made by the end of the script.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("trail");
    QTest::addColumn<int>("loads");

    // Nothing here ever connects to this address: every outcome comes from the scripted events.
    const QString live = QStringLiteral("play http://127.0.0.1:9/live");
    // The earlier log line supplies the reason, so the failure reads "Connection refused" instead
    // of the generic loading-failed text. With nothing played yet there is no reconnect, and loads
    // stays at 1.
    QTest::newRow("refused") << QStringList{live,
                                            "log ffmpeg|tcp: Connection to tcp://127.0.0.1:9 failed: Connection "
                                            "refused",
                                            "fail loading"}
                             << QStringList{"Connecting...", "Cannot play: Connection refused"} << 1;
    QTest::newRow("404") << QStringList{live, "log ffmpeg|http: HTTP error 404 Not Found", "fail loading"}
                         << QStringList{"Cannot play: The station's server refused (HTTP error 404 Not Found)"} << 1;
    // A live end (mp3, size unknown) after playing counts as a drop. The "loads 2" step makes sure
    // the retry was issued before "start", because "start" is tagged with current() and would
    // otherwise go to the old load.
    QTest::newRow("drop then recover") << QStringList{live, "start", "eof live", "loads 2", "start"}
                                       << QStringList{"Playing", "Reconnecting (1 of 5)...", "Playing"} << 2;
    // Loads 2 to 6 are reconnects 1 to 5, and none of them starts. The failure of the sixth ends
    // the course, and its reason comes from the last 503 log line.
    QTest::newRow("drop for good") << QStringList{live,
                                                  "start",
                                                  "eof live",
                                                  "loads 2",
                                                  "log ffmpeg|http: HTTP error 503 Service Unavailable",
                                                  "fail loading",
                                                  "loads 3",
                                                  "fail loading",
                                                  "loads 4",
                                                  "fail loading",
                                                  "loads 5",
                                                  "fail loading",
                                                  "loads 6",
                                                  "log ffmpeg|http: HTTP error 503 Service Unavailable",
                                                  "fail loading"}
                                   << QStringList{"Playing",
                                                  "Reconnecting (1 of 5)...",
                                                  "Reconnecting (2 of 5)...",
                                                  "Reconnecting (3 of 5)...",
                                                  "Reconnecting (4 of 5)...",
                                                  "Reconnecting (5 of 5)...",
                                                  "Stream lost after 5 reconnects: The station's server refused (HTTP "
                                                  "error 503 Service Unavailable)"}
                                   << 6;
    // Each of the 6 loads plays and then ends at once, so the count keeps climbing, unlike in
    // "long play resets the count". The last message names the hanging up rather than the log
    // text.
    QStringList hangingUp{live};
    for (int load = 1; load <= 6; ++load)
        hangingUp << QStringLiteral("loads %1").arg(load) << "start"
                  << "log ffmpeg|http: Stream ends prematurely at 49152, should be 18446744073709551615"
                  << "eof live";
    QTest::newRow("keeps hanging up") << hangingUp
                                      << QStringList{"Reconnecting (5 of 5)...",
                                                     "Stream lost after 5 reconnects: The station keeps hanging up"}
                                      << 6;
    // After 400 ms of play, the next drop counts from 1 again.
    QTest::newRow("long play resets the count")
        << QStringList{live, "start", "eof live", "loads 2", "start", "wait 400", "eof live", "loads 3", "start"}
        << QStringList{"Reconnecting (1 of 5)...", "Playing", "Reconnecting (1 of 5)...", "Playing"} << 3;
    // The pause gives any wrongly scheduled reload time to show up in the count.
    QTest::newRow("finite end") << QStringList{live, "start", "eof finite", "wait 100"}
                                << QStringList{"Playing", "Finished"} << 1;
    QTest::newRow("live hls is not finite") << QStringList{live, "start", "eof hls-live", "loads 2"}
                                            << QStringList{"Playing", "Reconnecting (1 of 5)..."} << 2;
    QTest::newRow("open timeout") << QStringList{live, "wait 1300"}
                                  << QStringList{"Connecting...", "Cannot play: Nothing playable arrived in 1 s"} << 1;
    // A log line that arrives after the failure still refines its message, so both texts must
    // show, in this order.
    QTest::newRow("log line after the end")
        << QStringList{"play rtsp://127.0.0.1:9/live", "fail loading", "log ffmpeg|tcp: Connection refused"}
        << QStringList{"Cannot play: Loading failed", "Cannot play: Connection refused"} << 1;
    // The only difference from a plain load failure is the 250 ms pause before it.
    QTest::newRow("silent server") << QStringList{"play mms://127.0.0.1:9/live", "wait 250", "fail loading"}
                                   << QStringList{"Cannot play: The server did not answer"} << 1;
    QTest::newRow("other error") << QStringList{"play rtsp://127.0.0.1:9/live", "fail other:unrecognized file format"}
                                 << QStringList{"Cannot play: Unrecognized file format"} << 1;
    // The pause lets a reconnect that is still pending fire; it must not, so loads stays at 1.
    QTest::newRow("stop cancels reconnect") << QStringList{live, "start", "eof live", "stop", "wait 100"}
                                            << QStringList{"Reconnecting (1 of 5)...", "Stopped"} << 1;
    // "play " leaves arg empty, and the session stops with no new load.
    QTest::newRow("empty location") << QStringList{live, "start", "play "}
                                    << QStringList{"Playing", "This station has no stream address"} << 1;
    // Names under .invalid never resolve, so the resolver fails before the backend is asked for
    // anything, and loads is 0.
    QTest::newRow("reserved name") << QStringList{"play http://station.invalid/live"}
                                   << QStringList{"Cannot play: Failed to resolve hostname station.invalid: Name or "
                                                  "service not known"}
                                   << 0;
    // A title equal to the file name shows as a bare "Playing"; a different title is appended to
    // it. Buffering shows its percentage until the cache pause ends.
    QTest::newRow("title, buffering") << QStringList{live,           "filename live", "title live", "start",
                                                     "title News 9", "buffer 40",     "unbuffer"}
                                      << QStringList{"Playing", "Playing: News 9", "Buffering (40%)", "Playing: News 9"}
                                      << 1;
    // A local path ends as Finished even though its end looks like a live one (size unknown).
    QTest::newRow("local file ends") << QStringList{"play /tmp/clip.mkv", "start", "eof live"}
                                     << QStringList{"Playing", "Finished"} << 1;
}

void TestPlaybackSession::course()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, trail);
    QFETCH(int, loads);

    ScriptedBackend backend;
    LocationResolver resolver;
    PlaybackSession session(&backend, &resolver, fastTiming);
    QStringList shown;
    // Keeps every status text the session emits, so that the trail can be checked for order
    // afterwards.
    connect(&session, &PlaybackSession::statusChanged, this,
            [&](const PlaybackStatus& status) { shown << statusText(status); });

    // Emits the end of the current load. Its fields are eof, error kind, error text, a flag left
    // false, and the stream facts.
    const auto end = [&](bool eof, Error error, const QString& text, MediaBackend::StreamFacts facts = {}) {
        emit backend.ended(backend.current(), MediaBackend::End{eof, error, text, false, facts});
    };
    for (const QString& step : script) {
        const QString verb = step.section(u' ', 0, 0);
        // Everything after the first space, so it can hold spaces, as in "title News 9", or be
        // empty, as in "play ".
        const QString arg = step.section(u' ', 1);
        if (verb == "play") {
            session.play(arg);
        } else if (verb == "stop") {
            session.stop();
        } else if (verb == "start") {
            emit backend.fileStarted(backend.current());
            emit backend.playbackStarted(backend.current());
        } else if (verb == "eof") {
            // live gives mp3 with an unknown size, finite gives a known size, and hls-live gives
            // the hls format with a known size.
            MediaBackend::StreamFacts facts;
            facts.sizeKnown = arg == "finite";
            facts.format = arg == "hls-live" ? QStringLiteral("hls") : QStringLiteral("mp3");
            facts.sizeKnown = facts.sizeKnown || arg == "hls-live";
            end(true, Error::None, {}, facts);
        } else if (verb == "fail") {
            if (arg == "loading")
                end(false, Error::LoadingFailed, QStringLiteral("loading failed"));
            else if (arg == "format")
                end(false, Error::UnknownFormat, QStringLiteral("unrecognized file format"));
            else
                end(false, Error::Other, arg.section(u':', 1));
        } else if (verb == "log") {
            // Splits at the first '|' only: the prefix is the log's source and the rest is its
            // text.
            emit backend.logLine(arg.section(u'|', 0, 0), arg.section(u'|', 1));
        } else if (verb == "title") {
            emit backend.mediaTitleChanged(arg);
        } else if (verb == "filename") {
            emit backend.fileNameChanged(arg);
        } else if (verb == "buffer") {
            emit backend.bufferingChanged(arg.toInt());
            // Emitted after the percentage, so the status shows "Buffering (40%)".
            emit backend.pausedForCacheChanged(true);
        } else if (verb == "unbuffer") {
            emit backend.pausedForCacheChanged(false);
        } else if (verb == "loads") {
            // Reconnects are started by timers, so the step polls for up to 5 s rather than
            // checking once.
            QTRY_COMPARE_WITH_TIMEOUT(backend.loads.size(), arg.toInt(), 5000);
        } else if (verb == "wait") {
            QTest::qWait(arg.toInt());
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    // The trail shows in order among everything the session said, and its last entry is where it ended.
    qsizetype at = 0;
    for (const QString& expected : trail) {
        // Each search starts after the previous match, so other statuses may come in between, but
        // the order holds, and a repeated entry needs its own later occurrence.
        at = shown.indexOf(expected, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("'%1' missing from: %2").arg(expected, shown.join(" | "))));
        ++at;
    }
    QCOMPARE(statusText(session.status()), trail.last());
    QCOMPARE(backend.loads.size(), loads);
}

// Events of a load that was replaced, or of one after a stop, belong to nothing.
void TestPlaybackSession::staleEventsIgnored()
{
    ScriptedBackend backend;
    LocationResolver resolver;
    PlaybackSession session(&backend, &resolver, fastTiming);
    session.play(QStringLiteral("http://127.0.0.1:9/a"));
    const quint64 first = backend.current();
    session.play(QStringLiteral("http://127.0.0.1:9/b"));
    // Both events carry the replaced load's id, so the status stays "Connecting...".
    emit backend.ended(first, MediaBackend::End{false, Error::Other, QStringLiteral("gone"), false, {}});
    emit backend.playbackStarted(first);
    QCOMPARE(statusText(session.status()), QStringLiteral("Connecting..."));

    emit backend.playbackStarted(backend.current());
    session.stop();
    // An end that arrives after a stop leaves "Stopped" and schedules no reload: the pause gives a
    // reload time to appear, and loads is still the two plays.
    emit backend.ended(backend.current(), MediaBackend::End{false, Error::Other, QStringLiteral("gone"), false, {}});
    QCOMPARE(statusText(session.status()), QStringLiteral("Stopped"));
    QTest::qWait(100);
    QCOMPARE(backend.loads.size(), 2);
}

void TestPlaybackSession::unusableBackendFailsAtOnce()
{
    ScriptedBackend backend;
    backend.usable = false;
    LocationResolver resolver;
    PlaybackSession session(&backend, &resolver, fastTiming);
    // play reports failure and never calls load.
    QVERIFY(!session.play(QStringLiteral("http://127.0.0.1:9/live")));
    QCOMPARE(session.errorString(), backend.errorString());
    QCOMPARE(statusText(session.status()), QStringLiteral("Cannot play: libmpv could not be loaded: no such file"));
    QVERIFY(backend.loads.isEmpty());
    // The empty location still just stops.
    QVERIFY(session.play(QString()));
    QCOMPARE(statusText(session.status()), QStringLiteral("This station has no stream address"));
}

// A playlist whose server accepts and never answers: the opening's one deadline ends it, and the connection is
// closed then, not left to the server.
void TestPlaybackSession::deadlineCoversPlaylistFetch()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    ScriptedBackend backend;
    LocationResolver resolver;
    PlaybackSession session(&backend, &resolver, fastTiming);
    session.play(QStringLiteral("http://127.0.0.1:%1/list.asx").arg(server.serverPort()));
    // The .asx location is fetched by the session itself before the backend is involved, which is
    // why the server sees a connection while loads stays empty.
    QCOMPARE(statusText(session.status()), QStringLiteral("Opening playlist..."));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* connection = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(session.status()),
                              QStringLiteral("Cannot play: Nothing playable arrived in 1 s"), 5000);
    // The session closes the connection when the deadline hits, not the server.
    QTRY_COMPARE_WITH_TIMEOUT(connection->state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(backend.loads.isEmpty());
}

// A station that grows the program past the guard's limit is stopped for good, saying why; each station is measured
// from what the program held when it was asked for, and nothing is measured while nothing plays.
void TestPlaybackSession::memoryGrowthStopsStation()
{
    constexpr qint64 MiB = qint64(1) << 20;
    qint64 resident = 300 * MiB;
    // The limit is 64 MiB and the reading comes from resident, so the test moves memory by hand;
    // 300 MiB is the base when the first station starts.
    MemoryGuard guard(64 * MiB, [&] { return resident; });
    ScriptedBackend backend;
    LocationResolver resolver;
    PlaybackSession session(&backend, &resolver, fastTiming);
    session.setMemoryGuard(&guard);
    const QString stopped = QStringLiteral("Cannot play: The stream needed more than 64 MiB of memory");

    session.play(QStringLiteral("http://127.0.0.1:9/grows"));
    emit backend.playbackStarted(backend.current());
    // 360 MiB is 60 MiB over the base, still under the limit, so play goes on for two check
    // intervals.
    resident += 60 * MiB;
    QTest::qWait(2 * MemoryGuard::checkIntervalMs);
    QCOMPARE(statusText(session.status()), QStringLiteral("Playing"));
    // 70 MiB over the base exceeds 64 MiB, so the session stops the backend exactly once.
    resident += 10 * MiB;
    QTRY_COMPARE_WITH_TIMEOUT(statusText(session.status()), stopped, 5000);
    QCOMPARE(backend.stops, 1);
    // libmpv's last words about the stream it was made to drop change nothing, and nothing is opened again.
    emit backend.logLine(QStringLiteral("ffmpeg"), QStringLiteral("http: HTTP error 404 Not Found"));
    QTest::qWait(100);
    QCOMPARE(statusText(session.status()), stopped);
    QCOMPARE(backend.loads.size(), 1);

    // The memory the last station left behind is the next one's base.
    session.play(QStringLiteral("http://127.0.0.1:9/next"));
    // The new base is 370 MiB, so with no further growth this station keeps playing.
    emit backend.playbackStarted(backend.current());
    QTest::qWait(2 * MemoryGuard::checkIntervalMs);
    QCOMPARE(statusText(session.status()), QStringLiteral("Playing"));

    session.stop();
    // After a stop nothing is measured, so even 1 GiB more changes nothing and the guard is
    // disarmed.
    resident += 1024 * MiB;
    QTest::qWait(2 * MemoryGuard::checkIntervalMs);
    QCOMPARE(statusText(session.status()), QStringLiteral("Stopped"));
    QVERIFY(!guard.isArmed());
}

ORVANE_TEST_MAIN(TestPlaybackSession)
#include "tst_playbacksession.moc"
