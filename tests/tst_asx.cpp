// ASX playlists: detection, the tolerant parser with its safety rule and caps, and the resolver's walk
// (fallback order, nesting, limits) driven by a scripted network. Plain .pls and .m3u lists walk the same way.
#include "player/resolve/AsxPlaylist.h"
#include "player/resolve/PlainPlaylist.h"
#include "support/TestApp.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QtTest>

using namespace orvane;

namespace {

// Relative refs in the parse and plain rows resolve against this; its path ends in list.asx, so a
// query-only ref such as ?q=1 keeps that file and is marked as a playlist.
const QUrl kBase(QStringLiteral("http://h.example.invalid/d/list.asx"));
// Rows that begin a body with these sixteen bytes expect it taken as media, not as a playlist,
// even under the video/x-ms-asf type or at an .asx location.
const QByteArray kAsfHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);

// QFINDTESTDATA looks the file up beside the test sources; a missing one ends the whole run
// through qFatal, rather than letting a row compare against an empty body.
QByteArray fixture(const QString& name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("fixtures/asx/") + name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Entries joined by " ; ", an entry's refs by " , ", a playlist ref marked with "+".
QString describe(const AsxParseResult& result)
{
    QStringList entries;
    for (const AsxEntry& entry : result.entries) {
        QStringList refs;
        for (const AsxRef& ref : entry.refs)
            refs << (ref.playlist ? QStringLiteral("+") : QString()) + ref.url.toString(QUrl::FullyEncoded);
        entries << refs.join(QStringLiteral(" , "));
    }
    return entries.join(QStringLiteral(" ; "));
}

// Windows editors save "Unicode" text this way.
QByteArray utf16le(const QString& text)
{
    // Two BOM bytes come first, then two bytes per UTF-16 unit: "<asx>" becomes 2 + 10 = 12 bytes.
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

QByteArray asx(const QByteArray& inner)
{
    // The builders paste their argument without escaping, so rows can put a bare &, quotes or
    // entity text straight into the markup the parser sees.
    return "<asx version=\"3.0\">" + inner + "</asx>";
}

QByteArray entry(const QByteArray& href)
{
    return "<entry><ref href=\"" + href + "\"/></entry>";
}

QByteArray entryRef(const QByteArray& href)
{
    return "<entryref href=\"" + href + "\"/>";
}

// A scripted network: playlist bodies by location, the media that play; everything else fails.
struct Network {
    // Location to (body, content type); walk looks a playlist up by its exact string, so a nested
    // ref must resolve to the same text that the row served.
    QHash<QString, QPair<QByteArray, QString>> bodies;
    // Media locations that succeed; every other media candidate is reported back through failed().
    QSet<QString> playing;

    void serve(const QString& url, const QByteArray& body, const QString& type = QStringLiteral("video/x-ms-asf"))
    {
        bodies.insert(url, {body, type});
    }

    // Drives a resolver to its end the way the engine does; the trace names each step and its outcome.
    QString walk(AsxResolver& resolver, const QString& top, QString* error) const
    {
        QStringList trace;
        // A bare URL makes the top playlist itself the first candidate, so every trace begins with
        // its fetch.
        resolver.start(QUrl(top));
        // The bound keeps a resolver that never answers None from hanging the test; the longest
        // rows here take about a hundred steps.
        for (int step = 0; step < 10000; ++step) {
            const AsxResolver::Candidate c = resolver.next();
            if (c.kind == AsxResolver::Kind::None)
                break;
            // location() is the string that keys both bodies and playing, and it is the text the
            // trace shows.
            const QString at = c.location();
            if (c.kind == AsxResolver::Kind::Playlist) {
                const auto it = bodies.constFind(at);
                if (it == bodies.constEnd()) {
                    trace << QStringLiteral("fetch %1 404").arg(at);
                    // The resolver records this text as lastError and moves to the next fallback.
                    resolver.failed(QStringLiteral("HTTP 404"));
                } else {
                    trace << QStringLiteral("fetch %1").arg(at);
                    // The body and its type go back to the resolver, which decides what they are:
                    // the "nested asf media" row shows that a fetched body can come back as a
                    // media candidate at the same location.
                    resolver.feed(it->first, it->second);
                }
            } else if (playing.contains(at)) {
                trace << QStringLiteral("play %1").arg(at);
            } else {
                trace << QStringLiteral("play %1 failed").arg(at);
                resolver.failed(QStringLiteral("Cannot open %1").arg(at));
            }
        }
        // No expected trace contains "not done", so every row also asserts that the resolver
        // reports done() once it answers None.
        if (!resolver.done())
            trace << QStringLiteral("not done");
        *error = resolver.lastError();
        return trace.join(QStringLiteral("; "));
    }
};

} // namespace

class TestAsx : public QObject {
    Q_OBJECT
private slots:
    void detect_data();
    void detect();
    void parse_data();
    void parse();
    void caps();
    void plain_data();
    void plain();
    void walk_data();
    void walk();
    void deepNestingStopsAtTheLimit();
    void candidateLimit();
    void alreadyFetchedTop();
};

void TestAsx::detect_data()
{
    // head is the first bytes read from the location, type its Content-Type header, which may be
    // empty.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("asx");

    const QString page = QStringLiteral("http://h.example.invalid/live");
    // With no body and no type, only the location's path decides, case-insensitively and ignoring
    // the query.
    QTest::newRow("extension") << QByteArray() << QString() << "http://h.example.invalid/a/list.asx" << true;
    QTest::newRow("extension upper, query")
        << QByteArray() << QString() << "HTTP://h.example.invalid/LIST.ASX?ch=1&x=y" << true;
    QTest::newRow("wax") << QByteArray() << QString() << "http://h.example.invalid/radio.wax" << true;
    QTest::newRow("asx only in query") << QByteArray() << QString() << "http://h.example.invalid/get.php?f=a.asx"
                                       << false;
    // A body opening with the asx tag is enough, whatever the type or location says.
    QTest::newRow("script answering asx") << QByteArray("<asx version=\"3.0\">") << "text/html"
                                          << "http://h.example.invalid/get.php?f=a.asx" << true;
    QTest::newRow("body upper, text/plain") << QByteArray("<ASX VERSION=\"3.0\">") << "text/plain" << page << true;
    // A UTF-8 BOM and any whitespace before the tag are skipped.
    QTest::newRow("body after BOM, space")
        << QByteArray("\xEF\xBB\xBF \r\n\t<Asx version=3.0>") << "application/octet-stream" << page << true;
    QTest::newRow("body after declaration, comment")
        << QByteArray("<?xml version=\"1.0\"?>\n<!-- x -->\n<asx>") << QString() << page << true;
    QTest::newRow("body utf-16") << utf16le(QStringLiteral("<asx>")) << QString() << page << true;
    QTest::newRow("body is the bare tag") << QByteArray("<asx") << QString() << page << true;
    QTest::newRow("reference form") << QByteArray("[Reference]\r\nRef1=http://h/x\r\n") << "video/x-ms-asf" << page
                                    << true;
    QTest::newRow("asf type, xml body") << QByteArray("<asx>") << "video/x-ms-asf" << page << true;
    QTest::newRow("asf type with charset, xml body")
        << QByteArray("  <?xml version=\"1.0\"?><ASX>") << "Video/X-MS-ASF; charset=utf-8" << page << true;
    // The asf type alone does not make a playlist: the body's opening bytes decide.
    QTest::newRow("asf type, asf media") << kAsfHeader + QByteArray(200, '\0') << "video/x-ms-asf" << page << false;
    QTest::newRow("asf media at an .asx location") << kAsfHeader << "video/x-ms-asf"
                                                   << "http://h.example.invalid/live.asx" << false;
    // With the asf type but nothing read yet, the answer is no, while the metafile type
    // audio/x-ms-wax on its own is enough.
    QTest::newRow("asf type, nothing read") << QByteArray() << "video/x-ms-asf" << page << false;
    QTest::newRow("metafile type") << QByteArray() << "audio/x-ms-wax" << page << true;
    // The tag must be the first thing in the body after a BOM, whitespace, an XML declaration or
    // comments; a doctype, plain text or a longer tag name such as asxml does not count.
    QTest::newRow("html") << QByteArray("<!DOCTYPE html><html><body><asx>") << "text/html" << page << false;
    QTest::newRow("text before the tag") << QByteArray("hello <asx>") << "text/plain" << page << false;
    QTest::newRow("longer tag name") << QByteArray("<asxml>") << "text/xml" << page << false;
    QTest::newRow("mp3") << QByteArray("ID3\x03\0\0\0\0\0\0\xFF\xFB", 12) << "audio/mpeg" << page << false;
    QTest::newRow("m3u") << QByteArray("#EXTM3U\nhttp://h/x\n") << "audio/x-mpegurl"
                         << "http://h/x.m3u" << false;
}

void TestAsx::detect()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, type);
    QFETCH(QString, location);
    QFETCH(bool, asx);
    QCOMPARE(looksLikeAsx(head, type, location), asx);
}

