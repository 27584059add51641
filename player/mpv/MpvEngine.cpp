/*
 * Wires libmpv's client to a playback session and forwards the session's status and the client's
 * readiness as the engine's own signals. libmpv starts from startClient, queued after the video
 * area's first paint or before a non-empty location plays, with the volume, mute and pause that
 * applyState saved. When the area's native window is about to go, playback stops and the client
 * shuts down first.
 */
#include "player/mpv/MpvEngine.h"

#include "player/WMPLib_TLB.h"
#include "player/mpv/MpvClient.h"
#include "player/mpv/MpvVideoArea.h"
#include "player/resolve/LocationResolver.h"
#include "player/session/PlaybackSession.h"

namespace orvane {

std::unique_ptr<MpvEngine> MpvEngine::create(qint64 memoryGrowthLimit)
{
    // The constructor is private, so std::make_unique cannot reach it; the object is made here
    // with new.
    return std::unique_ptr<MpvEngine>(new MpvEngine(memoryGrowthLimit));
}

MpvEngine::MpvEngine(qint64 memoryGrowthLimit)
    : m_client(new MpvClient(this))
    , m_resolver(new LocationResolver(this))
    , m_session(new PlaybackSession(m_client, m_resolver, this))
    , m_memoryGuard(new MemoryGuard(memoryGrowthLimit, MemoryGuard::residentBytes, this))
{
    m_session->setMemoryGuard(m_memoryGuard);
    connect(m_session, &PlaybackSession::statusChanged, this, &PlayerEngine::statusChanged);
    connect(m_client, &MpvClient::ready, this, &PlayerEngine::ready);
}

MpvEngine::~MpvEngine()
{
    // The session goes first: nothing may react to the client's last events while it is being taken down.
    delete m_session;
}

QWidget* MpvEngine::createSurface(QWidget* parent)
{
    m_area = new MpvVideoArea(parent);
    connect(m_area, &MpvVideoArea::pictureSizeChanged, m_session, &PlaybackSession::setVideoWindow);
    // Queued: the client is started once the paint has returned, not from inside it.
    connect(m_area, &MpvVideoArea::firstPainted, this, &MpvEngine::startClient, Qt::QueuedConnection);
    // Direct: libmpv must be gone before the window it draws into.
    connect(m_area, &MpvVideoArea::windowAboutToGo, this, [this] {
        m_session->stop();
        m_client->shutDown();
    });
    return m_area;
}

void MpvEngine::startClient()
{
    MpvClient::Settings settings;
    // The window id goes as a decimal number, 4660 becoming "4660"; with no area it stays empty
    // and libmpv gets no window.
    if (m_area)
        settings.window = QByteArray::number(quint64(m_area->winId()));
    settings.volume = m_volume;
    settings.mute = m_mute;
    settings.pause = m_pause;
    m_client->start(settings);
}

bool MpvEngine::applyState(const PersistedState& state)
{
    // Out-of-range volumes are pinned: 130 gives 100, -5 gives 0. Without auto start, the core
    // begins paused.
    m_volume = qBound(0, state.volume(), 100);
    m_mute = state.mute();
    m_pause = !state.autoStart();
    return true;
}

bool MpvEngine::play(const QString& location)
{
    if (!location.isEmpty())
        startClient();
    const bool asked = m_session->play(location);
    // A request that was taken clears the last error; a refused one keeps the session's reason.
    m_errorString = asked ? QString() : m_session->errorString();
    return asked;
}

bool MpvEngine::readStatus(PlaybackStatus* status)
{
    *status = m_session->status();
    return true;
}

bool MpvEngine::readVolume(int* volume)
{
    *volume = m_volume;
    return true;
}

bool MpvEngine::setVolume(int volume)
{
    m_volume = qBound(0, volume, 100);
    m_client->setVolume(m_volume);
    emit volumeChanged(m_volume);
    return true;
}

bool MpvEngine::stop()
{
    m_session->stop();
    return true;
}

} // namespace orvane
