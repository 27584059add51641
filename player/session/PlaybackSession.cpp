#include "player/session/PlaybackSession.h"

#include "player/resolve/AsxPlaylist.h"
#include "player/resolve/HlsPlaylist.h"
#include "player/resolve/LocationResolver.h"
#include "player/resolve/Locations.h"
#include "player/resolve/PlainPlaylist.h"
#include "player/resolve/StationHeaders.h"
#include "player/session/LogReason.h"
#include "player/session/MemoryGuard.h"
#include "player/session/ServerText.h"

#include <QUrl>

namespace orvane {

namespace {

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

PlaybackSession::PlaybackSession(MediaBackend* backend, LocationResolver* resolver, QObject* parent)
    : PlaybackSession(backend, resolver, Timing(), parent)
{
}

PlaybackSession::PlaybackSession(MediaBackend* backend, LocationResolver* resolver, Timing timing, QObject* parent)
    : QObject(parent)
    , m_backend(backend)
    , m_resolver(resolver)
    , m_timing(timing)
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!open())
            m_state = State::Failed;
        publish();
    });
    m_openTimer.setSingleShot(true);
    m_openTimer.setInterval(m_timing.openTimeoutMs);
    connect(&m_openTimer, &QTimer::timeout, this, &PlaybackSession::openTimedOut);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(windowSettleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &PlaybackSession::switchVariant);

    connect(backend, &MediaBackend::fileStarted, this, &PlaybackSession::onFileStarted);
    connect(backend, &MediaBackend::playbackStarted, this, &PlaybackSession::onPlaybackStarted);
    connect(backend, &MediaBackend::ended, this, &PlaybackSession::onEnded);
    connect(backend, &MediaBackend::logLine, this, &PlaybackSession::onLogLine);
    connect(backend, &MediaBackend::mediaTitleChanged, this, [this](const QString& title) {
        m_mediaTitle = title;
        publish();
    });
    connect(backend, &MediaBackend::fileNameChanged, this, [this](const QString& name) {
        m_fileName = name;
        publish();
    });
    connect(backend, &MediaBackend::pausedForCacheChanged, this, [this](bool paused) {
        m_pausedForCache = paused;
        publish();
    });
    connect(backend, &MediaBackend::bufferingChanged, this, [this](int percent) {
        m_bufferingPercent = percent;
        publish();
    });

    connect(resolver, &LocationResolver::mediaOffered, this, &PlaybackSession::onMediaOffered);
    connect(resolver, &LocationResolver::walkEnded, this, &PlaybackSession::onWalkEnded);
    connect(resolver, &LocationResolver::addressFound, this, &PlaybackSession::onAddressFound);
    connect(resolver, &LocationResolver::peekFailed, this, &PlaybackSession::onPeekFailed);
    connect(resolver, &LocationResolver::streamChosen, this, &PlaybackSession::onStreamChosen);
    connect(resolver, &LocationResolver::streamRefused, this, &PlaybackSession::onStreamRefused);
    connect(resolver, &LocationResolver::fetchingChanged, this, &PlaybackSession::publish);
}

void PlaybackSession::setMemoryGuard(MemoryGuard* guard)
{
    m_memoryGuard = guard;
    connect(guard, &MemoryGuard::exceeded, this, &PlaybackSession::onMemoryExceeded);
}

bool PlaybackSession::play(const QString& location)
{
    cancelPending();
    m_reconnectAttempt = 0;
    m_errorString.clear();
    // Each station is measured from what the program holds when it is asked for.
    if (m_memoryGuard)
        m_memoryGuard->disarm();
    if (location.isEmpty()) {
        m_location.clear();
        stopBackend(State::NothingToPlay);
        publish();
        return true;
    }
    if (!m_backend->isUsable()) {
        m_location.clear();
        m_errorString = m_backend->errorString();
        m_logReason = m_errorString;
        m_state = State::Failed;
        publish();
        return false;
    }
    m_location = locations::normalized(location);
    // Only the path's extension is looked at: anything else is libmpv's to open, and looked at only if it fails.
    m_viaPlaylist =
        locations::isHttp(m_location) && (looksLikeAsx({}, {}, m_location) || hasPlainPlaylistExtension(m_location));
    m_answers = locations::isHttp(m_location) && isKnownEndpoint(m_location);
    m_readsHls = locations::isHttp(m_location) && isHlsLocation(m_location);
    m_headers = stationHeaders(m_location);
    m_state = State::Connecting;
    const bool asked = open();
    if (!asked)
        m_state = State::Failed;
    publish();
    return asked;
}