void TestAsx::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("entries");
    // error is empty when the parse succeeds; entries uses describe's format.
    QTest::addColumn<QString>("error");

    QTest::newRow("lower case") << asx(entry("http://a.example.invalid/live")) << "http://a.example.invalid/live"
                                << "";
    QTest::newRow("upper case") << QByteArray("<ASX VERSION=\"3.0\"><ENTRY><REF HREF=\"MMS://A.example.invalid/Live\"/>"
                                              "</ENTRY></ASX>")
                                << "mms://a.example.invalid/Live"
                                << "";
    QTest::newRow("mixed case") << QByteArray("<Asx><Entry><Ref Href='http://a.example.invalid/x'></Entry></Asx>")
                                << "http://a.example.invalid/x"
                                << "";
    QTest::newRow("entries and refs in order")
        << asx("<entry><ref href=\"mms://a/1\"/><ref href=\"http://b/2\"/></entry>"
               "<entry><ref href=\"rtsp://c/3\"/></entry><entry><ref href=\"https://d/4\"/></entry>")
        << "mms://a/1 , http://b/2 ; rtsp://c/3 ; https://d/4"
        << "";
    // Against kBase, x.asf becomes /d/x.asf, /root/y starts at the host root,
    // //other.example.invalid/z keeps the http scheme, and ?q=1 keeps list.asx, which makes that
    // ref a playlist.
    QTest::newRow("relative refs")
        << asx(entry("x.asf") + entry("/root/y") + entry("//other.example.invalid/z") + entry("?q=1"))
        << "http://h.example.invalid/d/x.asf ; http://h.example.invalid/root/y ; http://other.example.invalid/z ; "
           "+http://h.example.invalid/d/list.asx?q=1"
        << "";
    // A bare & that starts no entity is kept as a literal character.
    QTest::newRow("bare & in href") << asx(entry("http://a/b.asp?x=1&y=2&z")) << "http://a/b.asp?x=1&y=2&z"
                                    << "";
    // &amp; gives &, &#50; gives 2, &#x41; gives A, and &quot; gives a double quote, which the URL
    // then encodes as %22.
    QTest::newRow("predefined and numeric entities")
        << asx(entry("http://a/b?x=1&amp;y=&#50;&amp;z=&#x41;&quot;")) << "http://a/b?x=1&y=2&z=A%22"
        << "";
    // Left as written, the first "#" then starts the fragment, where the URL encodes any further one.
    QTest::newRow("unknown entity verbatim") << asx(entry("http://a/b?x=&nbsp;&lol;&#0;&#xD800;&#99999999999;"))
                                             << "http://a/b?x=&nbsp;&lol;&#0;&%23xD800;&%2399999999999;"
                                             << "";
    QTest::newRow("unquoted values") << QByteArray("<asx><entry><ref href=http://a/b?x=1&y=2><ref HREF=mms://c/d/>")
                                     << "http://a/b?x=1&y=2 , mms://c/d/"
                                     << "";
    // A new entry tag closes the open one, so end tags can be missing.
    QTest::newRow("missing end tags") << QByteArray(
                                             "<asx><entry><ref href=\"http://a/1\"><entry><ref href=\"http://a/2\">")
                                      << "http://a/1 ; http://a/2"
                                      << "";
    QTest::newRow("unclosed quote")
        << QByteArray("<asx><entry><ref href=\"http://a/1>\n<ref href=\"http://a/2\"/></entry></asx>")
        << "http://a/1 , http://a/2"
        << "";
    // Spaces around = and around the value are allowed; the value is trimmed, and an inner space
    // is encoded as %20.
    QTest::newRow("space around href") << asx("<entry><ref href = \"  http://a/b c \n\"/></entry>") << "http://a/b%20c"
                                       << "";
    // Refs inside comments and CDATA sections are not read.
    QTest::newRow("comment and cdata skipped")
        << asx("<!-- <entry><ref href=\"http://hidden/1\"/></entry> --><![CDATA[<entry><ref href=\"http://hidden/2\"/>"
               "</entry>]]>" +
               entry("http://a/1"))
        << "http://a/1"
        << "";
    // Only ref hrefs give locations; moreinfo, banner and logo hrefs are skipped.
    QTest::newRow("other hrefs ignored")
        << asx("<moreinfo href=\"http://info/\"/><entry><banner href=\"http://b/x.gif\"/><logo href=\"http://l/\"/>"
               "<ref href=\"http://a/1\"/></entry>")
        << "http://a/1"
        << "";
    // repeat is ignored, so its entry appears once, not three times.
    QTest::newRow("repeat plays once") << asx("<repeat count=\"3\">" + entry("http://a/1") + "</repeat>")
                                       << "http://a/1"
                                       << "";
    // Refs outside any entry gather into one entry of their own, listed before the entry that
    // follows them.
    QTest::newRow("ref outside entry") << asx("<ref href=\"http://a/1\"/><ref href=\"http://a/2\"/>" +
                                              entry("http://a/3"))
                                       << "http://a/1 , http://a/2 ; http://a/3"
                                       << "";
    // An entryref is a playlist whatever its path (even a .php script), and so is a ref whose path
    // ends in .asx in any case, query aside.
    QTest::newRow("entryref and ref to asx")
        << asx(entryRef("more.asx") + entry("http://a/deeper.ASX?x=1") + entryRef("http://a/script.php?id=2"))
        << "+http://h.example.invalid/d/more.asx ; +http://a/deeper.ASX?x=1 ; +http://a/script.php?id=2"
        << "";
    // A UTF-8 BOM, blank lines and an XML declaration may come before the asx tag.
    QTest::newRow("BOM, space, declaration")
        << "\xEF\xBB\xBF\r\n  <?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + asx(entry("http://a/1")) << "http://a/1"
        << "";
    // A UTF-16LE body is decoded by its BOM; percent escapes already in the href stay as they are
    // written.
    QTest::newRow("utf-16le with BOM") << utf16le(QStringLiteral("<ASX><ENTRY><REF HREF=\"http://a/%ED%95%9C\"/>"))
                                       << "http://a/%ED%95%9C"
                                       << "";
    // Non-ASCII characters are encoded as their UTF-8 bytes: three Hangul syllables become nine
    // escapes.
    QTest::newRow("hangul in href") << asx(entry("http://a/라디오")) << "http://a/%EB%9D%BC%EB%94%94%EC%98%A4"
                                    << "";
    // Bytes that are not valid UTF-8 are kept and escaped one by one rather than being replaced:
    // \xB6\xF3 gives %B6%F3.
    QTest::newRow("legacy code page in href") << asx(entry("http://a/\xB6\xF3")) << "http://a/%B6%F3"
                                              << "";
    // The [Reference] form gives one entry whose refs keep the file's order.
    QTest::newRow("reference form") << fixture(QStringLiteral("reference.asx"))
                                    << "mmsh://wm.example.invalid/live?MSWMExt=.asf , mms://wm2.example.invalid/live"
                                    << "";
    // Three entries from one file: the first holds three refs, including a relative one resolved
    // against kBase, and the last is a playlist ref.
    QTest::newRow("sloppy upper-case file")
        << fixture(QStringLiteral("sloppy-upper.asx"))
        << "mms://media.example.invalid/Live , http://media.example.invalid:8080/live?ch=1&q=hi , "
           "http://h.example.invalid/d/live.asp?id=7&fmt=asf ; rtsp://media.example.invalid/backup/?k=AbC123/x ; "
           "+http://h.example.invalid/d/more.asx?list=2"
        << "";
    // The DTD is never read: its entities stay as written, "&ext;" becomes a relative network location.
    QTest::newRow("billion laughs") << fixture(QStringLiteral("billion-laughs.asx"))
                                    << "http://h.example.invalid/&lol9; , http://h.example.invalid/d/&ext;"
                                    << "";

    // Once every unsafe ref is dropped, nothing is left, which is a different error from a list
    // without entries.
    QTest::newRow("unsafe refs dropped") << fixture(QStringLiteral("unsafe.asx")) << ""
                                         << "Playlist has no network locations";
    // file: and data: refs are dropped in any case, HTTP is lower-cased, and a rooted path
    // resolves against kBase's host, so /etc/passwd becomes an http location, not a local file.
    QTest::newRow("unsafe beside a safe one")
        << asx("<entry><ref href=\"file:///etc/passwd\"/><ref href=\"Data:text/plain,x\"/>"
               "<ref href=\"HTTP://A/ok\"/><ref href=\"/etc/passwd\"/></entry>")
        << "http://a/ok , http://h.example.invalid/etc/passwd"
        << "";
    // Empty, HTML, binary and m3u bodies all get the same "Not a playlist" error and no entries.
    QTest::newRow("empty") << QByteArray() << ""
                           << "Not a playlist";
    QTest::newRow("html") << QByteArray("<!DOCTYPE html>\n<html><head><title>404</title></head><body><asx><entry>"
                                        "<ref href=\"http://a/1\"/></entry></asx></body></html>")
                          << ""
                          << "Not a playlist";
    QTest::newRow("garbage") << QByteArray("\x00\x01\xFF<<<>>>&&&\"'", 13) << ""
                             << "Not a playlist";
    QTest::newRow("m3u") << QByteArray("#EXTM3U\nhttp://a/1\n") << ""
                         << "Not a playlist";
    // A list with no entry at all gives "no entries"; entries whose refs lack an href or have an
    // empty one give "no network locations".
    QTest::newRow("no entries") << asx("<title>x</title>") << ""
                                << "Playlist has no entries";
    QTest::newRow("entry without refs") << asx("<entry><title>x</title></entry><entry><ref/><ref href=\"\"/></entry>")
                                        << ""
                                        << "Playlist has no network locations";
}

