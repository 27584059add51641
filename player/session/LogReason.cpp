#include "player/session/LogReason.h"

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
    return reason;
}

QString hangUpReason()
{
    return QStringLiteral("The station hung up");
}

} // namespace orvane
