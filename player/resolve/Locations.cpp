/*
 * Checks on a location's text alone, with no lookup. schemeLength finds the scheme before the
 * first "://" and checks its characters; normalized, isNetwork and reservedHostReason all build on
 * it or on the parsed host.
 */
#include "player/resolve/Locations.h"

#include <QUrl>

namespace orvane::locations {

namespace {

// Scheme per RFC 3986: a letter, then letters, digits, "+", "-" or ".".
qsizetype schemeLength(const QString& location)
{
    // Everything before the first "://" is taken as the scheme; -1 when there is none or it is
    // empty.
    const qsizetype colon = location.indexOf(QStringLiteral("://"));
    if (colon <= 0)
        return -1;
    for (qsizetype i = 0; i < colon; ++i) {
        const char16_t c = location.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!letter && (i == 0 || !other))
            return -1;
    }
    return colon;
}

} // namespace

QString normalized(const QString& location)
{
    const qsizetype length = schemeLength(location);
    if (length <= 0)
        return location;
    return location.left(length).toLower() + location.mid(length);
}

bool isNetwork(const QString& location)
{
    const qsizetype length = schemeLength(location);
    // A location without a valid scheme, such as a bare path, is not a network one.
    return length > 0 && location.left(length).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0;
}

bool isHttp(const QString& location)
{
    return location.startsWith(QLatin1String("http://")) || location.startsWith(QLatin1String("https://"));
}

QString reservedHostReason(const QString& location)
{
    const QUrl url(location, QUrl::TolerantMode);
    QString host = url.host().toLower();
    // A trailing root dot is dropped, so "a.invalid." is caught as well.
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host != QLatin1String("invalid") && !host.endsWith(QLatin1String(".invalid")))
        return {};
    return QStringLiteral("Failed to resolve hostname %1: Name or service not known").arg(url.host());
}

} // namespace orvane::locations
