#pragma once

// The rig's stream servers beyond plain HTTP (MMS, RTSP, started on demand), and two probes the stream tests
// share: when sound starts on the null sink, and how long the GUI thread takes to answer.

#include "SinkRecorder.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace orvane::test {

// Asks the rig's stream server to start its MMS and RTSP servers (once per rig; a few seconds the first time).
// False, with the server's answer in *error, when they can't be started.
bool startStreamServers(QString* error);

// mms://127.0.0.1:PORT/path and rtsp://127.0.0.1:PORT/path on the rig's servers; path may be empty.
QString mmsUrl(const QString& path);
QString rtspUrl(const QString& path);

// The request lines the rig's HTTP server logged so far ("GET /path?query icy=1").
QStringList httpRequests();

// Which of those requestsFor() counts: GETs of exactly this path (query included), GETs of any path that begins
// with it, or any request whose line holds it (a marker put into the locations a test means to count).
enum class RequestMatch { Path, PathPrefix, Anywhere };
int requestsFor(const QString& text, RequestMatch match = RequestMatch::Path);

// Records the null sink from start() on, so the time from a moment to the first sound can be read.
class SoundClock {
public:
    SoundClock();
    // True once the recorder delivers samples.
    bool start();
    // From now on: the moment firstSoundMs() counts from.
    void mark();
    // Milliseconds from mark() to the first sample above the sound level, or -1 while there is none.
    qint64 firstSoundMs();

private:
    SinkRecorder m_recorder;
    qsizetype m_markSample = 0;
};

// Posts a call to the GUI thread every 50 ms from a thread of its own and keeps the longest time one took to
// run. A wait that reaches the limit counts as the limit. Only waits that keep the event loop running belong
// under a watch: the sink's level, for one, is read with blocking waits.
class GuiWatch {
public:
    // The GUI thread runs a queued call within this long, whatever the player is going through.
    static constexpr int answerBoundMs = 2000;

    explicit GuiWatch(int limitMs = 10000);
    ~GuiWatch();
    qint64 worstMs() const { return m_worstMs; }
    // Logs the longest answer so far; false when it took answerBoundMs or more.
    bool answered() const;

private:
    void run();

    int m_limitMs;
    std::atomic_bool m_stop = false;
    std::atomic<qint64> m_worstMs = 0;
    std::thread m_thread;
};

} // namespace orvane::test
