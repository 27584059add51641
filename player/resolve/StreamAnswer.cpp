/*
 * Reads a broadcaster endpoint's body for a stream address, or for a short refusal message.
 * trimmedText drops whitespace and a byte-order mark, isJson accepts a top-level object or array,
 * and isPlainText accepts UTF-8 without control bytes. readStreamAnswer tries fixed JSON paths,
 * then a depth-limited search for an http(s) .m3u8 string; a plain-text body must be one address
 * as a whole. refusalMessage extracts a short message, and refusalReason words it after the HTTP
 * error.
 */
#include "player/resolve/StreamAnswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace orvane {

namespace {

// A message still longer than this after whitespace is collapsed is dropped.
constexpr qsizetype kMaxMessageChars = 120;
// JSON is walked at most this deep when looking for an address anywhere in it.
constexpr int kMaxJsonDepth = 16;

QByteArray trimmedText(const QByteArray& body)
{
    // Trimming runs again after the byte-order mark is removed, so whitespace after the mark goes
    // too.
    QByteArray text = body.trimmed();
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.mid(3).trimmed();
    return text;
}

// One absolute address with a scheme and nothing around it.
bool isOneAddress(const QString& text)
{
    // Any whitespace or control character rejects the text, so two lines, or an address wrapped in
    // prose, is not one address.
    if (text.isEmpty() || text.size() > 4096)
        return false;
    for (const QChar c : text) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    // "://" is required, so "mailto:x" fails even though QUrl finds a scheme in it.
    return url.isValid() && !url.scheme().isEmpty() && text.contains(QLatin1String("://"));
}

bool isHlsAddress(const QString& text)
{
    if (!isOneAddress(text))
        return false;
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

QJsonValue at(QJsonValue value, std::initializer_list<const char*> path)
{
    for (const char* step : path) {
        // "#" takes the first array element and any other step an object key. A wrong type yields
        // an undefined value, whose text is empty, so that path fails quietly.
        if (*step == '#')
            value = value.isArray() ? value.toArray().at(0) : QJsonValue();
        else
            value = value.isObject() ? value.toObject().value(QLatin1String(step)) : QJsonValue();
    }
    return value;
}

QString firstHlsAddress(const QJsonValue& value, int depth)
{
    // The root is depth 0. Anything nested deeper than 16 levels is not searched, which bounds the
    // recursion.
    if (depth > kMaxJsonDepth)
        return {};
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        return isHlsAddress(text) ? text : QString();
    }
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            if (QString found = firstHlsAddress(item, depth + 1); !found.isEmpty())
                return found;
        }
    } else if (value.isObject()) {
        for (const QJsonValue& item : value.toObject()) {
            if (QString found = firstHlsAddress(item, depth + 1); !found.isEmpty())
                return found;
        }
    }
    return {};
}

QString jsonAddress(const QJsonValue& root)
{
    // The fixed paths are tried in order, and the first holding one address of any scheme wins.
    // Only when none does is the search narrowed to http(s) .m3u8 strings.
    for (const auto& path : {at(root, {"channel_item", "#", "service_url"}), at(root, {"MediaInfo", "MediaURL"}),
                             at(root, {"onair", "source", "mediasource", "mediaurl"})}) {
        const QString text = path.toString().trimmed();
        if (isOneAddress(text))
            return text;
    }
    return firstHlsAddress(root, 0);
}

bool isPlainText(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, CR and LF are allowed. Other C0 bytes or DEL mean media bytes, so the answer's text
        // flag stays false.
        if ((byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7f)
            return false;
    }
    return text.isValidUtf8();
}

bool isJson(const QByteArray& text, QJsonValue* root)
{
    // A bare JSON string or number is not taken as JSON here; it is judged as plain text instead.
    if (!text.startsWith('{') && !text.startsWith('['))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    *root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    return true;
}

} // namespace

StreamAnswer readStreamAnswer(const QByteArray& body)
{
    // An oversized body gives no address and text false.
    if (body.size() > kAnswerMaxBytes)
        return {};
    const QByteArray text = trimmedText(body);
    QJsonValue root;
    if (isJson(text, &root))
        return {jsonAddress(root), true};
    if (!isPlainText(text))
        return {};
    const QString line = QString::fromUtf8(text);
    // "Not available" gives an empty address with text true.
    return {isOneAddress(line) ? line : QString(), true};
}

QString refusalMessage(const QByteArray& body, const QString& contentType)
{
    // A web page or an oversized body yields no message.
    if (body.size() > kAnswerMaxBytes || contentType.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive))
        return {};
    const QByteArray text = trimmedText(body);
    QString message;
    QJsonValue root;
    if (isJson(text, &root)) {
        // The first of these keys holding a string wins; "error": 5 is skipped.
        for (const char* key : {"message", "msg", "error"}) {
            const QJsonValue value = at(root, {key});
            if (value.isString()) {
                message = value.toString();
                break;
            }
        }
    } else if (isPlainText(text) && !text.contains('\n') && !text.startsWith('<')) {
        message = QString::fromUtf8(text);
    }
    message = message.simplified();
    return message.size() <= kMaxMessageChars ? message : QString();
}

QString refusalReason(const QString& httpError, const QString& message)
{
    const QString reason = QStringLiteral("The station's server refused (%1)").arg(httpError);
    // ("HTTP error 403 Forbidden", "token expired") gives "The station's server refused (HTTP
    // error 403 Forbidden): token expired".
    return message.isEmpty() ? reason : reason + QStringLiteral(": ") + message;
}

} // namespace orvane
