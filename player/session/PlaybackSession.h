#pragma once

#include "player/session/MediaBackend.h"
#include "player/session/PlaybackStatus.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTimer>

namespace orvane {

class LocationResolver;
class MemoryGuard;

// One station at a time: opens it through the backend (by way of the resolver where it is a playlist of ours),
// watches the opening, reconnects a live stream that drops, gives up in bounded time, and picks the words for
// why. All of it is driven by the backend's events; the outcome is the status value.
class PlaybackSession : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // Longest wait from opening a location to its first played frame. libmpv reads a stream of garbage for
        // as long as its probing wants, which at a slow server's rate is minutes.
        int openTimeoutMs = 20000;
        // The backend gives up on a server that goes quiet this long (its network timeout).
        int networkTimeoutMs = 10000;
        // The first reconnect waits this long, each further one twice as long as the one before.
        int reconnectDelayMs = 1000;
        // A stream that played this long before it dropped counts as recovered: its reconnects start over.
        int stablePlayMs = 30000;
    };
    static constexpr int reconnectAttempts = 5;
    // Answers followed in a row before a stream is opened: an endpoint may name another.
    static constexpr int maxAnswerSteps = 3;
    // A window being dragged larger changes its size many times a second: the variant follows once it rests.
    static constexpr int windowSettleMs = 400;

    PlaybackSession(MediaBackend* backend, LocationResolver* resolver, Timing timing, QObject* parent = nullptr);
    PlaybackSession(MediaBackend* backend, LocationResolver* resolver, QObject* parent = nullptr);

    // Plays the location (the empty one stops). False when it could not even be asked for; errorString() says why.
    bool play(const QString& location);
    void stop();
    // A station that grows the program past the guard's limit while it is open is stopped, saying so.
    void setMemoryGuard(MemoryGuard* guard);
    // Where the picture is shown, in device pixels; empty while none is shown. A station that plays an HLS variant
    // moves to a larger one once the window has been enlarged for it and has settled.
    void setVideoWindow(QSize devicePixels);

    const PlaybackStatus& status() const { return m_status; }
    QString errorString() const { return m_errorString; }

signals:
    void statusChanged(const orvane::PlaybackStatus& status);

private:
    enum class State { Ready, Connecting, Playing, Reconnecting, Stopped, Finished, NothingToPlay, Failed, Lost };

    // Both false when the backend would not even take the load.
    bool open();
    bool load(const QString& location);
    void stopBackend(State state);
    void cancelPending();
    void loadFailed();
    void openTimedOut();
    void openingFailed();
    void scheduleReconnect();
    void switchVariant();
    QString failureReason() const;
    bool playedStreamIsFinite() const;
    bool ours(quint64 load) const { return load != 0 && load == m_load; }

    void onFileStarted(quint64 load);
    void onPlaybackStarted(quint64 load);
    void onEnded(quint64 load, const MediaBackend::End& end);
    void onLogLine(const QString& prefix, const QString& text);
    void onMediaOffered(const QString& location);
    void onWalkEnded(const QString& reason);
    void onAddressFound(const QString& address);
    void onPeekFailed(const QString& reason);
    void onMemoryExceeded();
    void onStreamChosen(const QString& location);
    void onStreamRefused(const QString& reason);

    // Composes the status value from the state and emits it when it changed.
    void publish();

    MediaBackend* m_backend;
    LocationResolver* m_resolver;
    MemoryGuard* m_memoryGuard = nullptr;
    Timing m_timing;

    State m_state = State::Ready;
    QString m_location;
    // What was loaded last: the location, or an address an answer named.
    QString m_current;
    // The headers the station's server expects, on every request of this play.
    StationHeaders m_headers;
    quint64 m_load = 0;
    QString m_errorString;
    PlaybackStatus m_status;

    QString m_logReason;
    MediaBackend::End m_end;

    QString m_mediaTitle;
    QString m_fileName;
    bool m_pausedForCache = false;
    int m_bufferingPercent = 0;

    int m_reconnectAttempt = 0;
    QTimer m_reconnectTimer;
    QTimer m_openTimer;
    QTimer m_settleTimer;
    QElapsedTimer m_loadClock;
    QElapsedTimer m_playingFor;

    // The location is an ASX playlist (by its name, or found so by a look at it), and an entry of it played.
    bool m_viaPlaylist = false;
    bool m_playlistPlayed = false;
    // The location answers with a stream address (a known endpoint, or found so): every open asks it afresh,
    // since the token in the address it names expires. The addresses followed in this open, in order.
    bool m_answers = false;
    QStringList m_followed;
    // The location is an HLS playlist (by its name): every open reads it first, for the one variant to play.
    bool m_readsHls = false;
    // The status's reason is ours, final for this open: libmpv's late lines of the stream it stopped change nothing.
    bool m_reasonFinal = false;
};

} // namespace orvane