void PlaybackSession::stop()
{
    cancelPending();
    m_reconnectAttempt = 0;
    stopBackend(State::Stopped);
    publish();
}

void PlaybackSession::setVideoWindow(QSize devicePixels)
{
    m_resolver->setVideoWindow(devicePixels);
    if (m_state == State::Playing)
        m_settleTimer.start();
}

// libmpv replaces the variant at once; the new one plays after its playlist and first segment have come.
void PlaybackSession::switchVariant()
{
    if (m_state != State::Playing)
        return;
    const QString variant = m_resolver->largerVariant();
    if (variant.isEmpty())
        return;
    m_current = variant;
    const quint64 id = m_backend->load({variant, m_headers});
    if (id == 0)
        return;
    m_load = id;
    m_loadClock.start();
}

// Opening a station, playlists, fallbacks and all, has one deadline: the first frame played ends it.
bool PlaybackSession::open()
{
    m_followed.clear();
    m_reasonFinal = false;
    // Nothing of the station before stays audible while its playlist or answer is read.
    if (m_viaPlaylist || m_answers || m_readsHls)
        stopBackend(m_state);
    m_openTimer.start();
    if (m_viaPlaylist) {
        m_resolver->resolve(QUrl(m_location, QUrl::TolerantMode));
        return true;
    }
    if (!m_answers && !m_readsHls)
        return load(m_location);
    m_current = m_location;
    m_logReason.clear();
    m_end = {};
    // An endpoint's answer first: it may name an HLS playlist, which is then read as well.
    if (m_answers)
        m_resolver->peek(QUrl(m_location, QUrl::TolerantMode), m_headers);
    else
        m_resolver->readHls(QUrl(m_location, QUrl::TolerantMode), m_headers);
    return true;
}

bool PlaybackSession::load(const QString& location)
{
    m_logReason.clear();
    m_end = {};
    const QString reserved = locations::reservedHostReason(location);
    if (!reserved.isEmpty()) {
        stopBackend(m_state);
        m_logReason = reserved;
        loadFailed();
        return true;
    }
    m_current = location;
    m_load = m_backend->load({location, m_headers});
    if (m_load == 0) {
        m_errorString = m_backend->errorString();
        m_end.error = MediaBackend::Error::Other;
        m_end.errorText = m_errorString;
        return false;
    }
    m_loadClock.start();
    return true;
}

// Silences the backend; the timers are the caller's (an opening that goes on keeps its deadline).
void PlaybackSession::stopBackend(State state)
{
    m_load = 0;
    m_state = state;
    m_backend->stop();
}

// Whatever the last location still had going: a retry, a fetch, a playlist walk.
void PlaybackSession::cancelPending()
{
    m_reconnectTimer.stop();
    m_settleTimer.stop();
    m_openTimer.stop();
    m_resolver->cancel();
    m_viaPlaylist = false;
    m_playlistPlayed = false;
    m_answers = false;
    m_readsHls = false;
    m_reasonFinal = false;
    m_followed.clear();
}

void PlaybackSession::onFileStarted(quint64 load)
{
    if (!ours(load))
        return;
    m_logReason.clear();
    m_end = {};
}

void PlaybackSession::onPlaybackStarted(quint64 load)
{
    if (!ours(load) || (m_state != State::Connecting && m_state != State::Reconnecting))
        return;
    m_state = State::Playing;
    m_openTimer.stop();
    m_playingFor.start();
    m_playlistPlayed = true;
    publish();
}

