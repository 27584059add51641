/*
 * Presents the program on the session D-Bus as an MPRIS player and turns the bus's calls into
 * actions on the main form's player and on the control panel. The constructor connects the
 * player's status and volume signals and the panel's played-station signal, takes a first snapshot
 * of the announced state, attaches both adaptors, then registers the object and a bus name.
 * stationPlayed and statusChanged store the latest station or status and call announceChanges,
 * which compares a fresh announcedState with m_announced and sends only the differences.
 */
#include "app/Mpris.h"

#include "app/MprisInterfaces.h"
#include "app/PlainText.h"
#include "app/Unit1.h"
#include "player/WMPLib_TLB.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString serviceName = QStringLiteral("org.mpris.MediaPlayer2.orvane");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A station asked for and not yet given up on counts as playing: pressing Play/Pause then stops it.
bool isPlaying(PlaybackStatus::State state)
{
    switch (state) {
    case PlaybackStatus::State::Connecting:
    case PlaybackStatus::State::OpeningPlaylist:
    case PlaybackStatus::State::Playing:
    case PlaybackStatus::State::Reconnecting:
        return true;
    default:
        return false;
    }
}

// Internet leaves the switch and falls to the common return, so any value not matched also gives
// "internet".
QString listName(StationList list)
{
    switch (list) {
    case StationList::Tv:
        return QStringLiteral("tv");
    case StationList::Radio:
        return QStringLiteral("radio");
    case StationList::Internet:
        break;
    }
    return QStringLiteral("internet");
}

} // namespace

Mpris::Mpris(Tmain_form* main, Tcontrol_form* control)
    : m_main(main)
    , m_control(control)
{
    connect(m_main->WMP, &TWindowsMediaPlayer::statusChanged, this, &Mpris::statusChanged);
    connect(m_control, &Tcontrol_form::stationPlayed, this, &Mpris::stationPlayed);
    // Set here or by the panel's slider alike.
    connect(m_main->WMP, &TWindowsMediaPlayer::volumeChanged, this, [this](int volume) {
        announce({{QStringLiteral("Volume"), volume / 100.0}});
    });
    // Taken before any signal can arrive, so the first announceChanges sends only what differs
    // from start-up; with no station yet, Metadata here is the NoTrack entry.
    m_announced = announcedState();

    // Both adaptors are children of this object and are attached before registerObject, whose
    // ExportAdaptors flag exports them.
    new MprisRootInterface(this, this);
    new MprisPlayerInterface(this, this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no bus, or the path already taken, m_busName stays empty: announce then sends nothing
    // and the destructor gives up no name.
    if (!bus.isConnected() || !bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors))
        return;
    // The plain name is tried first, then the instance name, e.g. pid 4321 gives ".instance4321";
    // the first one granted is kept, and if both fail the name stays empty.
    for (const QString& name :
         {serviceName, serviceName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        if (bus.registerService(name)) {
            m_busName = name;
            return;
        }
    }
}

Mpris::~Mpris()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_busName.isEmpty())
        bus.unregisterService(m_busName);
    bus.unregisterObject(objectPath);
}

void Mpris::raise()
{
    m_main->tIconDblClick();
}

void Mpris::quit()
{
    m_main->pmCloseClick();
}

QString Mpris::playbackStatus() const
{
    // Only two states are reported: with no pause, MPRIS's Paused is never given.
    return isPlaying(m_status.state) ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap Mpris::metadata() const
{
    // Without a station, Metadata holds only the track id, pointing at the NoTrack path.
    if (!m_station)
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    // Radio row 3, for example, gives /org/orvane/station/radio/3; the id changes with the
    // station, so clients see a new track.
    const QString trackId =
        QStringLiteral("/org/orvane/station/%1/%2").arg(listName(m_station->list)).arg(m_station->row);
    // The stream's own title is a server's text: a client that guesses rich text must still show it as it is.
    const bool ownTitle = m_status.state == PlaybackStatus::State::Playing && !m_status.title.isEmpty();
    QVariantMap metadata{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId))},
        {QStringLiteral("xesam:title"), ownTitle ? plainTextForDisplay(m_status.title) : m_station->name},
        {QStringLiteral("xesam:artist"), QStringList{m_station->name}},
        {QStringLiteral("xesam:album"), m_station->name},
    };
    if (!m_station->location.isEmpty())
        metadata.insert(QStringLiteral("xesam:url"), m_station->location);
    return metadata;
}

double Mpris::volume() const
{
    return m_main->WMP->settings()->volume() / 100.0;
}

void Mpris::setVolume(double volume)
{
    // NaN would pass through std::clamp unchanged and make lround's result meaningless, so it is
    // ignored; otherwise 1.5 clamps to 1.0 and sets 100, and 0.456 rounds to 46.
    if (std::isnan(volume))
        return;
    m_main->WMP->settings()->setVolume(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
}

bool Mpris::canPlay() const
{
    return m_station && !m_station->location.isEmpty();
}

bool Mpris::canGoNext() const
{
    return m_station && m_control->neighbourStation(*m_station, 1);
}

bool Mpris::canGoPrevious() const
{
    return m_station && m_control->neighbourStation(*m_station, -1);
}

void Mpris::play()
{
    // Sets the URL on the player directly; while a station is already asked for it does nothing,
    // so Play never restarts a running stream.
    if (canPlay() && !isPlaying(m_status.state))
        m_main->WMP->setURL(m_station->location);
}

void Mpris::stop()
{
    m_control->btnStopClick();
}

// The one media key for both: a live stream cannot pause, so it stops, and starts the station again.
void Mpris::playPause()
{
    if (isPlaying(m_status.state))
        stop();
    else
        play();
}

void Mpris::next()
{
    step(1);
}

void Mpris::previous()
{
    step(-1);
}

void Mpris::step(int direction)
{
    if (!m_station)
        return;
    // Without a neighbour in that direction nothing happens; otherwise the panel plays it as if
    // chosen there.
    if (const std::optional<PlayedStation> station = m_control->neighbourStation(*m_station, direction))
        m_control->playStation(station->list, station->row);
}

void Mpris::stationPlayed(const PlayedStation& station)
{
    m_station = station;
    announceChanges();
}

void Mpris::statusChanged(const PlaybackStatus& status)
{
    m_status = status;
    announceChanges();
}

QVariantMap Mpris::announcedState() const
{
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoPrevious()},
    };
}

void Mpris::announceChanges()
{
    const QVariantMap state = announcedState();
    QVariantMap changed;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        // Only keys whose value changed go out, e.g. Stopped to Playing sends PlaybackStatus
        // alone, plus Metadata when the stream's own title takes over.
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    // Stored even without a bus, so the comparison always tracks the latest state.
    m_announced = state;
    if (!changed.isEmpty())
        announce(changed);
}

void Mpris::announce(const QVariantMap& changed) const
{
    if (m_busName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The changed map carries full values, so the invalidated list stays empty.
    signal << playerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

} // namespace orvane
