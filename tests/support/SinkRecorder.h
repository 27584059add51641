#pragma once

// The rig's PulseAudio null sink, heard through its monitor (parec): 16-bit mono samples.

#include <QByteArray>
#include <QProcess>

namespace orvane::test {

// Levels that tell sound from silence on the null sink (which carries exact zeros when nothing plays).
constexpr double soundLevel = 0.01;
constexpr double silenceLevel = 0.001;

// How a recording waits for its samples: blocking the thread, or running the event loop meanwhile, so that
// input sent to the program under test and its timers are handled.
enum class Wait { Blocking, EventLoop };

class SinkRecorder {
public:
    explicit SinkRecorder(int rate = 44100, int latencyMs = 20);
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Starts the recorder; false when it does not start.
    bool start();
    // Waits until at least that much sound more has been recorded, within the time plus a margin for the
    // recorder's start; false when it did not come.
    bool record(int milliseconds, Wait wait);
    // The samples recorded so far, picked up without waiting.
    const QByteArray& samples();
    int rate() const { return m_rate; }

    // The RMS level, 0 (silence) .. 1 (full scale), of `count` samples from the index `from`.
    double level(qsizetype from, qsizetype count) const;

private:
    QProcess m_recorder;
    QByteArray m_samples;
    int m_rate;
    int m_latencyMs;
};

// Records for that long and returns the level; negative when recording failed.
double sinkLevel(int milliseconds, Wait wait = Wait::Blocking);

// Records in short windows until one is above soundLevel (below silenceLevel) or the time is up.
bool waitForSound(int timeoutMs, Wait wait = Wait::Blocking);
bool waitForSilence(int timeoutMs, Wait wait = Wait::Blocking);

} // namespace orvane::test