void TestAsx::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, entries);
    QFETCH(QString, error);
    // Both columns are compared, so a row that expects an error also asserts that no entry
    // survives.
    const AsxParseResult result = parseAsx(body, kBase);
    QCOMPARE(describe(result), entries);
    QCOMPARE(result.error, error);
}

void TestAsx::caps()
{
    const QByteArray one = entry("http://a/1");
    QByteArray huge = "<asx>";
    // Just over 10 MiB fails as a whole with "Playlist too large", rather than being read in part.
    while (huge.size() < 10 * 1024 * 1024)
        huge += one;
    QCOMPARE(parseAsx(huge, kBase).error, QStringLiteral("Playlist too large"));

    QByteArray many = "<asx>";
    for (int i = 0; i < 5000; ++i)
        many += entry("http://a/" + QByteArray::number(i));
    // The size is checked first, so that the entry cap, not the size cap, is what this part tests.
    QVERIFY(many.size() <= kAsxMaxBodySize);
    const AsxParseResult entries = parseAsx(many, kBase);
    QCOMPARE(entries.entries.size(), kAsxMaxEntries);
    QCOMPARE(entries.entries.last().refs.first().url, QUrl(QStringLiteral("http://a/999")));

    QByteArray refs = "<asx><entry>";
    for (int i = 0; i < 1500; ++i)
        refs += "<ref href=\"http://a/" + QByteArray::number(i) + "\"/>";
    const AsxParseResult oneEntry = parseAsx(refs, kBase);
    QCOMPARE(oneEntry.entries.size(), 1);
    QCOMPARE(oneEntry.entries.first().refs.size(), kAsxMaxRefs);
    // dropped counts the refs cut by the cap: 1500 written minus kAsxMaxRefs kept.
    QCOMPARE(oneEntry.dropped, 500);
}

