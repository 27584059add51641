#include "player/mpv/MpvClient.h"

#include "player/mpv/MpvLibrary.h"
#include "player/resolve/HlsPlaylist.h"

#include <QByteArrayList>
#include <QThread>
#include <QTimer>

#include <clocale>
#include <cstring>
#include <utility>

namespace orvane {

namespace {

// What FFmpeg may open on its own while reading a stream (HLS segments, SDP's RTP, nested playlists): the network
// protocols of the stations, and nothing that listens or reads local files. RTSP carries its media over RTP, on
// UDP ports it negotiates with the server it asked.
constexpr char streamProtocols[] = "http,https,tcp,tls,crypto,httpproxy,mmsh,mmst";
constexpr char rtspProtocols[] = "rtsp,rtp,udp,tcp,tls";
// An HLS variant handed over inside a master of its own, as a data: URI.
constexpr char singleVariantProtocols[] = "data,http,https,tcp,tls,crypto";

QByteArray lavfOptions(const char* protocols, bool shortProbe)
{
    return QByteArray(shortProbe ? "fpsprobesize=0," : "") + "protocol_whitelist=[" + protocols + ']';
}

// libmpv's title of the stream (the name the desktop's sound mixer shows): the property's text, or our name.
QByteArray streamTitleOr(const QByteArray& property)
{
    return "${?" + property + ":${" + property + "}}${!" + property + ":Orvane}";
}

// A value for a loadfile option list, quoted so that commas and brackets inside it stay its own.
QByteArray quotedOption(const QByteArray& value)
{
    return '%' + QByteArray::number(value.size()) + '%' + value;
}

MediaBackend::Error errorKind(int error)
{
    switch (error) {
    case 0:
        return MediaBackend::Error::None;
    case MPV_ERROR_UNKNOWN_FORMAT:
        return MediaBackend::Error::UnknownFormat;
    case MPV_ERROR_LOADING_FAILED:
        return MediaBackend::Error::LoadingFailed;
    default:
        return MediaBackend::Error::Other;
    }
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

MpvClient::MpvClient(QObject* parent)
    : MediaBackend(parent)
    , m_takeUpWatch(new QTimer(this))
{
    m_takeUpWatch->setSingleShot(true);
    m_takeUpWatch->setInterval(takeUpTimeoutMs);
    connect(m_takeUpWatch, &QTimer::timeout, this, &MpvClient::replaceStuckCore);
}

MpvClient::~MpvClient()
{
    shutDown();
}

void MpvClient::shutDown()
{
    // Nothing more is loaded, not even a location that waited for a core still starting.
    m_pending = {};
    if (m_loader)
        adoptCore();
    const bool opening = m_coreOpening || !m_current.location.isEmpty();
    m_takeUpWatch->stop();
    m_started = true;
    if (m_startError.isEmpty())
        m_startError = QStringLiteral("The player has been shut down");
    m_error = m_startError;
    // A core in the middle of opening may be waiting for a lookup that ends in seconds or never: it ends on a
    // thread of its own, and the wait for it is bounded. A core stuck opening has no video output of this file,
    // and any of an earlier one is ended along with it as soon as the lookup returns.
    if (m_mpv && !(opening && retireCore())) {
        // Returns only once no wake-up is running; a drain still queued finds no core.
        m_api->set_wakeup_callback(m_mpv, nullptr, nullptr);
        // Before the video area's window goes: libmpv's own video window lives inside it.
        m_api->terminate_destroy(std::exchange(m_mpv, nullptr));
    }
    m_retired.waitFor(RetiredCores::exitWaitMs);
}

void MpvClient::start(const Settings& settings)
{
    if (std::exchange(m_started, true))
        return;
    m_volume = int(settings.volume);
    m_settings = settings;
    // libmpv refuses to start under any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    startCore();
}

void MpvClient::startCore()
{
    // Opening libmpv and starting its core take a while: the window stays responsive meanwhile.
    m_loader = QThread::create([this, settings = m_settings] { m_loaded = openCore(settings); });
    connect(m_loader, &QThread::finished, this, &MpvClient::adoptCore);
    m_loader->start(QThread::LowPriority);
}

// Any thread: opens libmpv and starts a core with the given settings.
MpvClient::LoadedCore MpvClient::openCore(const Settings& settings)
{
    LoadedCore loaded;
    loaded.api = MpvLibrary::load(&loaded.error);
    const MpvApi* api = loaded.api;
    if (!api)
        return loaded;
    mpv_handle* mpv = api->create();
    if (!mpv) {
        loaded.error = QStringLiteral("libmpv could not be started");
        return loaded;
    }

    const QByteArray networkTimeout = QByteArray::number(networkTimeoutSeconds);
    const QByteArray streamTitle = streamTitleOr("media-title");
    const QByteArray streamLavf = lavfOptions(streamProtocols, false);
    const bool hasWindow = !settings.window.isEmpty();
    const char* const options[][2] = {
        {"vo", "gpu"},
        // Software OpenGL (a desktop without a GPU driver) still shows the picture.
        {"gpu-sw", "yes"},
        // Video goes into the area's window. Without one there is nowhere to show it, and none is decoded.
        {"wid", hasWindow ? settings.window.constData() : nullptr},
        {"vid", hasWindow ? nullptr : "no"},
        // The mouse belongs to the program: libmpv's window takes no clicks and keeps the pointer as it is.
        {"input-cursor", "no"},
        {"cursor-autohide", "no"},
        // The program reads and writes nothing of its own: no config files, scripts or terminal output.
        {"config", "no"},
        {"load-scripts", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"ytdl", "no"},
        {"idle", "yes"},
        // A playlist from the network never opens a local file or a non-network location.
        {"load-unsafe-playlists", "no"},
        // Nothing beside a stream is looked for or remembered: no resume state, no side files of any kind.
        {"resume-playback", "no"},
        {"sub-auto", "no"},
        {"audio-file-auto", "no"},
        {"cover-art-auto", "no"},
        {"autoload-files", "no"},
        {"demuxer-lavf-o", streamLavf.constData()},
        {"audio-client-name", "orvane"},
        // The name of our stream in the desktop's sound mixer.
        {"title", streamTitle.constData()},
        // Live streams: a modest cache, no unbounded back buffer, and a server that goes quiet counts as
        // failed soon (a server that accepts and never answers is reported after this long).
        {"cache", "yes"},
        {"cache-secs", "10"},
        {"demuxer-max-bytes", "8MiB"},
        {"demuxer-max-back-bytes", "1MiB"},
        {"network-timeout", networkTimeout.constData()},
        // Anyone between the listener and the station could otherwise hand the decoders a stream of their choice.
        // The system's certificate store decides, as it does for the program's own requests.
        {"tls-verify", "yes"},
        // A new station replaces the playing one at once: libmpv otherwise lets the old stream's demuxer finish
        // its pending read first, up to a tenth of a second of silence on every switch.
        {"demuxer-termination-timeout", "0"},
        // Software decoding only: probing hardware decoders' interop costs time and prints noise.
        {"hwdec", "no"},
        {"gpu-hwdec-interop", "no"},
    };
    bool configured = true;
    for (const auto& option : options) {
        if (option[1] && api->set_option_string(mpv, option[0], option[1]) < 0)
            configured = false;
    }
    // Built-in scripts that exist only where libmpv has Lua; there is nothing to turn off otherwise.
    for (const char* option : {"osc", "load-stats-overlay", "load-osd-console", "load-auto-profiles"})
        api->set_option_string(mpv, option, "no");
    // The saved state. uiMode needs nothing: this player never shows controls of its own.
    double volume = settings.volume;
    int mute = settings.mute;
    int pause = settings.pause;
    configured = configured && api->set_option(mpv, "volume", MPV_FORMAT_DOUBLE, &volume) >= 0 &&
                 api->set_option(mpv, "mute", MPV_FORMAT_FLAG, &mute) >= 0 &&
                 api->set_option(mpv, "pause", MPV_FORMAT_FLAG, &pause) >= 0;
    if (!configured || api->initialize(mpv) < 0) {
        api->terminate_destroy(mpv);
        loaded.error = QStringLiteral("libmpv could not be started");
        return loaded;
    }
    loaded.core = mpv;
    return loaded;
}

// On this thread: takes over the core openCore() started, or keeps the reason it failed.
void MpvClient::adoptCore()
{
    if (!m_loader)
        return;
    m_loader->wait();
    delete std::exchange(m_loader, nullptr);
    if (m_mpv || !m_startError.isEmpty() || (!m_loaded.core && m_loaded.error.isEmpty()))
        return;
    if (!m_loaded.core) {
        m_startError = m_loaded.error;
        m_error = m_startError;
        // A load that waited for the core ends here, saying why.
        if (!std::exchange(m_pending, {}).location.isEmpty())
            emit ended(m_loadId, End{false, Error::Other, m_startError, false, {}});
        return;
    }
    const bool first = !m_api;
    m_api = m_loaded.api;
    m_mpv = std::exchange(m_loaded.core, nullptr);
    m_coreOpening = false;
    m_api->observe_property(m_mpv, 0, "media-title", MPV_FORMAT_STRING);
    m_api->observe_property(m_mpv, 0, "filename", MPV_FORMAT_STRING);
    m_api->observe_property(m_mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
    m_api->observe_property(m_mpv, 0, "cache-buffering-state", MPV_FORMAT_INT64);
    m_api->observe_property(m_mpv, 0, "vo-configured", MPV_FORMAT_FLAG);
    // The detailed reason for a failure is only in the log.
    m_api->request_log_messages(m_mpv, "warn");
    m_api->set_wakeup_callback(m_mpv, &MpvClient::onWakeup, this);
    // The volume may have been set while the core was starting.
    setVolume(m_volume);
    if (first)
        emit ready();
    const LoadRequest pending = std::exchange(m_pending, {});
    if (!pending.location.isEmpty() && !issueLoad(pending))
        emit ended(m_loadId, End{false, Error::Other, m_error, false, {}});
}

void MpvClient::setVolume(int volume)
{
    m_volume = volume;
    if (!m_mpv)
        return;
    double value = volume;
    m_api->set_property_async(m_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &value);
}

// Once the core has shown a picture, its video output stays up between stations: setting it up again took
// about 180 ms before every TV station's first sound (software OpenGL), and the area is black either way. A
// listener who only ever plays radio never has one made.
void MpvClient::keepVideoOutput()
{
    if (!m_mpv || m_settings.window.isEmpty())
        return;
    char yes[] = "yes";
    char* value = yes;
    m_api->set_property_async(m_mpv, 0, "force-window", MPV_FORMAT_STRING, &value);
}

quint64 MpvClient::load(const LoadRequest& request)
{
    m_loadId += 1;
    m_firstEntry = 0;
    m_entryCount = 0;
    m_expanded = false;
    m_fileStarted = false;
    m_lastError = 0;
    m_pending = {};
    if (!m_startError.isEmpty()) {
        m_error = m_startError;
        return 0;
    }
    if (!m_mpv) {
        m_pending = request;
        return m_loadId;
    }
    return issueLoad(request) ? m_loadId : 0;
}

bool MpvClient::issueLoad(const LoadRequest& request)
{
    const QString& location = request.location;
    const QByteArray bytes = location.toUtf8();
    QByteArrayList options;
    // How much of the stream is read to learn its codecs before playing: the library's 5 s hold up MMS and RTSP
    // stations with video for seconds, and most of it goes on estimating a live video's frame rate, which
    // playback takes from the timestamps anyway. Plain http streams start sooner with the default.
    const bool rtsp = location.startsWith(QLatin1String("rtsp"));
    if (rtsp || location.startsWith(QLatin1String("mms"))) {
        options << "demuxer-lavf-analyzeduration=1.5"
                << "demuxer-lavf-o=" + quotedOption(lavfOptions(rtsp ? rtspProtocols : streamProtocols, true));
    }
    if (location.startsWith(QLatin1String(kSingleVariantScheme))) {
        // FFmpeg's HLS reader otherwise fetches the next segment on a second connection while the first is still
        // arriving: on a slow or distant link the two share the bandwidth, and the first sound waits.
        options << "demuxer-lavf-o=" + quotedOption(lavfOptions(singleVariantProtocols, false) + ",http_multiple=0");
        // Its file name is the data: URI, which the sound mixer would show: only a title the stream gives is.
        options << "title=" + quotedOption(streamTitleOr("metadata/by-key/title"));
    }
    // For this file only, so every request of it (playlist, segments, reloads) carries them and the next
    // station's none.
    if (!request.headers.referer.isEmpty())
        options << "referrer=" + quotedOption(request.headers.referer);
    if (!request.headers.userAgent.isEmpty())
        options << "user-agent=" + quotedOption(request.headers.userAgent);
    const QByteArray joined = options.join(',');
    const char* command[] = {"loadfile", bytes.constData(), "replace", options.isEmpty() ? nullptr : joined.constData(),
                             nullptr};
    const int result = m_api->command_async(m_mpv, m_loadId, command);
    if (result < 0) {
        m_error = errorText(result);
        return false;
    }
    m_current = request;
    m_takeUpWatch->start();
    return true;
}

// The core has not begun the current load in time: it is still waiting for the last one's opening. The load goes
// to a fresh core; while as many stuck cores as may be are still ending, it waits for this one after all, and
// another look is taken a while later.
void MpvClient::replaceStuckCore()
{
    // Its answer may be on its way already.
    drainEvents();
    if (m_current.location.isEmpty())
        return;
    if (!m_mpv || !retireCore()) {
        m_takeUpWatch->start();
        return;
    }
    m_firstEntry = 0;
    m_entryCount = 0;
    m_expanded = false;
    m_pending = std::exchange(m_current, {});
    startCore();
}

// Gives the current core up: nothing of it is heard from again, and it neither plays what it was given nor goes on
// to it once its lookup returns. False, with the core kept, when it cannot be given up now.
bool MpvClient::retireCore()
{
    if (m_retired.isFull())
        return false;
    m_api->set_wakeup_callback(m_mpv, nullptr, nullptr);
    const char* command[] = {"stop", nullptr};
    m_api->command_async(m_mpv, 0, command);
    if (!m_retired.retire(m_api, m_mpv)) {
        m_api->set_wakeup_callback(m_mpv, &MpvClient::onWakeup, this);
        return false;
    }
    m_mpv = nullptr;
    m_coreOpening = false;
    return true;
}

void MpvClient::stop()
{
    // Whatever is still on its way of the current load belongs to nothing now.
    m_loadId += 1;
    m_entryCount = 0;
    m_fileStarted = false;
    m_pending = {};
    m_current = {};
    m_takeUpWatch->stop();
    if (!m_mpv)
        return;
    const char* command[] = {"stop", nullptr};
    m_api->command_async(m_mpv, 0, command);
}

QString MpvClient::errorText(int error) const
{
    return capitalized(QString::fromUtf8(m_api->error_string(error)));
}

// Called on a libmpv thread: only hand over to the GUI thread, once per batch of events.
void MpvClient::onWakeup(void* client)
{
    auto* self = static_cast<MpvClient*>(client);
    if (!self->m_wakeupQueued.exchange(true))
        QMetaObject::invokeMethod(self, &MpvClient::drainEvents, Qt::QueuedConnection);
}

void MpvClient::drainEvents()
{
    m_wakeupQueued = false;
    while (m_mpv) {
        const mpv_event* event = m_api->wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

bool MpvClient::isOurs(qint64 entryId) const
{
    return m_entryCount > 0 && entryId >= m_firstEntry && entryId < m_firstEntry + m_entryCount;
}

void MpvClient::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY: {
        if (event.reply_userdata == 0 || event.reply_userdata != m_loadId)
            return;
        if (event.error < 0) {
            endLoad(false, event.error);
            return;
        }
        const mpv_node& result = static_cast<const mpv_event_command*>(event.data)->result;
        if (result.format != MPV_FORMAT_NODE_MAP)
            return;
        for (int i = 0; i < result.u.list->num; ++i) {
            if (std::strcmp(result.u.list->keys[i], "playlist_entry_id") == 0) {
                m_firstEntry = result.u.list->values[i].u.int64;
                m_entryCount = 1;
            }
        }
        return;
    }
    case MPV_EVENT_START_FILE:
        m_coreOpening = true;
        if (!isOurs(static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id))
            return;
        m_current = {};
        m_takeUpWatch->stop();
        m_fileStarted = true;
        m_factsAsked = false;
        m_facts = {};
        m_lastError = 0;
        emit fileStarted(m_loadId);
        return;
    case MPV_EVENT_FILE_LOADED:
        m_coreOpening = false;
        return;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!m_fileStarted)
            return;
        // What the stream is decides what its end means; asked now, while this file is the one loaded.
        if (!std::exchange(m_factsAsked, true)) {
            for (const char* name : {"file-size", "seekable", "file-format"})
                m_api->get_property_async(m_mpv, m_loadId, name, MPV_FORMAT_NODE);
        }
        emit playbackStarted(m_loadId);
        return;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        if (event.reply_userdata == m_loadId && event.error >= 0)
            handleFact(event);
        return;
    case MPV_EVENT_END_FILE:
        handleEndFile(event);
        return;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        emit logLine(QString::fromUtf8(message->prefix), QString::fromUtf8(message->text));
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(event);
        return;
    default:
        return;
    }
}

void MpvClient::handlePropertyChange(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    const char* name = property->name;
    const bool has = property->format != MPV_FORMAT_NONE && property->data;
    if (std::strcmp(name, "media-title") == 0)
        emit mediaTitleChanged(has ? QString::fromUtf8(*static_cast<char**>(property->data)) : QString());
    else if (std::strcmp(name, "filename") == 0)
        emit fileNameChanged(has ? QString::fromUtf8(*static_cast<char**>(property->data)) : QString());
    else if (std::strcmp(name, "paused-for-cache") == 0)
        emit pausedForCacheChanged(has && *static_cast<int*>(property->data));
    else if (std::strcmp(name, "cache-buffering-state") == 0)
        emit bufferingChanged(has ? int(*static_cast<int64_t*>(property->data)) : 0);
    else if (std::strcmp(name, "vo-configured") == 0 && has && *static_cast<int*>(property->data))
        keepVideoOutput();
}

void MpvClient::handleFact(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    if (property->format != MPV_FORMAT_NODE || !property->data)
        return;
    const char* name = property->name;
    const auto* node = static_cast<const mpv_node*>(property->data);
    if (std::strcmp(name, "file-size") == 0)
        m_facts.sizeKnown = node->format == MPV_FORMAT_INT64 && node->u.int64 > 0;
    else if (std::strcmp(name, "seekable") == 0)
        m_facts.seekable = node->format == MPV_FORMAT_FLAG && node->u.flag;
    else if (std::strcmp(name, "file-format") == 0 && node->format == MPV_FORMAT_STRING)
        m_facts.format = QString::fromUtf8(node->u.string);
}

void MpvClient::handleEndFile(const mpv_event& event)
{
    m_coreOpening = false;
    const auto* end = static_cast<const mpv_event_end_file*>(event.data);
    if (!isOurs(end->playlist_entry_id))
        return;
    switch (end->reason) {
    case MPV_END_FILE_REASON_REDIRECT:
        // A playlist: its entries are what plays now.
        if (end->playlist_insert_num_entries > 0) {
            m_firstEntry = end->playlist_insert_id;
            m_entryCount = end->playlist_insert_num_entries;
            m_expanded = true;
        }
        return;
    case MPV_END_FILE_REASON_EOF:
    case MPV_END_FILE_REASON_ERROR:
        break;
    default: // stopped or replaced by us
        return;
    }
    if (end->reason == MPV_END_FILE_REASON_ERROR)
        m_lastError = end->error;
    // libmpv goes on to the next entry of a playlist by itself.
    if (end->playlist_entry_id < m_firstEntry + m_entryCount - 1)
        return;
    endLoad(end->reason == MPV_END_FILE_REASON_EOF, m_lastError);
}

void MpvClient::endLoad(bool eof, int error)
{
    m_current = {};
    m_takeUpWatch->stop();
    m_entryCount = 0;
    m_fileStarted = false;
    End end;
    end.eof = eof;
    end.error = errorKind(error);
    end.errorText = error < 0 ? errorText(error) : QString();
    end.expanded = m_expanded;
    end.facts = m_facts;
    emit ended(m_loadId, end);
}

} // namespace orvane
