#pragma once

#include "player/mpv/RetiredCores.h"
#include "player/session/MediaBackend.h"

#include <QByteArray>
#include <QString>

#include <atomic>

struct mpv_handle;
struct mpv_event;

class QThread;
class QTimer;

namespace orvane {

struct MpvApi;

// libmpv itself: opens the library and starts a core on a thread of its own, sets the options a player of live
// streams wants, drains the core's events on the GUI thread and turns them into the backend's typed signals.
// Only the events of the current load are passed on; the entries a playlist expands into count as that load's.
// A core that does not take up a new load in time is stuck in the last one's opening (a host name lookup, which
// nothing can cancel): it is given up, and the load goes to a fresh core.
class MpvClient : public MediaBackend {
    Q_OBJECT
public:
    // What a core is started with, taken on the GUI thread.
    struct Settings {
        QByteArray window; // the native window the video goes into; empty for none
        double volume = 100;
        bool mute = false;
        bool pause = false;
    };
    // A server that goes quiet this long, while connecting or playing, has failed.
    static constexpr int networkTimeoutSeconds = 10;
    // A healthy core begins a new load within milliseconds; one that has not after this long is stuck.
    static constexpr int takeUpTimeoutMs = 500;

    explicit MpvClient(QObject* parent = nullptr);
    ~MpvClient() override;

    // Opens libmpv and starts its core on a thread of its own; ready() or, on failure, isUsable() turning false
    // follows. Only the first call does anything. A load asked for meanwhile waits for the core.
    void start(const Settings& settings);
    bool isStarted() const { return m_started; }
    bool isReady() const { return m_mpv != nullptr; }
    void setVolume(int volume);
    // Ends libmpv now, its video output included, and waits for that; nothing can be loaded afterwards.
    void shutDown();

    bool isUsable() const override { return m_startError.isEmpty(); }
    quint64 load(const LoadRequest& request) override;
    void stop() override;
    QString errorString() const override { return m_error; }

signals:
    void ready();

private:
    struct LoadedCore {
        const MpvApi* api = nullptr;
        mpv_handle* core = nullptr;
        QString error;
    };

    static LoadedCore openCore(const Settings& settings);
    void startCore();
    void adoptCore();
    void replaceStuckCore();
    bool retireCore();
    bool issueLoad(const LoadRequest& request);
    void keepVideoOutput();
    static void onWakeup(void* client);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handleEndFile(const mpv_event& event);
    void handlePropertyChange(const mpv_event& event);
    void handleFact(const mpv_event& event);
    void endLoad(bool eof, int error);
    bool isOurs(qint64 entryId) const;
    QString errorText(int error) const;

    const MpvApi* m_api = nullptr;
    mpv_handle* m_mpv = nullptr;
    bool m_started = false;
    QString m_startError;
    QString m_error;
    Settings m_settings;
    QThread* m_loader = nullptr;
    LoadedCore m_loaded; // written by the loader thread, read here once it has finished
    RetiredCores m_retired;
    // Runs from the latest load being handed to the core until the core begins it. Restarted by each load: only
    // the latest one is wanted, and a listener still clicking through stations costs no fresh cores.
    QTimer* m_takeUpWatch;
    // The core has begun a file and neither opened nor ended it yet.
    bool m_coreOpening = false;
    std::atomic_bool m_wakeupQueued = false;
    int m_volume = 100;

    // The current load: its id, a location waiting for the core, and the playlist entries it stands for.
    quint64 m_loadId = 0;
    LoadRequest m_pending;
    LoadRequest m_current; // handed to the core and not begun by it yet: for a fresh core, should this one be stuck
    qint64 m_firstEntry = 0;
    int m_entryCount = 0;
    bool m_expanded = false;
    bool m_fileStarted = false;
    bool m_factsAsked = false;
    int m_lastError = 0;
    StreamFacts m_facts;
};

} // namespace orvane
