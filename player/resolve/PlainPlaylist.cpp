/*
 * Turns .pls bodies and non-HLS .m3u bodies into ASX-style entries, one reference each. textOf
 * drops a UTF-8 byte-order mark and outer whitespace, isPls spots the header, and entryUrl
 * resolves each line against the base and keeps network locations only. looksLikePlainPlaylist
 * sniffs a body, and parsePlainPlaylist builds the result under the size and entry caps.
 */
#include "player/resolve/PlainPlaylist.h"

namespace orvane {

namespace {

QByteArray textOf(const QByteArray& body)
{
    QByteArray text = body.startsWith("\xEF\xBB\xBF") ? body.sliced(3) : body;
    return text.trimmed();
}

bool isPls(const QByteArray& text)
{
    // Only the first ten characters are compared, ignoring case, so "[Playlist]" also matches and
    // shorter text never does.
    return text.first(qMin<qsizetype>(text.size(), 10)).toLower() == "[playlist]";
}

std::optional<QUrl> entryUrl(const QUrl& base, const QByteArray& text)
{
    const QUrl url = base.resolved(QUrl(QString::fromUtf8(text.trimmed()), QUrl::TolerantMode));
    // Relative lines resolve against base. A result with no host or a non-network scheme is
    // rejected, and the caller counts it as dropped.
    if (!url.isValid() || url.host().isEmpty() || !isNetworkScheme(url.scheme()))
        return std::nullopt;
    return url;
}

} // namespace

bool hasPlainPlaylistExtension(const QString& location)
{
    const QString path = QUrl(location.trimmed(), QUrl::TolerantMode).path();
    return path.endsWith(QLatin1String(".pls"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive);
}

bool looksLikePlainPlaylist(const QByteArray& body)
{
    // Only the first kAsxMaxBodySize bytes are sniffed, however long the body is.
    const QByteArray text = textOf(body.first(qMin<qsizetype>(body.size(), kAsxMaxBodySize)));
    if (isPls(text))
        return true;
    // An HLS tag anywhere rules the body out, even under an "#EXTM3U" header.
    if (text.contains("#EXT-X-"))
        return false;
    if (text.startsWith("#EXTM3U"))
        return true;
    // Otherwise the first line, taken from the first 2048 bytes, must read as one address: it
    // contains "://", has no '<' (so markup is not taken), and parses.
    const QByteArray first = text.first(qMin<qsizetype>(text.size(), 2048)).split('\n').value(0).trimmed();
    return first.contains("://") && !first.contains('<') && QUrl(QString::fromUtf8(first)).isValid();
}

AsxParseResult parsePlainPlaylist(const QByteArray& body, const QUrl& base)
{
    QByteArray text = textOf(body);
    // What lies past the cap is not read; the line it cuts is not an entry.
    if (body.size() > kAsxMaxBodySize)
        text = text.first(qMax<qsizetype>(0, text.lastIndexOf('\n', kAsxMaxBodySize)));
    const bool pls = isPls(text);
    AsxParseResult result;
    for (QByteArray line : text.split('\n')) {
        // Once the cap is reached, the remaining lines are not even looked at.
        if (result.entries.size() >= kAsxMaxEntries)
            break;
        line = line.trimmed();
        if (pls) {
            const qsizetype equals = line.indexOf('=');
            // In a .pls only keys beginning "file" (File1=...) are read. Title, Length and the
            // "[playlist]" line itself are skipped.
            if (equals < 0 || !line.first(equals).trimmed().toLower().startsWith("file"))
                continue;
            line = line.sliced(equals + 1);
        } else if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const auto url = entryUrl(base, line);
        if (!url) {
            ++result.dropped;
            continue;
        }
        const QString location = url->toString();
        // The reference is marked nested when it looks like ASX or ends in .pls or .m3u.
        const bool nested = looksLikeAsx({}, {}, location) || hasPlainPlaylistExtension(location);
        result.entries << AsxEntry{{AsxRef{*url, nested}}};
    }
    if (result.entries.isEmpty()) {
        // This says whether every line was dropped as non-network, or whether there were no lines
        // to read at all.
        result.error = result.dropped > 0 ? QStringLiteral("The playlist names a location that is not on the network")
                                          : QStringLiteral("Playlist has no entries");
    }
    return result;
}

} // namespace orvane