void PlaybackSession::onEnded(quint64 load, const MediaBackend::End& end)
{
    if (!ours(load))
        return;
    m_load = 0;
    if (end.error != MediaBackend::Error::None) {
        m_end.error = end.error;
        m_end.errorText = end.errorText;
    }
    m_end.expanded = end.expanded;
    m_end.facts = end.facts;

    if (m_state != State::Playing) {
        // libmpv words no reason for a server that accepted and then never answered.
        const bool timedOut = m_loadClock.isValid() &&
                              m_loadClock.elapsed() >= m_timing.networkTimeoutMs - m_timing.networkTimeoutMs / 10;
        if (m_end.error == MediaBackend::Error::LoadingFailed && m_logReason.isEmpty() && timedOut)
            m_logReason = QStringLiteral("The server did not answer");
        loadFailed();
    } else if (end.eof && playedStreamIsFinite()) {
        // A finite file that played to its end is done; the playlist it came from may hold more.
        if (m_viaPlaylist && m_resolver->isWalking()) {
            m_state = State::Connecting;
            m_openTimer.start();
            m_resolver->mediaEnded();
        } else {
            m_state = State::Finished;
        }
    } else if (!locations::isNetwork(m_location)) {
        m_state = end.eof ? State::Finished : State::Failed;
    } else {
        // A live stream ended though it never should. One that had played a good while before counts as recovered.
        if (m_playingFor.isValid() && m_playingFor.elapsed() >= m_timing.stablePlayMs)
            m_reconnectAttempt = 0;
        scheduleReconnect();
    }
    publish();
}

// A finite file has a size (a live stream's has none). HLS is the exception: its size is the index's, and a
// live one is the one that can't be sought.
bool PlaybackSession::playedStreamIsFinite() const
{
    const MediaBackend::StreamFacts& facts = m_end.facts;
    return facts.format == QLatin1String("hls") ? facts.seekable : facts.sizeKnown;
}

// Try again a few times, waiting longer each time.
void PlaybackSession::scheduleReconnect()
{
    m_load = 0;
    m_openTimer.stop();
    if (m_reconnectAttempt >= reconnectAttempts) {
        m_state = State::Lost;
        return;
    }
    ++m_reconnectAttempt;
    m_state = State::Reconnecting;
    m_reconnectTimer.start(m_timing.reconnectDelayMs << (m_reconnectAttempt - 1));
}

// The current location (or playlist candidate) could not be opened.
void PlaybackSession::loadFailed()
{
    m_load = 0;
    if (m_viaPlaylist && m_resolver->isWalking()) {
        m_resolver->mediaFailed(failureReason());
        return;
    }
    // libmpv knows no ASX and no broadcaster's answer: what it could not make out, or failed on without saying
    // why, gets a look of ours. So does a "playlist" whose entries all failed: libmpv reads a web page served at a
    // playlist's address as one, line by line, and says only that the lines were not found. A reconnect looks
    // only where the station has answered before.
    const bool unspecific = m_end.error == MediaBackend::Error::UnknownFormat ||
                            (m_end.error == MediaBackend::Error::LoadingFailed && m_logReason.isEmpty());
    const bool mayAnswer = m_state == State::Connecting || (m_state == State::Reconnecting && m_answers);
    if (mayAnswer && (unspecific || m_end.expanded) && locations::isHttp(m_current)) {
        m_resolver->peek(QUrl(m_current, QUrl::TolerantMode), m_headers);
        return;
    }
    openingFailed();
}

void PlaybackSession::openTimedOut()
{
    if (m_state != State::Connecting && m_state != State::Reconnecting)
        return;
    // Whatever the backend or a fetch still says of this opening belongs to nothing now.
    m_load = 0;
    m_backend->stop();
    m_resolver->cancel();
    m_logReason = QStringLiteral("Nothing playable arrived in %1 s").arg(m_timing.openTimeoutMs / 1000);
    m_end.error = MediaBackend::Error::None;
    openingFailed();
    publish();
}

// The opening in hand failed for good: a reconnect waits and tries again, a first opening has failed.
void PlaybackSession::openingFailed()
{
    if (m_state == State::Reconnecting)
        scheduleReconnect();
    else
        m_state = State::Failed;
}

void PlaybackSession::onLogLine(const QString& prefix, const QString& text)
{
    const QString reason = reasonFromLog(prefix, text);
    // Lines may come after the end of the file they explain (libmpv hands out its log only when no other event
    // waits), so a failed state still takes them, and so does the look at an answer that the failure started.
    const bool explainsCurrent = m_state != State::Ready && m_state != State::Stopped &&
                                 m_state != State::NothingToPlay && !m_resolver->isFetchingPlaylist();
    if (reason.isEmpty() || !explainsCurrent || m_reasonFinal)
        return;
    // The latest specific line wins: when several explain one failure, the last is the most direct.
    m_logReason = reason;
    publish();
}

void PlaybackSession::onMediaOffered(const QString& location)
{
    m_viaPlaylist = true;
    if (!load(location))
        m_state = State::Failed;
    publish();
}

