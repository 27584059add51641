#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

struct mpv_handle;

namespace orvane {

struct MpvApi;

// libmpv cores the player has given up on, ended off the GUI thread. Ending a core waits for whatever it is in the
// middle of, and a host name lookup inside FFmpeg can neither be cancelled nor be given a deadline: each core is
// ended on a thread of its own, and only a few at a time.
class RetiredCores {
public:
    static constexpr int maxInFlight = 4;

    RetiredCores();
    RetiredCores(const RetiredCores&) = delete;
    RetiredCores& operator=(const RetiredCores&) = delete;

    // How long the player's end waits for cores still ending (one that is not stuck ends in milliseconds); the
    // rest are left to the end of the process.
    static constexpr int exitWaitMs = 500;

    bool isFull() const;
    // Hands the core over to be ended; false, with nothing done, while maxInFlight cores are still ending.
    bool retire(const MpvApi* api, mpv_handle* core);
    // Waits until every retired core has ended or the time is up.
    void waitFor(int ms);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        int inFlight = 0;
    };
    // Shared with the threads, which outlive this object when a core does not end in time.
    std::shared_ptr<Shared> m_shared;
};

} // namespace orvane