void TestAsx::plain_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QString>("entries"); // as in parse, else the first and last of the count in "N: first .. last"
    QTest::addColumn<QString>("error");

    // Key names match in any case, spaces around = are trimmed, and Title, Length and
    // NumberOfEntries give no locations; rel/2.mp3 resolves against kBase.
    QTest::newRow("pls") << QByteArray("[playlist]\nNumberOfEntries=2\nFile1=http://a/1\nTitle1=One\n"
                                       "file2 = rel/2.mp3\nLength1=-1\n")
                         << true << "http://a/1 ; http://h.example.invalid/d/rel/2.mp3"
                         << "";
    // The BOM, CRLF line ends, #EXTINF and blank lines are skipped; lines naming .pls or .asx
    // become playlist refs.
    QTest::newRow("m3u with nested playlists")
        << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Live\r\nhttp://a/1\r\n\r\nhttp://a/more.pls\nhttp://a/x.asx\n")
        << true << "http://a/1 ; +http://a/more.pls ; +http://a/x.asx"
        << "";
    QTest::newRow("bare list of addresses") << QByteArray("http://a/1\nmms://a/2\n") << true << "http://a/1 ; mms://a/2"
                                            << "";
    // file: and rtp: lines are dropped; a rooted path becomes an http location on kBase's host.
    QTest::newRow("local and other schemes dropped")
        << QByteArray("#EXTM3U\nfile:///etc/passwd\n/etc/passwd\nrtp://1.2.3.4:5004\nhttp://a/ok\n") << true
        << "http://h.example.invalid/etc/passwd ; http://a/ok"
        << "";
    // When nothing is left, the plain list's error text differs from the ASX one.
    QTest::newRow("only a local file") << QByteArray("#EXTM3U\nfile:///etc/passwd\n") << true << ""
                                       << "The playlist names a location that is not on the network";
    // An #EXT-X- tag makes the body not a plain list, so plain() stops after the detection check.
    QTest::newRow("HLS is not a plain list") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\nseg.ts\n") << false << ""
                                             << "";
    QTest::newRow("web page") << QByteArray("<html>http://a/1</html>") << false << ""
                              << "";
    QByteArray many = "[playlist]\n";
    for (int i = 1; i <= 5000; ++i)
        many += "File" + QByteArray::number(i) + "=http://a/" + QByteArray::number(i) + "\n";
    // Only the first 1000 of 5000 entries are kept, with no error.
    QTest::newRow("5,000 entries: the first 1,000") << many << true << "1000: http://a/1 .. http://a/1000"
                                                    << "";
    QByteArray huge = "#EXTM3U\n";
    // The body grows until it passes three times kAsxMaxBodySize; unlike an oversized ASX body, it
    // is read up to the cap and yields its first 1000 entries with no error.
    for (int i = 1; huge.size() < 3 * kAsxMaxBodySize; ++i)
        huge += "#EXTINF:-1,Entry\nhttp://a/" + QByteArray::number(i) + "\n";
    QTest::newRow("3 MiB: read up to the cap") << huge << true << "1000: http://a/1 .. http://a/1000"
                                               << "";
}

