#pragma once

#include <QMetaType>
#include <QString>

namespace orvane {

// What the player is doing, as a value: the tray words it, tests and the desktop's media controls read it.
struct PlaybackStatus {
    enum class State {
        Ready,           // nothing asked for yet
        Connecting,      // opening a location
        OpeningPlaylist, // fetching a playlist of ours before anything can be opened
        Playing,
        Reconnecting,  // a live stream dropped; waiting to open it again
        Stopped,       // by the user
        Finished,      // a finite file (or a whole playlist) played to its end
        NothingToPlay, // the empty location: a station without a stream address
        Failed,        // could not be opened; reason says why
        Lost,          // dropped and every reconnect failed; reason says why
    };

    State state = State::Ready;
    QString reason;
    // The stream's own title while playing (an ICY StreamTitle, a tag); empty when it has none.
    QString title;
    // While playing: the cache ran dry and refills; bufferPercent is how far.
    bool buffering = false;
    int bufferPercent = 0;
    // Reconnecting: which attempt of how many.
    int attempt = 0;
    int attempts = 0;

    bool operator==(const PlaybackStatus&) const = default;
};

// The status as the one line the tray shows.
QString statusText(const PlaybackStatus& status);

} // namespace orvane

Q_DECLARE_METATYPE(orvane::PlaybackStatus)
