#pragma once

// The real player over libmpv, as the player window holds it, for the tests that play streams on the rig, and
// waits on its status signal.

#include "player/WMPLib_TLB.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvane::test {

using StatusCondition = std::function<bool(const PlaybackStatus&)>;

// Waits with the event loop running until the player's status meets the condition (checked at once, then on
// every change); false when the time runs out first.
bool awaitStatus(const TWindowsMediaPlayer& player, const StatusCondition& condition, int timeoutMs);
// The same for the status line: equal to the text, or beginning with it when the text ends in "*".
bool awaitStatusText(const TWindowsMediaPlayer& player, QString text, int timeoutMs);
StatusCondition inState(PlaybackStatus::State state);

class PlayerFixture {
public:
    // A player of the main window's size, shown, with libmpv started: a station put from now on opens at once, also
    // while the test then blocks its event loop. False when it did not come up in time.
    bool make();
    // make() for a new test case, once nothing of an earlier one still sounds on the sink.
    bool makeAfterSilence();
    void reset() { m_player.reset(); }

    TWindowsMediaPlayer* get() const { return m_player.get(); }
    TWindowsMediaPlayer* operator->() const { return m_player.get(); }
    QString status() const { return m_player->status(); }
    bool await(const StatusCondition& condition, int timeoutMs) const
    {
        return awaitStatus(*m_player, condition, timeoutMs);
    }
    bool awaitText(const QString& text, int timeoutMs) const { return awaitStatusText(*m_player, text, timeoutMs); }

private:
    std::unique_ptr<TWindowsMediaPlayer> m_player;
    bool m_ready = false;
};

} // namespace orvane::test