void TestAsx::plain()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, plain);
    QFETCH(QString, entries);
    QFETCH(QString, error);
    QCOMPARE(looksLikePlainPlaylist(body), plain);
    if (!plain)
        return;
    const AsxParseResult result = parsePlainPlaylist(body, kBase);
    // Long results are summarised as count, first and last, matching the "N: first .. last" rows.
    if (result.entries.size() > 10) {
        QCOMPARE(QStringLiteral("%1: %2 .. %3")
                     .arg(result.entries.size())
                     .arg(result.entries.first().refs.first().url.toString(),
                          result.entries.last().refs.first().url.toString()),
                 entries);
    } else {
        QCOMPARE(describe(result), entries);
    }
    QCOMPARE(result.error, error);
}

void TestAsx::walk_data()
{
    // Every playlist takes three strings in a row: the location, the body and the content type.
    QTest::addColumn<QByteArrayList>("playlists"); // location, body, content type: three per playlist
    QTest::addColumn<QStringList>("playing");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("error");

    const QByteArray top("http://h/top.asx");
    QTest::newRow("first ref plays") << QByteArrayList{top, asx(entry("mms://m/1")), "video/x-ms-asf"}
                                     << QStringList{"mms://m/1"} << "fetch http://h/top.asx; play mms://m/1"
                                     << "";
    // a3 plays, and then next() moves to the second entry rather than a3's siblings; lastError
    // still holds b1's failure after c1 plays, because a success does not clear it.
    QTest::newRow("falls back along refs, then entries")
        << QByteArrayList{top,
                          asx("<entry><ref href=\"mms://m/a1\"/><ref href=\"mms://m/a2\"/><ref href=\"http://m/a3\"/>"
                              "</entry>" +
                              entry("mms://m/b1") + entry("mms://m/c1")),
                          "text/plain"}
        << QStringList{"http://m/a3", "mms://m/c1"}
        << "fetch http://h/top.asx; play mms://m/a1 failed; play mms://m/a2 failed; play http://m/a3; "
           "play mms://m/b1 failed; play mms://m/c1"
        << "Cannot open mms://m/b1";
    // An empty content type still lets the body be parsed as ASX.
    QTest::newRow("nothing plays") << QByteArrayList{top, asx(entry("mms://m/1") + entry("rtsp://m/2")), ""}
                                   << QStringList{}
                                   << "fetch http://h/top.asx; play mms://m/1 failed; play rtsp://m/2 failed"
                                   << "Cannot open rtsp://m/2";
    // No playlist is served, so the top fetch fails and nothing is left to try.
    QTest::newRow("top playlist missing") << QByteArrayList{} << QStringList{} << "fetch http://h/top.asx 404"
                                          << "HTTP 404";
    // The top is fetched, but its body parses as no playlist, and the walk ends without any media.
    QTest::newRow("top is html") << QByteArrayList{top, "<html><body>Not here</body></html>", "text/html"}
                                 << QStringList{} << "fetch http://h/top.asx"
                                 << "Not a playlist";
    QTest::newRow("top only unsafe refs")
        << QByteArrayList{top, asx(entry("file:///etc/passwd") + entryRef("file:///x.asx")), "video/x-ms-asf"}
        << QStringList{} << "fetch http://h/top.asx"
        << "Playlist has no network locations";
    QTest::newRow("entryref expands in place")
        << QByteArrayList{top,
                          asx(entry("mms://m/1") + entryRef("sub/n.asx") + entry("mms://m/3")),
                          "",
                          "http://h/sub/n.asx",
                          asx(entry("x.asf")),
                          "video/x-ms-asf"}
        << QStringList{"http://h/sub/x.asf", "mms://m/3"}
        << "fetch http://h/top.asx; play mms://m/1 failed; fetch http://h/sub/n.asx; play http://h/sub/x.asf; "
           "play mms://m/3"
        << "Cannot open mms://m/1";
    // A nested playlist that cannot be fetched is skipped, and the next entry is tried.
    QTest::newRow("missing entryref skipped")
        << QByteArrayList{top, asx(entryRef("gone.asx") + entry("mms://m/2")), ""} << QStringList{"mms://m/2"}
        << "fetch http://h/top.asx; fetch http://h/gone.asx 404; play mms://m/2"
        << "HTTP 404";
    // A nested playlist is one ref of its entry: when all of its media fail, the walk tries the
    // same entry's next ref.
    QTest::newRow("nested playlist that fails falls back to the next ref")
        << QByteArrayList{top,
                          asx("<entry><ref href=\"http://h/sub.asx\"/><ref href=\"mms://m/direct\"/></entry>"),
                          "",
                          "http://h/sub.asx",
                          asx(entry("mms://m/s1") + entry("mms://m/s2")),
                          ""}
        << QStringList{"mms://m/direct"}
        << "fetch http://h/top.asx; fetch http://h/sub.asx; play mms://m/s1 failed; play mms://m/s2 failed; "
           "play mms://m/direct"
        << "Cannot open mms://m/s2";
    QTest::newRow("nested playlist that plays ends its entry")
        << QByteArrayList{top,
                          asx("<entry><ref href=\"http://h/sub.asx\"/><ref href=\"mms://m/direct\"/></entry>" +
                              entry("mms://m/next")),
                          "",
                          "http://h/sub.asx",
                          asx(entry("mms://m/s1")),
                          ""}
        << QStringList{"mms://m/s1", "mms://m/next"}
        << "fetch http://h/top.asx; fetch http://h/sub.asx; play mms://m/s1; play mms://m/next"
        << "";
    QTest::newRow("nested html is no playlist")
        << QByteArrayList{top,
                          asx(entryRef("n.asx") + entry("mms://m/2")),
                          "",
                          "http://h/n.asx",
                          "<html></html>",
                          "text/html"}
        << QStringList{"mms://m/2"} << "fetch http://h/top.asx; fetch http://h/n.asx; play mms://m/2"
        << "Not a playlist";
    // The fetched body is media, so the same location comes back as a media candidate and plays.
    QTest::newRow("nested asf media is played itself")
        << QByteArrayList{top, asx(entry("http://h/live.asx")), "", "http://h/live.asx", kAsfHeader, "video/x-ms-asf"}
        << QStringList{"http://h/live.asx"} << "fetch http://h/top.asx; fetch http://h/live.asx; play http://h/live.asx"
        << "";
    // Unsafe refs are dropped from nested playlists too.
    QTest::newRow("nested unsafe refs dropped")
        << QByteArrayList{top,
                          asx(entryRef("n.asx")),
                          "",
                          "http://h/n.asx",
                          asx("<entry><ref href=\"file:///etc/passwd\"/><ref href=\"mms://m/ok\"/></entry>"),
                          ""}
        << QStringList{"mms://m/ok"} << "fetch http://h/top.asx; fetch http://h/n.asx; play mms://m/ok"
        << "";
    // The same location is fetched again at every level; only the depth limit ends the walk, with
    // its own error.
    QTest::newRow("self reference is bounded")
        << QByteArrayList{top, asx(entryRef("top.asx") + entryRef("top.asx")), ""} << QStringList{} <<
        [] {
            // Two entryrefs per level, five levels: a full binary tree of fetches, the sixth level skipped.
            QStringList trace;
            // 1 + 2 + 4 + 8 + 16 = 31 fetches over five levels.
            for (int i = 0; i < 31; ++i)
                trace << QStringLiteral("fetch http://h/top.asx");
            return trace.join(QStringLiteral("; "));
        }()
        << "Playlist nested too deeply";
    // Plain lists walk the same way: the pls's failing first entry falls through to its second,
    // which names an m3u that is fetched and played.
    QTest::newRow("pls naming an m3u, first entry failing")
        << QByteArrayList{top,
                          "[playlist]\nFile1=http://m/dead\nFile2=http://h/more.m3u\n",
                          "audio/x-scpls",
                          "http://h/more.m3u",
                          "#EXTM3U\nhttp://m/live\n",
                          "audio/x-mpegurl"}
        << QStringList{"http://m/live"}
        << "fetch http://h/top.asx; play http://m/dead failed; fetch http://h/more.m3u; play http://m/live"
        << "Cannot open http://m/dead";
    // 11 MiB of spaces before the tag fail the size check, so nothing after the fetch is tried.
    QTest::newRow("too large") << QByteArrayList{top, QByteArray(11 * 1024 * 1024, ' ') + "<asx>", ""} << QStringList{}
                               << "fetch http://h/top.asx"
                               << "Playlist too large";
}

