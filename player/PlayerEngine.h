#pragma once

#include "player/session/PlaybackStatus.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace orvane {

struct PersistedState;

// What actually plays behind the player widget: libmpv in the program, a fault-injecting stand-in in tests.
// Every call returns at once; opening, buffering and network failures happen inside the engine and show in its
// status. A call that fails returns false, and errorString() is the engine's own wording of why.
class PlayerEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The widget that shows video, null when there can be none; the player places it to fill its own area.
    virtual QWidget* createSurface(QWidget* parent) = 0;
    virtual bool applyState(const PersistedState& state) = 0;

    virtual bool play(const QString& location) = 0;
    virtual bool readStatus(PlaybackStatus* status) = 0;
    virtual bool readVolume(int* volume) = 0;
    virtual bool setVolume(int volume) = 0;
    virtual bool stop() = 0;
    // Volume and stop belong to the full player interface, which an engine may lack.
    virtual bool hasPlayerInterface() const { return true; }

    virtual QString errorString() const = 0;

signals:
    void statusChanged(const orvane::PlaybackStatus& status);
    // The engine has started whatever it needs: a station put from now on opens at once.
    void ready();
    // setVolume succeeded: the volume is now this, 0 to 100.
    void volumeChanged(int volume);
};

using PlayerEngineFactory = std::function<std::unique_ptr<PlayerEngine>()>;

} // namespace orvane
