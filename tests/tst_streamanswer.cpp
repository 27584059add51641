// Broadcasters' answers: where the stream address is in each shape they send, what counts as naming none, the
// server's own word when it refuses, and the header table by host.
#include "player/resolve/StationHeaders.h"
#include "player/resolve/StreamAnswer.h"
#include "support/TestApp.h"

#include <QtTest>

using namespace orvane;

// Table-driven checks of readStreamAnswer, refusalMessage, stationHeaders and isKnownEndpoint.
class TestStreamAnswer : public QObject {
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void refusal_data();
    void refusal();
    void headers_data();
    void headers();
};

void TestStreamAnswer::address_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("address");
    // Whether the body counts as text rather than media. It is compared only when no stream is
    // named.
    QTest::addColumn<bool>("text");

    // Two channel items: the first item's service_url is expected, with its query characters kept
    // as they are.
    const QByteArray kbs =
        R"({"channel_item":[{"service_url":"https://1fm.gscdn.kbs.co.kr/1fm_192_2.m3u8?Expires=1&Signature=a~b"},
        {"service_url":"https://vr.gscdn.kbs.co.kr/v.m3u8"}],"channel_code":"24"})";
    QTest::newRow("KBS: first channel item")
        << kbs << "https://1fm.gscdn.kbs.co.kr/1fm_192_2.m3u8?Expires=1&Signature=a~b" << true;
    // A one-line plain-text answer has its trailing CR LF stripped.
    QTest::newRow("MBC radio: plain text, line end")
        << QByteArray("https://minimw.imbc.com/dmfm/_definst_/mfm.stream/playlist.m3u8?_lsu_sa_=x\r\n")
        << "https://minimw.imbc.com/dmfm/_definst_/mfm.stream/playlist.m3u8?_lsu_sa_=x" << true;
    QTest::newRow("MBC TV") << QByteArray(
                                   R"({"MediaInfo":{"MediaURL":"https://tv.imbc.com/a/playlist.m3u8?t=1","Ch":0}})")
                            << "https://tv.imbc.com/a/playlist.m3u8?t=1" << true;
    QTest::newRow("onair source")
        << QByteArray(R"({"onair":{"source":{"mediasource":{"mediaurl":"http://s.example/l.aac"}}}})")
        << "http://s.example/l.aac" << true;
    // The UTF-8 byte order mark and the surrounding spaces are trimmed away.
    QTest::newRow("UTF-8 mark, spaces") << QByteArray("\xEF\xBB\xBF  http://s.example/live.m3u8 \n")
                                        << "http://s.example/live.m3u8" << true;
    // For JSON of an unknown shape, nested arrays and objects are searched. The .html string is
    // passed over, and the first address whose path ends in m3u8, in any letter case, is taken
    // with its query.
    QTest::newRow("other JSON: first HLS address")
        << QByteArray(R"({"a":"http://s.example/page.html","b":[1,{"c":"https://s.example/x/index.M3U8?k=1"}]})")
        << "https://s.example/x/index.M3U8?k=1" << true;
    QTest::newRow("escaped JSON") << QByteArray(
                                         R"({"MediaInfo":{"MediaURL":"https:\/\/s.example\/a.m3u8?x=1\u0026y=2"}})")
                                  << "https://s.example/a.m3u8?x=1&y=2" << true;
    // The reader says what the answer names; whether it may be opened is the resolver's to decide.
    QTest::newRow("local file named") << QByteArray("file:///etc/passwd") << "file:///etc/passwd" << true;
    QTest::newRow("local file at a known place")
        << QByteArray(R"({"MediaInfo":{"MediaURL":"file:///etc/passwd"}})") << "file:///etc/passwd" << true;

    // The answer is readable text but names no address.
    QTest::newRow("JSON without address") << QByteArray(R"({"channel_item":[],"message":"off air"})") << "" << true;
    // Outside the known keys, only HLS addresses count, so an mp3 address is not taken.
    QTest::newRow("non-HLS string elsewhere") << QByteArray(R"({"x":"http://s.example/a.mp3"})") << "" << true;
    // Two lines name no single address, so neither one is chosen.
    QTest::newRow("two lines") << QByteArray("http://a.example/1.m3u8\nhttp://b.example/2.m3u8") << "" << true;
    QTest::newRow("words") << QByteArray("Service temporarily unavailable") << "" << true;
    QTest::newRow("relative") << QByteArray("/live/playlist.m3u8") << "" << true;
    // Malformed JSON yields no address even though it contains one, yet it still counts as text.
    QTest::newRow("broken JSON") << QByteArray(R"({"MediaInfo":{"MediaURL":"http://s.example/a.m3u8")") << "" << true;
    // The length is given explicitly because the bytes include NULs, where a plain C string would
    // end early. Such media bytes are not text.
    QTest::newRow("media bytes") << QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00\xff\xfb", 12) << "" << false;
    QTest::newRow("empty") << QByteArray() << "" << false;
    // The body exceeds kAnswerMaxBytes by the address's length. It yields nothing and is not
    // treated as text, even though trimming would leave a valid address.
    QTest::newRow("over the cap") << QByteArray("http://s.example/a.m3u8") + QByteArray(kAnswerMaxBytes, ' ') << ""
                                  << false;
    // Nesting 5000 levels deep leaves the address unread while the body still counts as text.
    QTest::newRow("deep JSON") << QByteArray(5000, '[') + QByteArray("\"http://s.example/a.m3u8\"") +
                                      QByteArray(5000, ']')
                               << "" << true;
}

void TestStreamAnswer::address()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, address);
    QFETCH(bool, text);
    const StreamAnswer answer = readStreamAnswer(body);
    QCOMPARE(answer.address, address);
    // Rows that name an address carry text = true, but that value is never checked for them.
    if (!answer.namesStream())
        QCOMPARE(answer.text, text);
}

void TestStreamAnswer::refusal_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");

    // The "message" value is returned as-is, non-ASCII characters included.
    QTest::newRow("JSON message") << QByteArray(R"({"code":"403","message":"해외에서는 이용할 수 없습니다."})")
                                  << "application/json" << QString::fromUtf8("해외에서는 이용할 수 없습니다.");
    // The "msg" key is read too. The inner newline and runs of spaces collapse to single spaces,
    // and the ends are trimmed.
    QTest::newRow("JSON msg") << QByteArray(R"({"msg":"  geo\n blocked "})") << "application/json"
                              << "geo blocked";
    QTest::newRow("one line") << QByteArray("Forbidden region\n") << "text/plain"
                              << "Forbidden region";
    // An HTML body gives no message, however short.
    QTest::newRow("web page") << QByteArray("<html><body>403</body></html>") << "text/html"
                              << "";
    // Markup is rejected even when it is served as plain text.
    QTest::newRow("markup as text") << QByteArray("<error>no</error>") << "text/plain"
                                    << "";
    QTest::newRow("long") << QByteArray(300, 'x') << "text/plain"
                          << "";
    QTest::newRow("several lines") << QByteArray("a\nb") << "text/plain"
                                   << "";
    // One escape byte rejects the whole body rather than being cleaned out.
    QTest::newRow("control bytes") << QByteArray("bad\x1b[2Jterm") << "text/plain"
                                   << "";
}

void TestStreamAnswer::refusal()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, type);
    QFETCH(QString, message);
    QCOMPARE(refusalMessage(body, type), message);
}

