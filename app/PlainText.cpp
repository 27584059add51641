/*
 * Leaves text that Qt::mightBeRichText rejects untouched; otherwise inserts U+2060 after each "<"
 * and "&".
 */
#include "app/PlainText.h"

#include <QTextDocument>

namespace orvane {

QString plainTextForDisplay(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    constexpr QChar wordJoiner(0x2060);
    QString defused;
    // Room for a quarter more, e.g. 40 characters reserve 50.
    defused.reserve(text.size() + text.size() / 4);
    for (const QChar c : text) {
        defused += c;
        if (c == u'<' || c == u'&')
            defused += wordJoiner;
    }
    return defused;
}

} // namespace orvane
