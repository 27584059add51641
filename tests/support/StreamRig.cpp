/*
 * Talks to the rig's stream server over HTTP to start its MMS and RTSP servers, and remembers the
 * ports it answers with for the URL builders. Also reads the HTTP server's request log. SoundClock
 * times the first sound after a mark, using its own low-rate recorder. GuiWatch measures, from a
 * separate thread, how long queued calls wait before the GUI thread runs them.
 */
#include "StreamRig.h"

#include "Rig.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>

namespace orvane::test {

namespace {

constexpr int clockRate = 8000;
constexpr int clockLatencyMs = 10;
constexpr int startServersTimeoutMs = 90000;

// The ports the stream server answered with; the rig's environment names the same ones unless a port it picked
// was taken meanwhile.
QJsonObject& serverPorts()
{
    static QJsonObject ports;
    return ports;
}

QString serverUrl(const char* scheme, const char* portVariable, const QString& path)
{
    // A port from the server's answer wins. Before startStreamServers succeeds, or for a scheme
    // the answer did not name, the environment's port is used.
    const int answered = serverPorts().value(QLatin1String(scheme)).toInt();
    const QString port = answered > 0 ? QString::number(answered) : qEnvironmentVariable(portVariable);
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme), port, path);
}

} // namespace

bool startStreamServers(QString* error)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(httpUrl(QStringLiteral("/servers/start"))));
    // The reply waits while the server starts its servers, for up to startServersTimeoutMs.
    request.setTransferTimeout(startServersTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() == QNetworkReply::NoError) {
        serverPorts() = QJsonDocument::fromJson(reply->readAll()).object();
        return true;
    }
    *error = reply->errorString() + QStringLiteral(": ") + QString::fromUtf8(reply->readAll()).trimmed();
    return false;
}

QString mmsUrl(const QString& path)
{
    return serverUrl("mms", "ORVANE_MMS_PORT", path);
}

QString rtspUrl(const QString& path)
{
    return serverUrl("rtsp", "ORVANE_RTSP_PORT", path);
}

QStringList httpRequests()
{
    QFile log(qEnvironmentVariable("ORVANE_HTTP_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

int requestsFor(const QString& text, RequestMatch match)
{
    const QString get = QStringLiteral("GET ") + text;
    const QStringList lines = httpRequests();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
        switch (match) {
        case RequestMatch::Path:
            // Path needs the space after the path, so "/a" matches "GET /a icy=1" but not "GET
            // /ab"; PathPrefix matches both.
            return line.startsWith(get + u' ');
        case RequestMatch::PathPrefix:
            return line.startsWith(get);
        case RequestMatch::Anywhere:
            return line.contains(text);
        }
        return false;
    }));
}

SoundClock::SoundClock()
    : m_recorder(clockRate, clockLatencyMs)
{
}

bool SoundClock::start()
{
    // Waits for 100 ms of samples, so data is already flowing before any mark.
    return m_recorder.start() && m_recorder.record(100, Wait::Blocking);
}

void SoundClock::mark()
{
    // At two bytes a sample, the mark is a sample index into the buffer.
    m_markSample = m_recorder.samples().size() / 2;
}

qint64 SoundClock::firstSoundMs()
{
    const QByteArray& samples = m_recorder.samples();
    // soundLevel 0.01 becomes a threshold of 327 on the sample scale. A single sample beyond it,
    // positive or negative, counts as sound.
    const auto threshold = static_cast<std::int16_t>(soundLevel * 32768);
    for (qsizetype i = m_markSample; i < samples.size() / 2; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, samples.constData() + i * 2, sizeof sample);
        if (sample > threshold || sample < -threshold)
            return (i - m_markSample) * 1000 / clockRate;
    }
    return -1;
}

GuiWatch::GuiWatch(int limitMs)
    : m_limitMs(limitMs)
    , m_thread([this] { run(); })
{
}

GuiWatch::~GuiWatch()
{
    m_stop = true;
    m_thread.join();
}

bool GuiWatch::answered() const
{
    const qint64 worst = m_worstMs;
    qInfo("longest answer of the GUI thread: %lld ms", worst);
    return worst < answerBoundMs;
}

void GuiWatch::run()
{
    using Clock = std::chrono::steady_clock;
    while (!m_stop) {
        // Shared, so the queued lambda can still set the value if it runs after this round has
        // stopped waiting.
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> answer = answered->get_future();
        const auto posted = Clock::now();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answered] { answered->set_value(); }, Qt::QueuedConnection);
        // Waits in short steps, so the watch ends soon when asked to.
        while (!m_stop && answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
               Clock::now() - posted < std::chrono::milliseconds(m_limitMs)) {
        }
        const qint64 took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted).count();
        // Stopping mid-wait discards that round instead of counting a shortened wait.
        if (m_stop && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        // Only this thread writes m_worstMs; other threads read it through the atomic.
        if (took > m_worstMs)
            m_worstMs = took;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace orvane::test
