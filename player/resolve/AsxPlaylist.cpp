/*
 * Turns a fetched ASX body, in its XML form or its "[Reference]" text form, into entries of
 * network refs, and judges from bytes, content type and path whether a body is ASX or media.
 * parseAsx refuses oversized bodies, converts the rest to UTF-8 text and hands it to
 * parseReference or parseXml. Both push what they find through a ResultBuilder. The builder keeps
 * one open entry at a time, resolves each ref against the base and drops any that is no network
 * location. It caps entries and refs, and on finish() reports an error when nothing was kept.
 */
#include "player/resolve/AsxPlaylist.h"

#include "player/resolve/AsxScanner.h"

#include <QStringDecoder>

namespace orvane {

using namespace asx;

namespace {

// Attribute bytes as text. Bytes that are no UTF-8 (a playlist saved in a legacy code page) are kept as their
// percent-encoding, which is what the server expects to get back.
QString hrefText(const QByteArray& bytes)
{
    // A stateless decoder lets hasError() speak for this call alone. For example, the Latin-1
    // bytes "caf\xE9" are no valid UTF-8, so the loop below rebuilds them as "caf%E9".
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        text.clear();
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            // ASCII bytes stay characters; every byte of 0x80 and above becomes "%" with two
            // upper-case hex digits.
            text += b < 0x80 ? QString(QChar(b)) : QString::asprintf("%%%02X", b);
        }
    }
    // XML's attribute normalisation: literal line breaks and tabs are spaces.
    for (QChar& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text.trimmed();
}

bool hasAsxExtension(const QString& path)
{
    // The match is on the end of the path, so "x.asx?id=1" counts only because the caller passes
    // the path without its query.
    for (const char* ext : {".asx", ".wax", ".wvx"}) {
        if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The absolute network location a ref names, or an invalid URL when it names none.
QUrl networkUrl(const QString& href, const QUrl& base)
{
    if (href.isEmpty())
        return {};
    // Tolerant mode lets hand-written hrefs with stray characters still parse rather than be
    // dropped.
    const QUrl ref(href, QUrl::TolerantMode);
    if (!ref.isValid())
        return {};
    const QUrl url = ref.isRelative() ? base.resolved(ref) : ref;
    if (!url.isValid() || !isNetworkScheme(url.scheme()) || url.host().isEmpty())
        return {};
    return url;
}

// Collects entries while a playlist is scanned. At most one entry is open, and refs are accepted
// only while one is.
class ResultBuilder {
public:
    explicit ResultBuilder(const QUrl& base)
        : m_base(base)
    {
    }

    bool full() const { return m_result.entries.size() >= kAsxMaxEntries; }
    bool entryOpen() const { return m_open; }

    void openEntry()
    {
        closeEntry();
        // Once the entry cap is reached, no entry opens, so later refs fail acceptsRefs() and are
        // counted as dropped.
        m_open = !full();
    }

    void closeEntry()
    {
        // An entry whose refs were all dropped is discarded rather than kept empty.
        if (m_open && !m_entry.refs.isEmpty())
            m_result.entries.append(m_entry);
        m_entry = {};
        m_open = false;
    }

    void addRef(const QString& href, bool forcePlaylist)
    {
        // A ref that arrives with no entry open, or past the ref cap, gets an invalid URL here and
        // so lands in the dropped count.
        const QUrl url = acceptsRefs() ? networkUrl(href, m_base) : QUrl();
        if (!url.isValid()) {
            ++m_result.dropped;
            return;
        }
        // m_refs is never reset by closeEntry(), so kAsxMaxRefs caps refs across the whole
        // playlist, not per entry.
        ++m_refs;
        m_entry.refs.append(AsxRef{url, forcePlaylist || hasAsxExtension(url.path())});
    }

    // An attribute as written: entities are decoded only for a ref that is kept.
    void addRawRef(QByteArrayView raw, bool forcePlaylist)
    {
        // Entities are decoded and the bytes converted to text only when the ref can still be
        // kept.
        addRef(acceptsRefs() ? hrefText(decodeEntities(raw)) : QString(), forcePlaylist);
    }

    bool acceptsRefs() const { return m_open && m_refs < kAsxMaxRefs; }

    AsxParseResult finish()
    {
        closeEntry();
        // The error tells "every ref was unusable" apart from "there was nothing at all".
        if (m_result.entries.isEmpty()) {
            m_result.error = m_result.dropped > 0 ? QStringLiteral("Playlist has no network locations")
                                                  : QStringLiteral("Playlist has no entries");
        }
        return m_result;
    }

private:
    QUrl m_base;
    AsxParseResult m_result;
    AsxEntry m_entry;
    bool m_open = false;
    int m_refs = 0;
};

AsxParseResult parseXml(const QByteArray& text, const QUrl& base)
{
    TagScanner scanner(text);
    bool asx = false;
    // End tags before the first start tag are skipped. The first start tag must be <asx>,
    // otherwise the body is not taken as a playlist.
    while (!asx && scanner.nextTag()) {
        if (!scanner.isEndTag()) {
            if (!scanner.nameIs("asx"))
                break;
            asx = true;
        }
    }
    if (!asx)
        return AsxParseResult{{}, QStringLiteral("Not a playlist"), 0};

    ResultBuilder builder(base);
    // The scan stops at </asx>, at the end of the input, or once the entry cap is reached.
    while (scanner.nextTag() && !builder.full()) {
        if (scanner.nameIs("asx")) {
            if (scanner.isEndTag())
                break;
        } else if (scanner.nameIs("entry")) {
            if (scanner.isEndTag())
                builder.closeEntry();
            else
                builder.openEntry();
        } else if (scanner.nameIs("entryref") && !scanner.isEndTag()) {
            // openEntry() first closes any entry left open, so an <entryref> always becomes an
            // entry of its own with its single ref marked as a playlist.
            builder.openEntry();
            builder.addRawRef(scanner.href(), true);
            builder.closeEntry();
        } else if (scanner.nameIs("ref") && !scanner.isEndTag()) {
            // A ref outside any entry (sloppy, but seen) starts one of its own.
            if (!builder.entryOpen())
                builder.openEntry();
            builder.addRawRef(scanner.href(), false);
        }
    }
    return builder.finish();
}

// Windows Media's text redirector: "[Reference]" then "Ref1=...", "Ref2=...", one entry of fallbacks.
AsxParseResult parseReference(const QByteArray& text, const QUrl& base)
{
    ResultBuilder builder(base);
    builder.openEntry();
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq < 4 || !startsWithNoCase(line, "ref"))
            continue;
        bool number = false;
        // Only whether the part between "ref" and '=' is a number matters. Refs keep the order of
        // their lines, not of their numbers.
        line.sliced(3, eq - 3).toInt(&number);
        if (!number)
            continue;
        QString href = hrefText(line.sliced(eq + 1));
        // A Windows Media server answers a plain HTTP client with this redirector again: the stream it means is
        // MMS over HTTP.
        if (href.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            href.replace(0, 4, QStringLiteral("mmsh"));
        builder.addRef(href, false);
    }
    return builder.finish();
}

bool isReference(QByteArrayView text)
{
    return startsWithNoCase(skipSpaces(text), "[reference]");
}

QString mimeType(const QString& contentType)
{
    // "Video/X-MS-ASF; charset=x" yields "video/x-ms-asf".
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// The same type serves real ASF media: only a text body under it is a playlist.
bool isAsfType(const QString& type)
{
    return type == QLatin1String("video/x-ms-asf") || type == QLatin1String("application/vnd.ms-asf");
}

bool isMetafileType(const QString& type)
{
    return type == QLatin1String("video/x-ms-asx") || type == QLatin1String("audio/x-ms-asx") ||
           type == QLatin1String("audio/x-ms-wax") || type == QLatin1String("video/x-ms-wvx") ||
           type == QLatin1String("video/x-ms-wmx");
}

} // namespace

bool looksLikeMedia(const QByteArray& body, const QString& contentType)
{
    // ASF header bytes settle it whatever the type. A body that opens with markup is never media,
    // even under an audio or video type.
    if (body.startsWith(asfGuid))
        return true;
    if (skipSpaces(toUtf8Text(body)).startsWith('<'))
        return false;
    const QString type = mimeType(contentType);
    return type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/")) ||
           type == QLatin1String("application/octet-stream") || type == QLatin1String("application/ogg") ||
           type.endsWith(QLatin1String("mpegurl"));
}

bool isNetworkScheme(const QString& scheme)
{
    for (const char* allowed : {"http", "https", "mms", "mmsh", "mmst", "rtsp", "rtmp"}) {
        if (scheme.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool looksLikeAsx(const QByteArray& head, const QString& contentType, const QString& location)
{
    // ASF bytes rule ASX out before any type or extension is looked at.
    if (head.startsWith(asfGuid))
        return false;
    const QByteArray text = toUtf8Text(head);
    if (isReference(text))
        return true;
    TagScanner scanner(text);
    if (scanner.nextTag() && !scanner.sawText() && !scanner.isEndTag() && scanner.nameIs("asx"))
        return true;
    const QString type = mimeType(contentType);
    if (isMetafileType(type) || (isAsfType(type) && skipSpaces(text).startsWith('<')))
        return true;
    // Only the path is tested, so a query such as "?f=.asx" does not count.
    return hasAsxExtension(QUrl(location.trimmed(), QUrl::TolerantMode).path());
}

AsxParseResult parseAsx(const QByteArray& body, const QUrl& base)
{
    // The size is checked on the raw bytes, before any conversion.
    if (body.size() > kAsxMaxBodySize)
        return AsxParseResult{{}, QStringLiteral("Playlist too large"), 0};
    const QByteArray text = toUtf8Text(body);
    if (isReference(text))
        return parseReference(text, base);
    return parseXml(text, base);
}

} // namespace orvane
