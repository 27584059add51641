/*
 * Turns a fetched HLS playlist into a kind, its variants and an error, picks the variant that
 * suits a window, and writes a one-variant master as a base64 data: location. parseHlsPlaylist
 * walks the lines once. Each EXT-X-STREAM-INF opens a pending variant that the next URI line
 * completes, and each EXT-X-MEDIA audio line yields a rendition and marks its group ID. After the
 * walk, each variant learns whether its AUDIO group has a URI of its own, and the renditions are
 * appended behind the variants. chooseHlsVariant returns an index into that list, which
 * singleVariantLocation can then wrap.
 */
#include "player/resolve/HlsPlaylist.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace orvane {

namespace {

// Attribute lists are NAME=value pairs, separated by commas outside quotes (RFC 8216, 4.2).
QHash<QByteArray, QByteArray> attributes(const QByteArray& list)
{
    QHash<QByteArray, QByteArray> result;
    qsizetype i = 0;
    while (i < list.size()) {
        // Each pass reads one NAME=value pair. For example,
        // BANDWIDTH=1280000,CODECS="avc1.4d401f,mp4a.40.2" gives two pairs: the comma inside the
        // quotes is passed over because the comma search starts past the closing quote.
        const qsizetype equals = list.indexOf('=', i);
        if (equals < 0)
            break;
        const QByteArray name = list.sliced(i, equals - i).trimmed().toUpper();
        qsizetype end = equals + 1;
        QByteArray value;
        if (end < list.size() && list.at(end) == '"') {
            const qsizetype close = list.indexOf('"', end + 1);
            // An unclosed quote ends the parse, and the pairs read before it are kept.
            if (close < 0)
                break;
            value = list.sliced(end + 1, close - end - 1);
            end = close + 1;
        }
        const qsizetype comma = list.indexOf(',', end);
        if (value.isEmpty())
            value = list.sliced(end, (comma < 0 ? list.size() : comma) - end).trimmed();
        // A repeated name keeps its last value. Names are upper-cased, and values stay as written.
        result.insert(name, value);
        i = comma < 0 ? list.size() : comma + 1;
    }
    return result;
}

bool namesVideoCodec(const QByteArray& codecs)
{
    static const QList<QByteArray> video = {"avc", "hvc", "hev", "vp0", "vp8", "vp9", "av01", "mp4v", "dvh", "dva"};
    for (QByteArray codec : codecs.split(',')) {
        codec = codec.trimmed().toLower();
        for (const QByteArray& prefix : video) {
            // Matched by prefix with case ignored: "avc1.4d401f" names video, and "mp4a.40.2" does
            // not.
            if (codec.startsWith(prefix))
                return true;
        }
    }
    return false;
}

QSize resolutionOf(const QByteArray& text)
{
    const QList<QByteArray> parts = text.toLower().split('x');
    bool wide = false;
    bool high = false;
    const QSize size(parts.value(0).toInt(&wide), parts.value(1).toInt(&high));
    // For example, "1280X720" gives 1280x720, while "1280x720x2" or "0x720" give an invalid size.
    return parts.size() == 2 && wide && high && !size.isEmpty() ? size : QSize();
}

QUrl withoutFragment(QUrl url)
{
    url.setFragment(QString());
    // Normalizing path segments makes "a/x/../b.m3u8" and "a/b.m3u8" compare equal.
    return url.adjusted(QUrl::NormalizePathSegments);
}

std::optional<QUrl> variantUrl(const QUrl& base, const QByteArray& text)
{
    const QUrl url = base.resolved(QUrl(QString::fromUtf8(text.trimmed()), QUrl::TolerantMode));
    const QString scheme = url.scheme().toLower();
    // Relative URIs resolve against base. Only results with a host and an http or https scheme are
    // kept.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

} // namespace

bool isHlsLocation(const QString& location)
{
    const QUrl url(location, QUrl::TolerantMode);
    // path() leaves out the query, so "live.m3u8?token=1" counts.
    return url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

HlsPlaylist parseHlsPlaylist(const QByteArray& body, const QUrl& base, bool truncated)
{
    HlsPlaylist playlist;
    QByteArray text = body.startsWith("\xEF\xBB\xBF") ? body.sliced(3) : body;
    text = text.trimmed();
    if (!text.startsWith("#EXTM3U"))
        return playlist;
    playlist.kind = HlsPlaylist::Kind::Media;

    QList<HlsVariant> renditions;
    QSet<QByteArray> groupsWithUri;
    QList<QByteArray> variantGroups;
    std::optional<HlsVariant> pending; // a STREAM-INF waiting for its URI line
    QByteArray pendingGroup;
    int streams = 0;
    bool segments = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Dropping the pending variant matters when the overlong line is its URI, because a later
        // URI line cannot then be taken for it.
        if (line.size() > kHlsMaxLineLength) {
            pending.reset();
            continue;
        }
        if (line.startsWith("#EXTINF") || line.startsWith("#EXT-X-TARGETDURATION")) {
            segments = true;
        } else if (line.startsWith("#EXT-X-STREAM-INF:")) {
            playlist.kind = HlsPlaylist::Kind::Master;
            // Past the cap, the playlist is refused outright and its variants are cleared, rather
            // than being read in part.
            if (++streams > kHlsMaxVariants) {
                playlist.variants.clear();
                playlist.error = QStringLiteral("The HLS playlist names too many variants");
                return playlist;
            }
            // 18 is the length of "#EXT-X-STREAM-INF:".
            const auto attrs = attributes(line.sliced(18));
            HlsVariant variant;
            variant.bandwidth = attrs.value("BANDWIDTH").toLongLong();
            variant.resolution = resolutionOf(attrs.value("RESOLUTION"));
            const QByteArray codecs = attrs.value("CODECS");
            // Sound only takes all three: a CODECS list, no video codec in it, and no RESOLUTION.
            // A variant without CODECS counts as having a picture.
            variant.audioOnly = !codecs.isEmpty() && !namesVideoCodec(codecs) && !variant.resolution.isValid();
            pending = variant;
            pendingGroup = attrs.value("AUDIO");
        } else if (line.startsWith("#EXT-X-MEDIA:")) {
            const auto attrs = attributes(line.sliced(13));
            const QByteArray uri = attrs.value("URI");
            // TYPE is compared as written, so only an upper-case AUDIO value counts.
            if (attrs.value("TYPE") != "AUDIO" || uri.isEmpty())
                continue;
            // The group is marked even when the rendition is not kept, whether past the cap or
            // with a refused URI, so its variants still know their sound is separate.
            groupsWithUri.insert(attrs.value("GROUP-ID"));
            if (renditions.size() >= kHlsMaxVariants)
                continue;
            if (const auto url = variantUrl(base, uri))
                renditions << HlsVariant{*url, 0, QSize(), true, false};
        } else if (!line.startsWith('#') && pending) {
            if (const auto url = variantUrl(base, line)) {
                pending->url = *url;
                playlist.variants << *pending;
                variantGroups << pendingGroup;
            }
            pending.reset();
        }
    }
    // A media playlist says so at its head; a long head that says nothing is not read further.
    if (playlist.kind == HlsPlaylist::Kind::Media && truncated && !segments)
        playlist.error = QStringLiteral("The HLS playlist is too large");
    if (playlist.kind != HlsPlaylist::Kind::Master)
        return playlist;
    // A cut-short master may have lost variants, so none are offered.
    if (truncated) {
        playlist.variants.clear();
        playlist.error = QStringLiteral("The HLS playlist is too large");
        return playlist;
    }
    for (qsizetype i = 0; i < playlist.variants.size(); ++i)
        playlist.variants[i].separateAudio = groupsWithUri.contains(variantGroups.at(i));
    playlist.variants += renditions;
    if (namesAddress(playlist, base))
        playlist.error = QStringLiteral("The HLS playlist names itself");
    else if (playlist.variants.isEmpty())
        playlist.error = QStringLiteral("The HLS playlist names no stream on the network");
    return playlist;
}

bool namesAddress(const HlsPlaylist& playlist, const QUrl& address)
{
    const QUrl wanted = withoutFragment(address);
    return std::any_of(playlist.variants.cbegin(), playlist.variants.cend(),
                       [&](const HlsVariant& variant) { return withoutFragment(variant.url) == wanted; });
}

int chooseHlsVariant(const QList<HlsVariant>& variants, QSize window)
{
    QList<int> sound;
    QList<int> picture;
    QList<int> sized;
    for (int i = 0; i < variants.size(); ++i) {
        (variants.at(i).audioOnly ? sound : picture) << i;
        if (!variants.at(i).audioOnly && variants.at(i).resolution.isValid())
            sized << i;
    }
    const auto cheaper = [&](int a, int b) { return variants.at(a).bandwidth < variants.at(b).bandwidth; };
    if (window.isEmpty()) {
        // Sound costs little: of the sound-only variants the best, else the cheapest with a picture.
        if (!sound.isEmpty())
            return *std::max_element(sound.cbegin(), sound.cend(), cheaper);
        return picture.isEmpty() ? -1 : *std::min_element(picture.cbegin(), picture.cend(), cheaper);
    }
    if (picture.isEmpty())
        return sound.isEmpty() ? -1 : *std::max_element(sound.cbegin(), sound.cend(), cheaper);
    if (sized.isEmpty())
        return *std::min_element(picture.cbegin(), picture.cend(), cheaper);
    const auto smaller = [&](int a, int b) {
        const QSize sa = variants.at(a).resolution;
        const QSize sb = variants.at(b).resolution;
        const qint64 areaA = qint64(sa.width()) * sa.height();
        const qint64 areaB = qint64(sb.width()) * sb.height();
        return areaA != areaB ? areaA < areaB : cheaper(a, b);
    };
    QList<int> filling;
    for (int i : sized) {
        const QSize size = variants.at(i).resolution;
        const QSize fitted = size.scaled(window, Qt::KeepAspectRatio);
        // A variant fills the window when it is at least its size fitted inside the window. For
        // example, in a 1280x720 window, 640x360 fits to 1280x720 and does not fill, while
        // 1280x720 and 1920x1080 both do. The smaller area, 1280x720, is then chosen.
        if (size.width() >= fitted.width() && size.height() >= fitted.height())
            filling << i;
    }
    if (!filling.isEmpty())
        return *std::min_element(filling.cbegin(), filling.cend(), smaller);
    // When no variant fills the window, the largest area is chosen, with bandwidth breaking ties.
    return *std::max_element(sized.cbegin(), sized.cend(), smaller);
}

QString singleVariantLocation(const HlsVariant& variant)
{
    QByteArray master =
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(qMax<qint64>(1, variant.bandwidth));
    if (variant.resolution.isValid())
        master += ",RESOLUTION=" + QByteArray::number(variant.resolution.width()) + 'x' +
                  QByteArray::number(variant.resolution.height());
    // toEncoded gives the percent-encoded address. Base64 output is plain ASCII, hence fromLatin1.
    master += '\n' + variant.url.toEncoded() + '\n';
    return QLatin1String(kSingleVariantScheme) + QLatin1String("application/vnd.apple.mpegurl;base64,") +
           QString::fromLatin1(master.toBase64());
}

} // namespace orvane
