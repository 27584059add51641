#include "player/mpv/RetiredCores.h"

#include "player/mpv/MpvLibrary.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace orvane {

RetiredCores::RetiredCores()
    : m_shared(std::make_shared<Shared>())
{
}

bool RetiredCores::isFull() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->inFlight >= maxInFlight;
}

bool RetiredCores::retire(const MpvApi* api, mpv_handle* core)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->inFlight >= maxInFlight)
            return false;
        m_shared->inFlight += 1;
    }
    // Detached: a core stuck in a lookup that never returns must not hold up the end of the program. The thread
    // owns all it touches.
    try {
        std::thread([api, core, shared = m_shared] {
            api->terminate_destroy(core);
            const std::lock_guard lock(shared->mutex);
            shared->inFlight -= 1;
            shared->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the caller keeps the core.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->inFlight -= 1;
        return false;
    }
    return true;
}

void RetiredCores::waitFor(int ms)
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_shared->inFlight == 0; });
}

} // namespace orvane
