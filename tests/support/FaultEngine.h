#pragma once

#include "player/PlayerEngine.h"

#include <QHash>
#include <QList>
#include <QString>

namespace orvane {

// A player engine whose operations fail where the test says so, each with its own description. It counts calls
// and keeps what was written to it; its surface is a plain widget.
class FaultEngine : public PlayerEngine {
    Q_OBJECT
public:
    enum class Op { ApplyState, CreateSurface, Play, ReadStatus, ReadVolume, SetVolume, Stop };

    FaultEngine();
    ~FaultEngine() override;

    // Makes the player create FaultEngines from now on (TWindowsMediaPlayer::setEngineFactory({}) undoes it).
    static void install();
    // The most recently made FaultEngine still alive, or null.
    static FaultEngine* current();

    // From now on the operation fails with that description (CreateSurface by giving no surface).
    void fail(Op op, const QString& description = {});
    void succeed(Op op) { m_faults.remove(op); }
    int calls(Op op) const { return m_calls.value(op); }
    // Sets the status and tells the player, as an engine does when its state changes.
    void setStatus(const PlaybackStatus& status);

    QString lastUrl;
    QList<int> volumesWritten;
    PlaybackStatus status;
    int volume = 100;
    int appliedVolume = -1;
    QString appliedUiMode;
    bool playerInterface = true;

    QWidget* createSurface(QWidget* parent) override;
    bool applyState(const PersistedState& state) override;
    bool play(const QString& location) override;
    bool readStatus(PlaybackStatus* status) override;
    bool readVolume(int* volume) override;
    bool setVolume(int volume) override;
    bool stop() override;
    bool hasPlayerInterface() const override { return playerInterface; }
    QString errorString() const override { return m_description; }

private:
    bool answer(Op op);

    QHash<Op, QString> m_faults;
    QHash<Op, int> m_calls;
    QString m_description;
};

} // namespace orvane
