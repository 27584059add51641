/*
 * Turns a status value into the tray's single line, with one fixed wording per state, filling in
 * buffer percent, title, attempt counts or reason where the state carries them.
 */
#include "player/session/PlaybackStatus.h"

namespace orvane {

QString statusText(const PlaybackStatus& status)
{
    using State = PlaybackStatus::State;
    switch (status.state) {
    case State::Ready:
        return QStringLiteral("Ready");
    case State::Connecting:
        return QStringLiteral("Connecting...");
    case State::OpeningPlaylist:
        return QStringLiteral("Opening playlist...");
    case State::Playing:
        // Buffering takes precedence over the title: a refilling stream shows only its percent,
        // e.g. "Buffering (40%)".
        if (status.buffering)
            return QStringLiteral("Buffering (%1%)").arg(status.bufferPercent);
        if (!status.title.isEmpty())
            return QStringLiteral("Playing: ") + status.title;
        return QStringLiteral("Playing");
    case State::Reconnecting:
        return QStringLiteral("Reconnecting (%1 of %2)...").arg(status.attempt).arg(status.attempts);
    case State::Stopped:
        return QStringLiteral("Stopped");
    case State::Finished:
        return QStringLiteral("Finished");
    case State::NothingToPlay:
        return QStringLiteral("This station has no stream address");
    case State::Failed:
        return QStringLiteral("Cannot play: ") + status.reason;
    case State::Lost:
        // With attempts 5 and reason "Stream ended" this reads "Stream lost after 5 reconnects:
        // Stream ended".
        return QStringLiteral("Stream lost after %1 reconnects: %2").arg(status.attempts).arg(status.reason);
    }
    return {};
}

} // namespace orvane
