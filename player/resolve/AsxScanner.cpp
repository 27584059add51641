/*
 * Byte-level helpers for ASX text. They cover ASCII-only character classes and case folding,
 * prefix and white-space handling on views, turning a fetched body into UTF-8, and entity
 * decoding. They share no state. decodeEntities hands numeric references to parseCharRef, and both
 * fold letters through lower.
 */
#include "player/resolve/AsxScanner.h"

#include <QStringDecoder>

#include <utility>

namespace orvane::asx {

const QByteArray asfGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8);

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// ASCII only. The bytes of a multi-byte UTF-8 sequence never count, so a name stops at them.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    // The size test comes first because first() needs a prefix no longer than the text.
    return text.size() >= prefix.size() && equalsNoCase(text.first(prefix.size()), prefix);
}

QByteArrayView skipSpaces(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.sliced(i);
}

QByteArray toUtf8Text(const QByteArray& body)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        return body.sliced(3);
    const bool le = body.startsWith("\xFF\xFE");
    if (le || body.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return QString(decoder(QByteArrayView(body).sliced(2))).toUtf8();
    }
    return body;
}

namespace {

// A character reference's code point, or -1 when it is none a document may hold.
int parseCharRef(QByteArrayView digits)
{
    int base = 10;
    if (!digits.isEmpty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits = digits.sliced(1);
    }
    // At most eight digits, so even eight hex digits stay far inside qint64 and the running value
    // cannot overflow. An empty "&#;" or "&#x;" is refused.
    if (digits.isEmpty() || digits.size() > 8)
        return -1;
    qint64 value = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f')
            d = lower(c) - 'a' + 10;
        if (d < 0)
            return -1;
        value = value * base + d;
    }
    // Zero, values past the last Unicode code point and UTF-16 surrogates are refused. For
    // example, "x41" gives 65, while "55296" (0xD800) gives -1.
    if (value <= 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    return int(value);
}

} // namespace

QByteArray decodeEntities(QByteArrayView raw)
{
    static constexpr std::array<std::pair<const char*, char>, 5> predefined{
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        // Only the 12 bytes after the '&' are searched for ';'. A longer name, or one with no ';',
        // leaves the '&' literal.
        const QByteArrayView ahead = raw.sliced(i + 1, qMin<qsizetype>(12, raw.size() - i - 1));
        const qsizetype semi = ahead.indexOf(';');
        bool decoded = false;
        if (semi > 0) {
            const QByteArrayView name = ahead.first(semi);
            for (const auto& [entity, c] : predefined) {
                if (name == entity) {
                    out += c;
                    decoded = true;
                }
            }
            if (name[0] == '#') {
                const int code = parseCharRef(name.sliced(1));
                if (code > 0) {
                    const char32_t ch = char32_t(code);
                    // For example, "&#x41;" gives the name "#x41", code 65 and the byte 'A'. A
                    // code point above 127 becomes its multi-byte UTF-8 form.
                    out += QString::fromUcs4(&ch, 1).toUtf8();
                    decoded = true;
                }
            }
        }
        if (decoded) {
            // Steps over the '&', the name and the ';'. For "&amp;", semi is 3 and i advances by
            // 5.
            i += semi + 2;
        } else {
            // An unknown name such as "&nbsp;" keeps its '&', and the scan resumes on the next
            // byte, so the name is copied as plain text.
            out += '&';
            ++i;
        }
    }
    return out;
}

} // namespace orvane::asx
