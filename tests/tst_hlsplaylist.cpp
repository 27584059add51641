// HLS playlists: what makes a master, which of its variants are kept, the bounds, and the variant chosen for the
// picture's window.
#include "player/resolve/HlsPlaylist.h"
#include "support/TestApp.h"

#include <QtTest>

using namespace orvane;

namespace {

const QUrl base(QStringLiteral("https://tv.example/live/master.m3u8?token=1"));

// One variant as two lines, the tag with its attributes and then the address, each ended by "\n",
// which a row may turn into "\r\n".
QByteArray streamInf(const QByteArray& attributes, const QByteArray& uri)
{
    return "#EXT-X-STREAM-INF:" + attributes + "\n" + uri + "\n";
}

// Three variants with sound in each, as broadcasters send them.
const QByteArray tv = "#EXTM3U\n#EXT-X-VERSION:3\n" +
                      streamInf(R"(BANDWIDTH=2700000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2")", "720.m3u8") +
                      streamInf(R"(BANDWIDTH=400000,RESOLUTION=320x180,CODECS="avc1.42c00d,mp4a.40.2")", "180.m3u8") +
                      streamInf(R"(BANDWIDTH=900000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2")", "360.m3u8");

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name.
class TestHlsPlaylist : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void attributes();
    void choice_data();
    void choice();
    void singleVariantMaster();
};

void TestHlsPlaylist::read_data()
{
    QTest::addColumn<QByteArray>("body");
    // Whether the body was cut short before its end; a cut master is refused, while a cut media
    // playlist is not.
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<int>("kind"); // HlsPlaylist::Kind
    QTest::addColumn<QStringList>("variants");
    QTest::addColumn<QString>("error");

    // Kinds go into the int column as ints, because the column is declared int and read() compares
    // them as ints.
    const int notHls = int(HlsPlaylist::Kind::NotHls);
    const int media = int(HlsPlaylist::Kind::Media);
    const int master = int(HlsPlaylist::Kind::Master);
    // Segment tags and no EXT-X-STREAM-INF: a media playlist, which lists no variants.
    const QByteArray segments = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg-1.ts\n";

    QTest::newRow("media playlist") << segments << false << media << QStringList() << "";
    // Once segment tags have been read, a cut tail changes nothing: still Media, with no error.
    QTest::newRow("media playlist, cut short")
        << segments + QByteArray(40000, '#') << true << media << QStringList() << "";
    // Nothing after the header says which kind it is before the cut, so the result is still Media
    // but carries the size error.
    QTest::newRow("long head saying nothing, cut short")
        << "#EXTM3U\n" + QByteArray(40000, '#') << true << media << QStringList() << "The HLS playlist is too large";
    // Without #EXTM3U the body is not HLS, and that alone is no error.
    QTest::newRow("web page") << QByteArray("<!DOCTYPE html><html></html>") << false << notHls << QStringList() << "";
    // The byte order mark before #EXTM3U is accepted and each "\r" is stripped, so the address
    // resolves without a trailing carriage return.
    QTest::newRow("mark and CRLF") << "\xEF\xBB\xBF#EXTM3U\r\n" +
                                          streamInf("BANDWIDTH=1", "a.m3u8").replace('\n', "\r\n")
                                   << false << master << QStringList{"https://tv.example/live/a.m3u8"} << "";
    // Order is kept; "../v/" climbs out of /live/, "/b.m3u8" starts at the root, and an absolute
    // http address stays http under an https base.
    QTest::newRow("three variants, relative and absolute")
        << "#EXTM3U\n" + streamInf("BANDWIDTH=1", "../v/a.m3u8?x=1") + streamInf("BANDWIDTH=2", "/b.m3u8") +
               streamInf("BANDWIDTH=3", "http://cdn.example/c.m3u8")
        << false << master
        << QStringList{"https://tv.example/v/a.m3u8?x=1", "https://tv.example/b.m3u8", "http://cdn.example/c.m3u8"}
        << "";
    // Only the variant whose address resolves to http or https is kept; file: and rtp: are dropped
    // without an error.
    QTest::newRow("local and other schemes left out")
        << "#EXTM3U\n" + streamInf("BANDWIDTH=1", "file:///etc/passwd") + streamInf("BANDWIDTH=2", "rtp://1.2.3.4:5") +
               streamInf("BANDWIDTH=3", "ok.m3u8")
        << false << master << QStringList{"https://tv.example/live/ok.m3u8"} << "";
    // When every variant is dropped the list is empty and an error is given.
    QTest::newRow("nothing on the network")
        << "#EXTM3U\n" + streamInf("BANDWIDTH=1", "file:///etc/passwd") << false << master << QStringList()
        << "The HLS playlist names no stream on the network";
    // The second address is the base plus a fragment and still counts as the playlist itself; the
    // variants are listed all the same, beside the error.
    QTest::newRow("names itself") << "#EXTM3U\n" + streamInf("BANDWIDTH=1", "a.m3u8") +
                                         streamInf("BANDWIDTH=2", "master.m3u8?token=1#x")
                                  << false << master
                                  << QStringList{"https://tv.example/live/a.m3u8",
                                                 "https://tv.example/live/master.m3u8?token=1#x"}
                                  << "The HLS playlist names itself";
    QByteArray many = "#EXTM3U\n";
    // The loop runs from 0 to kHlsMaxVariants inclusive, one variant over the limit, and the whole
    // list is refused rather than cut down.
    for (int i = 0; i <= kHlsMaxVariants; ++i)
        many += streamInf("BANDWIDTH=1", "v" + QByteArray::number(i) + ".m3u8");
    QTest::newRow("too many variants") << many << false << master << QStringList()
                                       << "The HLS playlist names too many variants";
    // The same three variants read fine in choice(); only the truncated flag turns them into an
    // error with no variants.
    QTest::newRow("master cut short") << tv << true << master << QStringList() << "The HLS playlist is too large";
    QTest::newRow("overlong line skipped with its variant")
        << "#EXTM3U\n" + streamInf("BANDWIDTH=" + QByteArray(kHlsMaxLineLength, '1'), "long.m3u8") +
               streamInf("BANDWIDTH=2", "short.m3u8")
        << false << master << QStringList{"https://tv.example/live/short.m3u8"} << "";
    // The audio rendition's address follows the video variants, and the subtitle rendition is not
    // listed at all.
    QTest::newRow("audio renditions after the variants")
        << "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Main\",URI=\"audio/main.m3u8\"\n"
           "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Subs\",URI=\"subs.m3u8\"\n" +
               streamInf(R"(BANDWIDTH=500000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2",AUDIO="aac")",
                         "video.m3u8")
        << false << master
        << QStringList{"https://tv.example/live/video.m3u8", "https://tv.example/live/audio/main.m3u8"} << "";
}

