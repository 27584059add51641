// How the player's status reads: the tray's line for each status value, and the failure reasons taken from
// libmpv's log lines.
#include "player/session/LogReason.h"
#include "player/session/PlaybackStatus.h"
#include "player/session/ServerText.h"
#include "support/TestApp.h"

#include <QtTest>

using namespace orvane;
using State = PlaybackStatus::State;

// Table-driven checks of three functions: statusText, reasonFromLog and cleanedServerText. Each
// _data slot fills rows that its matching slot reads back by column name with QFETCH.
class TestStatusText : public QObject {
    Q_OBJECT
private slots:
    void wording_data();
    void wording();
    void logReasons_data();
    void logReasons();
    void serverText_data();
    void serverText();
};

void TestStatusText::wording_data()
{
    QTest::addColumn<PlaybackStatus>("status");
    QTest::addColumn<QString>("text");
    // Sets only state, reason and title. Every other field keeps its default, so the rows that
    // need buffering or attempt counts set those fields afterwards.
    const auto status = [](State state, const QString& reason = {}, const QString& title = {}) {
        PlaybackStatus value;
        value.state = state;
        value.reason = reason;
        value.title = title;
        return value;
    };
    // Buffering is a flag on a Playing status, not a state of its own. The expected "Buffering
    // (42%)" shows that the percent takes the place of the title "News" while it is set.
    PlaybackStatus buffering = status(State::Playing, {}, QStringLiteral("News"));
    buffering.buffering = true;
    buffering.bufferPercent = 42;
    // Reconnecting shows attempt and attempts as "(2 of 5)". Lost uses only attempts, as in "after
    // 5 reconnects", and then appends its reason.
    PlaybackStatus reconnecting = status(State::Reconnecting);
    reconnecting.attempt = 2;
    reconnecting.attempts = 5;
    PlaybackStatus lost = status(State::Lost, QStringLiteral("HTTP error 503 Service Unavailable"));
    lost.attempts = 5;

    QTest::newRow("ready") << status(State::Ready) << "Ready";
    QTest::newRow("connecting") << status(State::Connecting) << "Connecting...";
    QTest::newRow("playlist") << status(State::OpeningPlaylist) << "Opening playlist...";
    QTest::newRow("playing") << status(State::Playing) << "Playing";
    // A non-Latin title passes through unchanged after "Playing: ".
    QTest::newRow("playing, titled") << status(State::Playing, {}, QString::fromUtf8("뉴스 9")) << "Playing: 뉴스 9";
    QTest::newRow("buffering") << buffering << "Buffering (42%)";
    QTest::newRow("reconnecting") << reconnecting << "Reconnecting (2 of 5)...";
    QTest::newRow("stopped") << status(State::Stopped) << "Stopped";
    QTest::newRow("finished") << status(State::Finished) << "Finished";
    QTest::newRow("nothing") << status(State::NothingToPlay) << "This station has no stream address";
    // Failed puts its reason after a fixed "Cannot play: ". NothingToPlay, above, has a fixed
    // sentence with no reason.
    QTest::newRow("failed") << status(State::Failed, QStringLiteral("Connection refused"))
                            << "Cannot play: Connection refused";
    QTest::newRow("lost") << lost << "Stream lost after 5 reconnects: HTTP error 503 Service Unavailable";
}

void TestStatusText::wording()
{
    QFETCH(PlaybackStatus, status);
    QFETCH(QString, text);
    QCOMPARE(statusText(status), text);
}

