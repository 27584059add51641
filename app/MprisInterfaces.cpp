/*
 * Qt D-Bus adaptors that publish Mpris's members as the MPRIS root and Player methods and
 * properties; Mpris's constructor attaches both to itself, and each forwards to the Mpris it was
 * given.
 */
#include "app/MprisInterfaces.h"

#include "app/Handlers.h"
#include "app/Mpris.h"

namespace orvane {

MprisRootInterface::MprisRootInterface(QObject* object, Mpris* mpris)
    : QDBusAbstractAdaptor(object)
    , m_mpris(mpris)
{
}

void MprisRootInterface::Raise()
{
    Handlers::runHandler([this] { m_mpris->raise(); });
}

void MprisRootInterface::Quit()
{
    Handlers::runHandler([this] { m_mpris->quit(); });
}

MprisPlayerInterface::MprisPlayerInterface(QObject* object, Mpris* mpris)
    : QDBusAbstractAdaptor(object)
    , m_mpris(mpris)
{
}

// Reads of stored state are forwarded directly, without runHandler.
QString MprisPlayerInterface::playbackStatus() const
{
    return m_mpris->playbackStatus();
}

QVariantMap MprisPlayerInterface::metadata() const
{
    return m_mpris->metadata();
}

double MprisPlayerInterface::volume() const
{
    // Starts at 0, so a read that fails answers 0 to the client while the error box shows the
    // failure.
    double volume = 0;
    Handlers::runHandler([&] { volume = m_mpris->volume(); });
    return volume;
}

void MprisPlayerInterface::setVolume(double volume)
{
    Handlers::runHandler([&] { m_mpris->setVolume(volume); });
}

bool MprisPlayerInterface::canGoNext() const
{
    return m_mpris->canGoNext();
}

bool MprisPlayerInterface::canGoPrevious() const
{
    return m_mpris->canGoPrevious();
}

bool MprisPlayerInterface::canPlay() const
{
    return m_mpris->canPlay();
}

void MprisPlayerInterface::Next()
{
    Handlers::runHandler([this] { m_mpris->next(); });
}

void MprisPlayerInterface::Previous()
{
    Handlers::runHandler([this] { m_mpris->previous(); });
}

// A live stream cannot pause, so Pause stops it.
void MprisPlayerInterface::Pause()
{
    Handlers::runHandler([this] { m_mpris->stop(); });
}

void MprisPlayerInterface::PlayPause()
{
    Handlers::runHandler([this] { m_mpris->playPause(); });
}

void MprisPlayerInterface::Stop()
{
    Handlers::runHandler([this] { m_mpris->stop(); });
}

void MprisPlayerInterface::Play()
{
    Handlers::runHandler([this] { m_mpris->play(); });
}

void MprisPlayerInterface::Seek(qlonglong) {}

void MprisPlayerInterface::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MprisPlayerInterface::OpenUri(const QString&) {}

} // namespace orvane