void TestHlsPlaylist::read()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, truncated);
    QFETCH(int, kind);
    QFETCH(QStringList, variants);
    QFETCH(QString, error);

    // The truncated flag from the row is passed on; the other tests rely on the default.
    const HlsPlaylist playlist = parseHlsPlaylist(body, base, truncated);
    QCOMPARE(int(playlist.kind), kind);
    QCOMPARE(playlist.error, error);
    QStringList urls;
    // Addresses are compared as strings, in the parser's order.
    for (const HlsVariant& variant : playlist.variants)
        urls << variant.url.toString();
    QCOMPARE(urls, variants);
}

// What each variant is said to be: bandwidth, picture size, sound only, sound of its own.
void TestHlsPlaylist::attributes()
{
    const QByteArray body =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x,y\",DEFAULT=YES,URI=\"aud.m3u8\"\n" +
        streamInf(R"(CODECS="avc1.42c00d,mp4a.40.2",BANDWIDTH=400000,RESOLUTION=320x180,AUDIO="a")", "v.m3u8") +
        streamInf(R"(BANDWIDTH=64000,CODECS="mp4a.40.5")", "radio.m3u8") +
        streamInf(R"(BANDWIDTH=800000,RESOLUTION=0x0,CODECS="hvc1.1.6.L93.B0")", "hevc.m3u8");
    const HlsPlaylist playlist = parseHlsPlaylist(body, base);
    // Three EXT-X-STREAM-INF entries and the audio rendition, which comes last at index 3.
    QCOMPARE(playlist.variants.size(), 4);
    const HlsVariant& video = playlist.variants.at(0);
    QCOMPARE(video.bandwidth, 400000);
    QCOMPARE(video.resolution, QSize(320, 180));
    QVERIFY(!video.audioOnly);
    // It names the audio group "a", so its sound comes from the rendition.
    QVERIFY(video.separateAudio);
    // The only codec is mp4a, so this variant is sound alone.
    QVERIFY(playlist.variants.at(1).audioOnly);
    QVERIFY(!playlist.variants.at(1).separateAudio);
    // RESOLUTION=0x0 is read as no size at all, since Qt counts QSize(0, 0) as valid.
    QVERIFY(!playlist.variants.at(2).resolution.isValid());
    // hvc1 is a picture codec, so the variant is not sound-only even without a size.
    QVERIFY(!playlist.variants.at(2).audioOnly);
    QVERIFY(playlist.variants.at(3).audioOnly);
}

