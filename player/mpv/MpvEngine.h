#pragma once

#include "player/PlayerEngine.h"
#include "player/session/MemoryGuard.h"

#include <QPointer>

#include <memory>

namespace orvane {

class LocationResolver;
class MpvClient;
class MpvVideoArea;
class PlaybackSession;

// The player engine of the program: libmpv (MpvClient) showing video in an MpvVideoArea, and a PlaybackSession
// that decides what it opens and what its status is. libmpv itself is started on a thread of its own once the
// video area has been painted, or at the first station; until then the windows are up and nothing waits for it.
class MpvEngine : public PlayerEngine {
    Q_OBJECT
public:
    // memoryGrowthLimit: what a station may add to the program before it is stopped (see MemoryGuard).
    static std::unique_ptr<MpvEngine> create(qint64 memoryGrowthLimit = MemoryGuard::defaultGrowthLimit);
    ~MpvEngine() override;

    QWidget* createSurface(QWidget* parent) override;
    bool applyState(const PersistedState& state) override;
    bool play(const QString& location) override;
    bool readStatus(PlaybackStatus* status) override;
    bool readVolume(int* volume) override;
    bool setVolume(int volume) override;
    bool stop() override;
    QString errorString() const override { return m_errorString; }

private:
    explicit MpvEngine(qint64 memoryGrowthLimit);
    void startClient();

    MpvClient* m_client;
    LocationResolver* m_resolver;
    PlaybackSession* m_session;
    MemoryGuard* m_memoryGuard;
    QPointer<MpvVideoArea> m_area;
    // The saved state's settings, handed to the core when it starts.
    int m_volume = 100;
    bool m_mute = false;
    bool m_pause = false;
    QString m_errorString;
};

} // namespace orvane
