/*
 * Sanitises text a server sends before it is shown: bidi embedding, override and isolate marks are
 * dropped, C0 and C1 controls become spaces, and the result is cut at maxServerText code units.
 */
#include "player/session/ServerText.h"

namespace orvane {

namespace {

bool reordersText(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString cleanedServerText(const QString& text)
{
    QString cleaned;
    cleaned.reserve(qMin<qsizetype>(text.size(), maxServerText));
    for (const QChar ch : text) {
        // Dropped characters do not count toward the cap.
        if (cleaned.size() == maxServerText)
            break;
        const char16_t c = ch.unicode();
        if (reordersText(c))
            continue;
        cleaned.append(isControl(c) ? QChar(u' ') : ch);
    }
    // A cut must not leave half of a surrogate pair.
    if (!cleaned.isEmpty() && cleaned.back().isHighSurrogate())
        cleaned.chop(1);
    return cleaned;
}

} // namespace orvane