void TestHlsPlaylist::choice_data()
{
    QTest::addColumn<QByteArray>("body");
    // Expected choices take the smallest variant that covers the picture fitted into the window,
    // and the largest when none does: 330x186 fits a 16:9 picture of 330x185.6, wider than 320, so
    // 640x360 is chosen; 1920x1080 leaves only 1280x720.
    QTest::addColumn<QSize>("window"); // device pixels; empty: no picture shown
    QTest::addColumn<QString>("chosen");

    const QByteArray radio = "#EXTM3U\n" + streamInf(R"(BANDWIDTH=2700000,RESOLUTION=1280x720)", "720.m3u8") +
                             streamInf(R"(BANDWIDTH=64000,CODECS="mp4a.40.5")", "64k.m3u8") +
                             streamInf(R"(BANDWIDTH=128000,CODECS="mp4a.40.2")", "128k.m3u8");
    const QByteArray unknown = "#EXTM3U\n" + streamInf("BANDWIDTH=900000", "900k.m3u8") +
                               streamInf("BANDWIDTH=300000", "300k.m3u8") +
                               streamInf("BANDWIDTH=2000000,RESOLUTION=640x360", "360.m3u8");
    const QByteArray rendition = "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",URI=\"aud.m3u8\"\n" +
                                 streamInf(R"(BANDWIDTH=400000,RESOLUTION=320x180,AUDIO="a")", "180.m3u8");

    QTest::newRow("default window 249x198: 320x180, not 1280x720") << tv << QSize(249, 198) << "180.m3u8";
    QTest::newRow("exactly 320x180") << tv << QSize(320, 180) << "180.m3u8";
    QTest::newRow("a little larger: the next up") << tv << QSize(330, 186) << "360.m3u8";
    QTest::newRow("tall window: fitted by width") << tv << QSize(600, 2000) << "360.m3u8";
    QTest::newRow("twice device pixels of the default") << tv << QSize(498, 396) << "360.m3u8";
    QTest::newRow("full HD: the largest") << tv << QSize(1920, 1080) << "720.m3u8";
    // Without a window the lowest bandwidth wins, 400000 here.
    QTest::newRow("no picture: cheapest") << tv << QSize() << "180.m3u8";
    // Without a window a sound-only variant is preferred, the higher bandwidth first: 128000 over
    // 64000.
    QTest::newRow("no picture: best sound-only") << radio << QSize() << "128k.m3u8";
    // With a window, a picture is chosen even at 2700000 over sound at 64000.
    QTest::newRow("window: picture over sound-only") << radio << QSize(249, 198) << "720.m3u8";
    // A variant with a known size is chosen even though it costs 2000000, over the two without a
    // size.
    QTest::newRow("known resolution first") << unknown << QSize(249, 198) << "360.m3u8";
    QTest::newRow("no picture: a rendition is sound") << rendition << QSize() << "aud.m3u8";
    QTest::newRow("window: the variant, not the rendition") << rendition << QSize(249, 198) << "180.m3u8";
}

void TestHlsPlaylist::choice()
{
    QFETCH(QByteArray, body);
    QFETCH(QSize, window);
    QFETCH(QString, chosen);

    const HlsPlaylist playlist = parseHlsPlaylist(body, base);
    const int index = chooseHlsVariant(playlist.variants, window);
    // A negative index means nothing was chosen.
    QVERIFY(index >= 0);
    // Only the file name is compared, since every address shares the base directory.
    QCOMPARE(playlist.variants.at(index).url.fileName(), chosen);
}

// The master handed to libmpv for one variant reads back as that variant alone, its address kept byte for byte (a
// query with a token, an encoded space).
void TestHlsPlaylist::singleVariantMaster()
{
    // A percent-encoded space and a percent-encoded slash in the query, both of which must stay
    // encoded.
    const QByteArray body = "#EXTM3U\n" + streamInf("BANDWIDTH=900000,RESOLUTION=640x360", "360%20hd.m3u8?t=a%2Fb&x=1");
    // value(0) yields a default variant if nothing was read, so a failure shows in the comparisons
    // below and does not crash.
    const HlsVariant variant = parseHlsPlaylist(body, base).variants.value(0);
    const QString location = singleVariantLocation(variant);
    const QString prefix = QLatin1String(kSingleVariantScheme) + QLatin1String("application/vnd.apple.mpegurl;base64,");
    QVERIFY(location.startsWith(prefix));
    // The payload after the prefix is base64; it is decoded and read again against the same base.
    const HlsPlaylist read = parseHlsPlaylist(QByteArray::fromBase64(location.mid(prefix.size()).toLatin1()), base);
    QCOMPARE(read.kind, HlsPlaylist::Kind::Master);
    QCOMPARE(read.variants.size(), 1);
    // toEncoded() compares bytes, so a %2F decoded to "/" or a %20 to a space would fail here.
    QCOMPARE(read.variants.at(0).url.toEncoded(), QByteArray("https://tv.example/live/360%20hd.m3u8?t=a%2Fb&x=1"));
    QCOMPARE(read.variants.at(0).resolution, QSize(640, 360));
    QCOMPARE(read.variants.at(0).bandwidth, 900000);
}

ORVANE_TEST_MAIN(TestHlsPlaylist)
#include "tst_hlsplaylist.moc"