void TestStatusText::logReasons_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    // Only the cause after "failed: " is kept. The layer tag, the address with its query and the
    // trailing newline are all dropped.
    QTest::newRow("tcp refused") << "ffmpeg"
                                 << "tcp: Connection to tcp://127.0.0.1:9?timeout=10000000 failed: Connection refused\n"
                                 << "Connection refused";
    // HTTP and HTTPS status lines are wrapped in a sentence about the server refusing, with the
    // status kept in parentheses.
    QTest::newRow("http status") << "ffmpeg"
                                 << "http: HTTP error 404 Not Found\n"
                                 << "The station's server refused (HTTP error 404 Not Found)";
    QTest::newRow("https status") << "ffmpeg"
                                  << "https: HTTP error 403 Forbidden\n"
                                  << "The station's server refused (HTTP error 403 Forbidden)";
    // Only the leading "tcp: " is dropped here, so the host name stays in the reason.
    QTest::newRow("resolver") << "ffmpeg"
                              << "tcp: Failed to resolve hostname x.example: Name or service not known\n"
                              << "Failed to resolve hostname x.example: Name or service not known";
    // Both the newline and the final period are removed.
    QTest::newRow("file layer, trailing period") << "file"
                                                 << "Cannot open file '/nope': No such file or directory.\n"
                                                 << "Cannot open file '/nope': No such file or directory";
    // The library's sentence follows a fixed lead-in, with its first letter lowered: "Peer"
    // becomes "peer".
    QTest::newRow("certificate") << "ffmpeg"
                                 << "tls: Peer certificate failed verification\n"
                                 << "The station's certificate is not valid: peer certificate failed verification";
    QTest::newRow("unsafe playlist entry") << "stream"
                                           << "Refusing to load potentially unsafe URL from a playlist.\n"
                                           << "The playlist names a location that is not on the network";
    // None of the numbers in this line reach the reason; the whole line maps to one fixed
    // sentence.
    QTest::newRow("hung up") << "ffmpeg"
                             << "http: Stream ends prematurely at 49152, should be 18446744073709551615\n"
                             << "The station hung up";
    QTest::newRow("protocol kept shut") << "ffmpeg"
                                        << "sdp: Protocol 'rtp' not on whitelist 'http,https,tcp,tls'!\n"
                                        << "The station asked for rtp, which this player does not open";
    // An empty result means no reason is taken from this line.
    QTest::newRow("upper layers say nothing new") << "cplayer"
                                                  << "Failed to open http://127.0.0.1:9/live.\n"
                                                  << "";
    QTest::newRow("demuxer says nothing new") << "demux"
                                              << "Failed to recognize file format.\n"
                                              << "";
}

void TestStatusText::logReasons()
{
    QFETCH(QString, prefix);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    QCOMPARE(reasonFromLog(prefix, line), reason);
}

void TestStatusText::serverText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QString::fromUtf8("오늘의 뉴스 - Artist") << QString::fromUtf8("오늘의 뉴스 - Artist");
    // CR and LF each become a space, so "\r\n" leaves two spaces between the words.
    QTest::newRow("line breaks") << "Song\r\nSecond line"
                                 << "Song  Second line";
    // The literal is split so that each hex escape ends where intended; otherwise "\x01b" would be
    // read as one escape. Each C0 or C1 control becomes a space, and the trailing one is not
    // trimmed away.
    QTest::newRow("C0 and C1") << QString::fromUtf8("a\x01"
                                                    "b\x7f"
                                                    "c\u0085d\u009b")
                               << "a b c d ";
    // Direction controls are removed outright rather than turned into spaces, so the text shows in
    // stored order.
    QTest::newRow("right-to-left override") << QString::fromUtf8("Song \u202egnp.exe\u202c") << "Song gnp.exe";
    QTest::newRow("isolates and embeddings")
        << QString::fromUtf8("\u2066a\u2067b\u2068c\u2069\u202ad\u202be") << "abcde";
    // Markup is neither escaped nor stripped.
    QTest::newRow("markup stays text") << "<img src=/dev/zero>"
                                       << "<img src=/dev/zero>";
    // 3000 characters are cut to maxServerText.
    QTest::newRow("too long") << QString(3000, u'x') << QString(maxServerText, u'x');
    // The emoji is a surrogate pair starting at index maxServerText - 1, so it straddles the
    // limit. The expected text drops the whole pair rather than keeping a lone high surrogate.
    QTest::newRow("cut between surrogates")
        << QString(maxServerText - 1, u'x') + QString::fromUtf8("🎵") << QString(maxServerText - 1, u'x');
}

void TestStatusText::serverText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(cleanedServerText(text), shown);
}

ORVANE_TEST_MAIN(TestStatusText)
#include "tst_statustext.moc"
