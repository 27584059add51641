#pragma once

#include "control/Unit2.h"
#include "player/session/PlaybackStatus.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvane {

class Tmain_form;

// The program as the desktop's media controls see it (media keys, the sound menu, the lock screen, playerctl):
// an MPRIS 2 player on the session bus, org.mpris.MediaPlayer2.orvane at /org/mpris/MediaPlayer2. A live stream
// has no pause, so pausing stops. Next and Previous step through the list of the station last played. Every
// change reaches the bus as it happens, from the player's status signal and the panel's played-station signal.
class Mpris : public QObject {
    Q_OBJECT
public:
    Mpris(Tmain_form* main, Tcontrol_form* control);
    ~Mpris() override;
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;

    // The name taken on the session bus; empty without a bus. A second instance takes the instance name that
    // MPRIS provides for it (org.mpris.MediaPlayer2.orvane.instance<pid>).
    QString busName() const { return m_busName; }

    // org.mpris.MediaPlayer2
    void raise();
    void quit();

    // org.mpris.MediaPlayer2.Player
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    bool canPlay() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    void play();
    void stop();
    void playPause();
    void next();
    void previous();

private:
    void stationPlayed(const PlayedStation& station);
    void statusChanged(const PlaybackStatus& status);
    void step(int direction);
    // Sends PropertiesChanged for the Player properties that differ from what the bus was last told (the volume
    // goes out when the player says it was set).
    void announceChanges();
    void announce(const QVariantMap& changed) const;
    QVariantMap announcedState() const;

    Tmain_form* m_main;
    Tcontrol_form* m_control;
    std::optional<PlayedStation> m_station;
    PlaybackStatus m_status;
    QVariantMap m_announced;
    QString m_busName;
};

} // namespace orvane
