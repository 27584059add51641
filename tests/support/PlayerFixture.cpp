/*
 * Waits for a player's status by running a local event loop. The loop quits when a statusChanged
 * signal meets the condition or when a single-shot timer expires. awaitStatusText builds its
 * condition from the status line. PlayerFixture makes and shows a player, then waits until its
 * engineReady signal arrives.
 */
#include "PlayerFixture.h"

#include "SinkRecorder.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

namespace orvane::test {

bool awaitStatus(const TWindowsMediaPlayer& player, const StatusCondition& condition, int timeoutMs)
{
    // Checked first, since a status that has already been reached sends no further signal.
    if (condition(player.playbackStatus()))
        return true;
    QEventLoop loop;
    bool met = false;
    QObject::connect(&player, &TWindowsMediaPlayer::statusChanged, &loop, [&](const PlaybackStatus& status) {
        if (condition(status)) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return met;
}

bool awaitStatusText(const TWindowsMediaPlayer& player, QString text, int timeoutMs)
{
    // "Playing*" becomes a prefix match on "Playing", while "Playing" alone must equal the whole
    // line.
    const bool prefix = text.endsWith(u'*');
    if (prefix)
        text.chop(1);
    const bool met = awaitStatus(
        player,
        [&](const PlaybackStatus& status) {
            const QString line = statusText(status);
            return prefix ? line.startsWith(text) : line == text;
        },
        timeoutMs);
    if (!met)
        qWarning("status \"%s\" where \"%s\" was awaited", qPrintable(player.status()), qPrintable(text));
    return met;
}

StatusCondition inState(PlaybackStatus::State state)
{
    return [state](const PlaybackStatus& status) { return status.state == state; };
}

bool PlayerFixture::make()
{
    constexpr int readyTimeoutMs = 20000;
    m_player = std::make_unique<TWindowsMediaPlayer>();
    if (!m_player->activationError().isEmpty())
        return false;
    // The flag is reset and connected before show(), so a signal emitted while waiting for
    // exposure still sets it.
    m_ready = false;
    QObject::connect(m_player.get(), &TWindowsMediaPlayer::engineReady, m_player.get(), [this] { m_ready = true; });
    m_player->resize(249, 198);
    m_player->show();
    if (!QTest::qWaitForWindowExposed(m_player.get()))
        return false;
    return QTest::qWaitFor([this] { return m_ready; }, readyTimeoutMs);
}

bool PlayerFixture::makeAfterSilence()
{
    constexpr int silenceTimeoutMs = 10000;
    if (!waitForSilence(silenceTimeoutMs)) {
        qWarning("the sink still sounds from an earlier case");
        return false;
    }
    return make();
}

} // namespace orvane::test
