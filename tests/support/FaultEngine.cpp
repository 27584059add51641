/*
 * Stands in for the player engine. Each override records its input, then answer() counts the call
 * and fails it when fail() listed its Op, leaving that Op's description for errorString(). A
 * file-level pointer tracks the most recently constructed instance for current().
 */
#include "FaultEngine.h"

#include "player/WMPLib_TLB.h"

#include <QWidget>

namespace orvane {

namespace {
FaultEngine* latest = nullptr;
}

FaultEngine::FaultEngine()
{
    latest = this;
}

FaultEngine::~FaultEngine()
{
    // A newer engine may already be the latest, so the pointer is cleared only when it still names
    // this one.
    if (latest == this)
        latest = nullptr;
}

void FaultEngine::install()
{
    TWindowsMediaPlayer::setEngineFactory([] { return std::make_unique<FaultEngine>(); });
}

FaultEngine* FaultEngine::current()
{
    return latest;
}

void FaultEngine::fail(Op op, const QString& description)
{
    m_faults.insert(op, description);
}

void FaultEngine::setStatus(const PlaybackStatus& value)
{
    status = value;
    emit statusChanged(status);
}

bool FaultEngine::answer(Op op)
{
    // Counted before the fault check, so failed calls count too.
    ++m_calls[op];
    const auto fault = m_faults.constFind(op);
    if (fault == m_faults.constEnd())
        return true;
    m_description = *fault;
    return false;
}

QWidget* FaultEngine::createSurface(QWidget* parent)
{
    return answer(Op::CreateSurface) ? new QWidget(parent) : nullptr;
}

bool FaultEngine::applyState(const PersistedState& state)
{
    appliedVolume = state.volume();
    appliedUiMode = state.uiMode();
    return answer(Op::ApplyState);
}

bool FaultEngine::play(const QString& location)
{
    lastUrl = location;
    return answer(Op::Play);
}

bool FaultEngine::readStatus(PlaybackStatus* value)
{
    *value = status;
    return answer(Op::ReadStatus);
}

bool FaultEngine::readVolume(int* value)
{
    *value = volume;
    return answer(Op::ReadVolume);
}

bool FaultEngine::setVolume(int value)
{
    volumesWritten.append(value);
    // A failed write is still listed in volumesWritten, but it leaves volume unchanged and emits
    // nothing.
    if (!answer(Op::SetVolume))
        return false;
    volume = value;
    emit volumeChanged(value);
    return true;
}

bool FaultEngine::stop()
{
    return answer(Op::Stop);
}

} // namespace orvane
