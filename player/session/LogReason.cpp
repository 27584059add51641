#include "player/session/LogReason.h"

#include "player/resolve/StreamAnswer.h"

#include <QRegularExpression>

namespace orvane {

QString reasonFromLog(const QString& prefix, const QString& text)
{
    // libmpv's own refusal of a playlist's local or non-network entry.
    if (prefix == QLatin1String("stream") && text.startsWith(QLatin1String("Refusing to load")))
        return QStringLiteral("The playlist names a location that is not on the network");
    // FFmpeg's "Stream ends prematurely at 49152, should be 18446744073709551615": byte counts mean nothing to a
    // listener.
    if (prefix == QLatin1String("ffmpeg") && text.contains(QLatin1String("Stream ends prematurely")))
        return hangUpReason();
    // FFmpeg's "Protocol 'rtp' not on whitelist 'http,...'!": the answer wanted a protocol the player keeps shut.
    static const QRegularExpression refusedProtocol(QStringLiteral("Protocol '([^']{1,32})' not on whitelist"));
    if (const QRegularExpressionMatch match = refusedProtocol.match(text); match.hasMatch())
        return QStringLiteral("The station asked for %1, which this player does not open").arg(match.captured(1));
    // Only the protocol and file layers say why a location can't be opened; the lines of the layers
    // above ("Failed to open ...") repeat that it failed.
    if (prefix != QLatin1String("ffmpeg") && prefix != QLatin1String("file"))
        return {};
    static const QLatin1String failedMarker("failed: ");
    QString reason = text.trimmed();
    const qsizetype failed = reason.lastIndexOf(failedMarker);
    if (failed >= 0) {
        reason = reason.mid(failed + failedMarker.size());
    } else {
        static const QRegularExpression protocolName(QStringLiteral("^[a-z][a-z0-9_]*: "));
        reason.remove(protocolName);
    }
    while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == u'.'))
        reason.chop(1);
    if (reason.startsWith(QLatin1String("HTTP error ")))
        return refusalReason(reason);
    // GnuTLS says only that verification failed; the listener needs to know it is the station's certificate.
    if (text.startsWith(QLatin1String("tls: ")) && reason.contains(QLatin1String("certificate"), Qt::CaseInsensitive)) {
        reason[0] = reason.at(0).toLower();
        return QStringLiteral("The station's certificate is not valid: ") + reason;
    }
    return reason;
}

QString hangUpReason()
{
    return QStringLiteral("The station hung up");
}

} // namespace orvane