void TestAsx::walk()
{
    QFETCH(QByteArrayList, playlists);
    QFETCH(QStringList, playing);
    QFETCH(QString, trace);
    QFETCH(QString, error);
    Network network;
    // Steps in threes; i + 2 < size leaves out an incomplete trailing triple.
    for (qsizetype i = 0; i + 2 < playlists.size(); i += 3)
        network.serve(QString::fromUtf8(playlists[i]), playlists[i + 1], QString::fromUtf8(playlists[i + 2]));
    network.playing = QSet<QString>(playing.cbegin(), playing.cend());
    AsxResolver resolver;
    QString lastError;
    QCOMPARE(network.walk(resolver, QStringLiteral("http://h/top.asx"), &lastError), trace);
    QCOMPARE(lastError, error);
    // Asking again after the end still gives None.
    QCOMPARE(resolver.next().kind, AsxResolver::Kind::None);
}

// 50 playlists, each an entryref to the next and the last one holding media: only five levels are fetched.
void TestAsx::deepNestingStopsAtTheLimit()
{
    Network network;
    for (int i = 0; i < 50; ++i) {
        const QByteArray next = "http://h/" + QByteArray::number(i + 1) + ".asx";
        network.serve(QStringLiteral("http://h/%1.asx").arg(i), asx(entryRef(next)));
    }
    // 0.asx to 49.asx each point to the next one, and 50.asx holds the only media.
    network.serve(QStringLiteral("http://h/50.asx"), asx(entry("mms://m/bottom")));
    network.playing = {QStringLiteral("mms://m/bottom")};

    AsxResolver resolver;
    QString error;
    const QString trace = network.walk(resolver, QStringLiteral("http://h/0.asx"), &error);
    // Five fetches, 0 to 4, under the default limits: the entryref in 4.asx would start a sixth
    // level.
    QCOMPARE(trace, QStringLiteral("fetch http://h/0.asx; fetch http://h/1.asx; fetch http://h/2.asx; "
                                   "fetch http://h/3.asx; fetch http://h/4.asx"));
    QCOMPARE(error, QStringLiteral("Playlist nested too deeply"));

    // Within the limit the bottom plays.
    AsxResolver::Limits deep;
    // Playlists 0 to 50 make 51 levels, the least depth that reaches the media.
    deep.maxDepth = 51;
    AsxResolver deepResolver(deep);
    QVERIFY(network.walk(deepResolver, QStringLiteral("http://h/0.asx"), &error).endsWith("play mms://m/bottom"));
}

