/*
 * Runs parec on the sink monitor named by ORVANE_SINK_MONITOR, reading raw 16-bit little-endian
 * mono. Its output is appended to a buffer, and RMS levels are computed over sample ranges.
 * sinkLevel makes a fresh recorder for each measurement. waitForSound and waitForSilence repeat
 * such short measurements until one crosses a threshold or the time runs out.
 */
#include "SinkRecorder.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvane::test {

namespace {

constexpr int startMs = 5000;
constexpr int stopMs = 2000;
constexpr int waitWindowMs = 200;
constexpr qsizetype sampleBytes = 2;

bool waitForLevel(int timeoutMs, bool sound, Wait wait)
{
    QElapsedTimer timer;
    timer.start();
    do {
        const double level = sinkLevel(waitWindowMs, wait);
        // A failed recording gives -1, which counts as neither sound nor silence, so the loop
        // tries again.
        if (sound ? level > soundLevel : (level >= 0 && level < silenceLevel))
            return true;
    } while (timer.elapsed() < timeoutMs);
    return false;
}

} // namespace

SinkRecorder::SinkRecorder(int rate, int latencyMs)
    : m_rate(rate)
    , m_latencyMs(latencyMs)
{
}

SinkRecorder::~SinkRecorder()
{
    // Asks parec to end, and kills it if it has not exited within stopMs.
    if (m_recorder.state() == QProcess::NotRunning)
        return;
    m_recorder.terminate();
    if (!m_recorder.waitForFinished(stopMs)) {
        m_recorder.kill();
        m_recorder.waitForFinished(stopMs);
    }
}

bool SinkRecorder::start()
{
    m_recorder.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=") + qEnvironmentVariable("ORVANE_SINK_MONITOR"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                      QStringLiteral("--rate=%1").arg(m_rate), QStringLiteral("--latency-msec=%1").arg(m_latencyMs),
                      QStringLiteral("--raw")});
    return m_recorder.waitForStarted(startMs);
}

const QByteArray& SinkRecorder::samples()
{
    m_samples += m_recorder.readAllStandardOutput();
    return m_samples;
}

bool SinkRecorder::record(int milliseconds, Wait wait)
{
    // Counted in samples, not wall time: the recorder needs a moment before data flows.
    const qsizetype wanted = samples().size() + qsizetype(milliseconds) * m_rate / 1000 * sampleBytes;
    const int deadlineMs = milliseconds + startMs;
    if (wait == Wait::EventLoop)
        return QTest::qWaitFor([&] { return samples().size() >= wanted; }, deadlineMs);
    QElapsedTimer timer;
    timer.start();
    while (samples().size() < wanted && timer.elapsed() < deadlineMs) {
        // Stops early once parec has exited and no data arrived in this step.
        if (!m_recorder.waitForReadyRead(100) && m_recorder.state() != QProcess::Running)
            break;
    }
    return samples().size() >= wanted;
}

double SinkRecorder::level(qsizetype from, qsizetype count) const
{
    // Ranges are counted in samples; any range reaching past the buffered bytes gives -1.
    if (count <= 0 || from < 0 || (from + count) * sampleBytes > m_samples.size())
        return -1;
    double sum = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, m_samples.constData() + i * sampleBytes, sizeof sample);
        // Scales to -1..1: a constant sample of 16384 gives a level of 0.5.
        const double x = sample / 32768.0;
        sum += x * x;
    }
    return std::sqrt(sum / double(count));
}

double sinkLevel(int milliseconds, Wait wait)
{
    SinkRecorder recorder;
    if (!recorder.start() || !recorder.record(milliseconds, wait))
        return -1;
    return recorder.level(0, qsizetype(milliseconds) * recorder.rate() / 1000);
}

bool waitForSound(int timeoutMs, Wait wait)
{
    return waitForLevel(timeoutMs, true, wait);
}

bool waitForSilence(int timeoutMs, Wait wait)
{
    return waitForLevel(timeoutMs, false, wait);
}

} // namespace orvane::test