void PlaybackSession::onWalkEnded(const QString& reason)
{
    if (reason.isEmpty() && m_playlistPlayed) {
        m_state = State::Finished;
    } else {
        m_logReason = reason;
        m_end.error = MediaBackend::Error::None;
        openingFailed();
    }
    publish();
}

void PlaybackSession::onAddressFound(const QString& address)
{
    // The station's own location answered: so it will be asked on every open from now on.
    if (m_followed.isEmpty())
        m_answers = true;
    const QString next = locations::normalized(address);
    if (next == m_location || m_followed.contains(next)) {
        onPeekFailed(QStringLiteral("The station's server answered with its own address"));
    } else if (m_followed.size() >= maxAnswerSteps) {
        onPeekFailed(
            QStringLiteral("The station's server passed the stream on more than %1 times").arg(maxAnswerSteps));
    } else {
        m_followed << next;
        if (locations::isHttp(next) && isHlsLocation(next)) {
            m_current = next;
            m_resolver->readHls(QUrl(next, QUrl::TolerantMode), m_headers);
        } else if (!load(next)) {
            m_state = State::Failed;
        }
        publish();
    }
}

// Nothing of this open can play; a reconnect tries again later.
void PlaybackSession::onPeekFailed(const QString& reason)
{
    if (!reason.isEmpty())
        m_logReason = reason;
    openingFailed();
    publish();
}

void PlaybackSession::onMemoryExceeded()
{
    if (m_state != State::Connecting && m_state != State::Playing && m_state != State::Reconnecting)
        return;
    cancelPending();
    m_reconnectAttempt = 0;
    stopBackend(State::Failed);
    m_logReason =
        QStringLiteral("The stream needed more than %1 MiB of memory").arg(m_memoryGuard->growthLimit() >> 20);
    m_reasonFinal = true;
    m_end.error = MediaBackend::Error::None;
    publish();
}

void PlaybackSession::onStreamChosen(const QString& location)
{
    if (!load(location))
        m_state = State::Failed;
    publish();
}

// libmpv is stopped before its reader floods the station's server; the station can't be played as it is.
void PlaybackSession::onStreamRefused(const QString& reason)
{
    if (m_state != State::Connecting && m_state != State::Reconnecting && m_state != State::Playing)
        return;
    m_openTimer.stop();
    m_reconnectTimer.stop();
    stopBackend(State::Failed);
    m_logReason = reason;
    m_reasonFinal = true;
    m_end.error = MediaBackend::Error::None;
    publish();
}

QString PlaybackSession::failureReason() const
{
    if (!m_logReason.isEmpty())
        return m_logReason;
    if (m_end.error != MediaBackend::Error::None)
        return capitalized(m_end.errorText);
    return QStringLiteral("Stream ended");
}

void PlaybackSession::publish()
{
    using S = PlaybackStatus::State;
    PlaybackStatus status;
    switch (m_state) {
    case State::Ready:
        status.state = S::Ready;
        break;
    case State::Connecting:
        status.state = m_resolver->isFetchingPlaylist() ? S::OpeningPlaylist : S::Connecting;
        break;
    case State::Playing:
        status.state = S::Playing;
        status.buffering = m_pausedForCache;
        status.bufferPercent = m_pausedForCache ? m_bufferingPercent : 0;
        if (m_mediaTitle != m_fileName)
            status.title = cleanedServerText(m_mediaTitle);
        break;
    case State::Reconnecting:
        status.state = S::Reconnecting;
        status.attempt = m_reconnectAttempt;
        status.attempts = reconnectAttempts;
        break;
    case State::Stopped:
        status.state = S::Stopped;
        break;
    case State::Finished:
        status.state = S::Finished;
        break;
    case State::NothingToPlay:
        status.state = S::NothingToPlay;
        break;
    case State::Failed:
        status.state = S::Failed;
        status.reason = cleanedServerText(failureReason());
        break;
    case State::Lost: {
        status.state = S::Lost;
        const QString reason = failureReason();
        status.reason =
            cleanedServerText(reason == hangUpReason() ? QStringLiteral("The station keeps hanging up") : reason);
        status.attempts = reconnectAttempts;
        break;
    }
    }
    if (m_memoryGuard) {
        if (m_state == State::Connecting || m_state == State::Playing || m_state == State::Reconnecting)
            m_memoryGuard->arm();
        else
            m_memoryGuard->disarm();
    }
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(m_status);
}

} // namespace orvane