void TestAsx::candidateLimit()
{
    QByteArray body = "<asx>";
    for (int i = 0; i < 1000; ++i)
        body += entry("mms://m/" + QByteArray::number(i));
    Network network;
    network.serve(QStringLiteral("http://h/top.asx"), body);
    AsxResolver resolver;
    QString error;
    const QString trace = network.walk(resolver, QStringLiteral("http://h/top.asx"), &error);
    QCOMPARE(trace.count(QStringLiteral("play ")), 99);
    QVERIFY(trace.endsWith(QStringLiteral("play mms://m/98 failed")));
    QCOMPARE(error, QStringLiteral("Playlist has too many locations to try"));
}

// The engine fetched the top body itself: the first candidate is already media; failed() before any next()
// and feed() out of turn change nothing.
void TestAsx::alreadyFetchedTop()
{
    AsxResolver resolver;
    // Before start(), failed() and feed() are ignored, and the resolver reports done() with
    // nothing to hand out.
    resolver.failed(QStringLiteral("ignored"));
    resolver.feed(asx(entry("mms://m/x")), QString());
    QCOMPARE(resolver.next().kind, AsxResolver::Kind::None);
    QVERIFY(resolver.done());

    // Given the top body, the resolver hands out no fetch for it; its first candidate is the first
    // media ref, at depth 1.
    resolver.start(kBase, fixture(QStringLiteral("sloppy-upper.asx")), QStringLiteral("text/plain"));
    QVERIFY(!resolver.done());
    AsxResolver::Candidate c = resolver.next();
    QCOMPARE(c.kind, AsxResolver::Kind::Media);
    QCOMPARE(c.location(), QStringLiteral("mms://media.example.invalid/Live"));
    QCOMPARE(c.depth, 1);
    // A feed() while a media candidate is out is ignored; failed() then moves on to the next ref
    // of the same entry.
    resolver.feed(asx(entry("mms://m/x")), QString());
    resolver.failed(QStringLiteral("Protocol not found"));
    c = resolver.next();
    QCOMPARE(c.location(), QStringLiteral("http://media.example.invalid:8080/live?ch=1&q=hi"));
    // current() is the candidate that next() handed out last.
    QCOMPARE(resolver.current().url, c.url);
    QCOMPARE(resolver.lastError(), QStringLiteral("Protocol not found"));
}

ORVANE_TEST_MAIN(TestAsx)
#include "tst_asx.moc"