void TestStreamAnswer::headers_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QByteArray>("referer");
    QTest::addColumn<bool>("browser");
    // browser: whether the user agent starts with "Mozilla/5.0". endpoint: what isKnownEndpoint
    // returns.
    QTest::addColumn<bool>("endpoint");

    QTest::newRow("MBC TV") << "https://mediaapi.imbc.com/Player/OnAirURLUtil?ch=0&type=PC"
                            << QByteArray("https://onair.imbc.com/") << false << true;
    // The host matches regardless of letter case and with the trailing dot of a fully qualified
    // name.
    QTest::newRow("KBS, host case") << "https://CFPWWWAPI.kbs.co.kr./api/v1/landing/live/channel_code/24"
                                    << QByteArray("https://onair.kbs.co.kr") << false << true;
    // A known endpoint can still need no referer and no browser user agent.
    QTest::newRow("SBS: no headers") << "https://apis.sbs.co.kr/play-api/1.0/livestream/powerpc/powerfm" << QByteArray()
                                     << false << true;
    QTest::newRow("MBN") << "https://www.mbn.co.kr/player/mbnStreamAuth_new_live.mbn?vod_url=https://x/p.m3u8"
                         << QByteArray("https://www.mbn.co.kr") << true << true;
    // Only the host is matched; a known name in the query does not count.
    QTest::newRow("only the host counts")
        << "https://evil.example/?h=mediaapi.imbc.com" << QByteArray() << false << false;
    // The whole host must match, so a known name followed by another domain is not taken.
    QTest::newRow("a look-alike suffix") << "https://mediaapi.imbc.com.evil.example/x" << QByteArray() << false
                                         << false;
}

void TestStreamAnswer::headers()
{
    QFETCH(QString, location);
    QFETCH(QByteArray, referer);
    QFETCH(bool, browser);
    QFETCH(bool, endpoint);
    const StationHeaders headers = stationHeaders(location);
    QCOMPARE(headers.referer, referer);
    QCOMPARE(headers.userAgent.startsWith("Mozilla/5.0"), browser);
    QCOMPARE(isKnownEndpoint(location), endpoint);
}

ORVANE_TEST_MAIN(TestStreamAnswer)
#include "tst_streamanswer.moc"
