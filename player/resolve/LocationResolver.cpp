#include "player/resolve/LocationResolver.h"

#include "player/relay/OriginRelay.h"
#include "player/resolve/Locations.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

#include <utility>

namespace orvane {

namespace {

// Endpoints answer as plain text or JSON. Any other text (an SDP description, say) is something libmpv read and
// has its own words for.
bool isAnswerType(const QString& type)
{
    return type.isEmpty() || type.startsWith(QLatin1String("text/plain"), Qt::CaseInsensitive) ||
           type.contains(QLatin1String("json"), Qt::CaseInsensitive);
}

} // namespace

LocationResolver::LocationResolver(QObject* parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(fetchTimeoutMs);
    connect(&m_deadline, &QTimer::timeout, this, &LocationResolver::fetchTimedOut);
}

LocationResolver::~LocationResolver()
{
    dropFetch();
    // Before the network its exchanges use.
    delete m_relay;
}

QNetworkAccessManager* LocationResolver::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return m_network;
}

void LocationResolver::resolve(const QUrl& playlist)
{
    cancel();
    m_walking = true;
    m_asx.start(playlist);
    advance();
}

void LocationResolver::peek(const QUrl& location, const StationHeaders& headers)
{
    cancel();
    m_headers = headers;
    startFetch(location, Fetch::Peek, headers);
}

void LocationResolver::setVideoWindow(QSize devicePixels)
{
    m_window = devicePixels;
}

void LocationResolver::readHls(const QUrl& location, const StationHeaders& headers)
{
    cancel();
    m_headers = headers;
    m_hlsLocation = location;
    startFetch(location, Fetch::Hls, headers);
}

void LocationResolver::mediaFailed(const QString& reason)
{
    if (!m_walking)
        return;
    m_asx.failed(reason);
    advance();
}

void LocationResolver::mediaEnded()
{
    if (m_walking)
        advance();
}

void LocationResolver::cancel()
{
    dropFetch();
    dropRelay();
    m_variants.clear();
    m_chosen = -1;
    m_asx = AsxResolver();
    m_walking = false;
}

void LocationResolver::startFetch(const QUrl& url, Fetch purpose, const StationHeaders& headers)
{
    dropFetch();
    const QString reserved = locations::reservedHostReason(url.toString());
    if (!reserved.isEmpty()) {
        if (purpose == Fetch::Variant) {
            // libmpv says why on its own.
        } else if (purpose == Fetch::Playlist) {
            m_asx.failed(reserved);
            advance();
        } else {
            emit peekFailed(reserved);
        }
        return;
    }
    const QNetworkRequest request = stationRequest(url, headers, maxRedirects);
    m_fetch = purpose;
    m_body.clear();
    m_certificateError.clear();
    m_deadline.start();
    m_reply = network()->get(request);
    // Qt has refused the connection by then; only the first reason is worth saying.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        if (m_certificateError.isEmpty() && !errors.isEmpty())
            m_certificateError = errors.first().errorString();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &LocationResolver::fetchProgress);
    connect(m_reply, &QNetworkReply::finished, this, &LocationResolver::fetchFinished);
    emit fetchingChanged();
}

void LocationResolver::dropFetch()
{
    m_deadline.stop();
    m_fetch = Fetch::None;
    m_body.clear();
    if (!m_reply)
        return;
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    disconnect(reply, nullptr, this, nullptr);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

// Only so much is read: an unknown answer or a playlist, up to one byte past its cap.
qsizetype LocationResolver::bodyCap() const
{
    switch (m_fetch) {
    case Fetch::Peek:
        return peekBytes + 1;
    case Fetch::Hls:
    case Fetch::Variant:
        return kHlsMaxBodySize + 1;
    default:
        return kAsxMaxBodySize + 1;
    }
}

void LocationResolver::fetchProgress()
{
    const qsizetype cap = bodyCap();
    if (cap > m_body.size())
        m_body += m_reply->read(cap - m_body.size());
    if (m_body.size() >= cap)
        fetchFinished();
}

void LocationResolver::fetchFinished()
{
    if (!m_reply)
        return;
    if (m_reply->isFinished())
        m_body += m_reply->read(qMax<qsizetype>(0, bodyCap() - m_body.size()));
    const bool failed = m_reply->isFinished() && m_reply->error() != QNetworkReply::NoError;
    const QString error = failed ? fetchError(m_body) : QString();
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const Fetch purpose = m_fetch;
    // An HLS playlist's addresses are relative to where it came from, redirects followed.
    const QUrl url = purpose == Fetch::Hls || purpose == Fetch::Variant ? m_reply->url() : m_reply->request().url();
    const QByteArray body = m_body;
    dropFetch();
    emit fetchingChanged();
    concluded(purpose, url, body, type, error);
}

void LocationResolver::fetchTimedOut()
{
    if (!m_reply)
        return;
    const QUrl url = m_reply->request().url();
    const Fetch purpose = m_fetch;
    dropFetch();
    emit fetchingChanged();
    concluded(purpose, url, {}, {}, QStringLiteral("The server did not answer"));
}

void LocationResolver::concluded(Fetch purpose, const QUrl& url, const QByteArray& body, const QString& type,
                                 const QString& error)
{
    if (purpose == Fetch::Playlist) {
        if (!error.isEmpty())
            m_asx.failed(error);
        else
            m_asx.feed(body, type);
        advance();
    } else if (purpose == Fetch::Variant) {
        // A variant that can't be read is libmpv's to report.
        if (error.isEmpty())
            variantRead(url, body);
    } else if (!error.isEmpty()) {
        emit peekFailed(error);
    } else if (purpose == Fetch::Hls) {
        readHlsBody(url, body, type);
    } else {
        peeked(url, body, type);
    }
}

void LocationResolver::readHlsBody(const QUrl& url, const QByteArray& body, const QString& type)
{
    const bool truncated = body.size() > kHlsMaxBodySize;
    const HlsPlaylist playlist = parseHlsPlaylist(truncated ? body.first(kHlsMaxBodySize) : body, url, truncated);
    QString error = playlist.error;
    if (error.isEmpty() && namesAddress(playlist, m_hlsLocation))
        error = QStringLiteral("The HLS playlist names itself");
    if (!error.isEmpty()) {
        emit peekFailed(error);
        return;
    }
    if (playlist.kind == HlsPlaylist::Kind::NotHls &&
        type.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive)) {
        emit peekFailed(QStringLiteral("The server sent a web page, not a stream"));
        return;
    }
    // Whatever else was served there is libmpv's to read as it is. A media playlist goes inside a master of its
    // own, for the connection that saves.
    const QString location = m_hlsLocation.toString(QUrl::FullyEncoded);
    if (playlist.kind == HlsPlaylist::Kind::NotHls) {
        emit streamChosen(location);
        return;
    }
    if (playlist.kind == HlsPlaylist::Kind::Media) {
        HlsVariant media;
        media.url = url;
        emit streamChosen(singleVariantLocation(throughRelay(media, url)));
        return;
    }
    const int chosen = chooseHlsVariant(playlist.variants, m_window);
    const HlsVariant& variant = playlist.variants.at(chosen);
    // Its playlist alone would play without sound: FFmpeg reads the master and joins them.
    if (variant.separateAudio) {
        emit streamChosen(location);
        return;
    }
    m_variants = playlist.variants;
    m_chosen = chosen;
    m_hlsFinal = url;
    const HlsVariant opened = throughRelay(variant, url);
    emit streamChosen(singleVariantLocation(opened));
    // Looked at alongside libmpv, so the first sound waits for no extra round trip (the relay looks at its own).
    if (opened.url == variant.url)
        startFetch(variant.url, Fetch::Variant, m_headers);
}

QString LocationResolver::largerVariant()
{
    if (m_chosen < 0 || m_window.isEmpty())
        return {};
    const int due = chooseHlsVariant(m_variants, m_window);
    const QSize playing = m_variants.at(m_chosen).resolution;
    const QSize wanted = m_variants.at(due).resolution;
    if (m_variants.at(due).separateAudio || !wanted.isValid() ||
        qint64(wanted.width()) * wanted.height() <= qint64(playing.width()) * playing.height())
        return {};
    m_chosen = due;
    // Looked at as the first one was: a master in its place would have libmpv request without end.
    const HlsVariant opened = throughRelay(m_variants.at(due), m_hlsFinal);
    if (opened.url == m_variants.at(due).url)
        startFetch(opened.url, Fetch::Variant, m_headers);
    return singleVariantLocation(opened);
}

// FFmpeg would open a connection for the variant's playlist and another for its segments, a TCP and a TLS
// handshake each; through the relay both go over the connection that brought the master (fetched at once, and
// looked at as a variant is).
HlsVariant LocationResolver::throughRelay(HlsVariant variant, const QUrl& playlist)
{
    if (!m_relay) {
        auto* relay = new OriginRelay(network(), playlist, m_headers, this);
        if (!relay->listen()) {
            delete relay;
            return variant;
        }
        connect(relay, &OriginRelay::prefetched, this, &LocationResolver::variantRead);
        m_relay = relay;
    }
    if (!m_relay->serves(variant.url))
        return variant;
    m_relay->prefetch(variant.url);
    variant.url = m_relay->local(variant.url);
    return variant;
}

void LocationResolver::dropRelay()
{
    if (!m_relay)
        return;
    m_relay->disconnect(this);
    std::exchange(m_relay, nullptr)->deleteLater();
}

// A variant that is a master itself would have FFmpeg's reader request the masters it names without end.
void LocationResolver::variantRead(const QUrl& url, const QByteArray& body)
{
    const bool truncated = body.size() > kHlsMaxBodySize;
    const HlsPlaylist playlist = parseHlsPlaylist(truncated ? body.first(kHlsMaxBodySize) : body, url, truncated);
    if (playlist.kind != HlsPlaylist::Kind::Master)
        return;
    const bool loop = namesAddress(playlist, m_hlsFinal) || namesAddress(playlist, m_hlsLocation);
    emit streamRefused(loop ? QStringLiteral("The station's HLS playlists name each other")
                            : QStringLiteral("The station's HLS variant is a master playlist itself"));
}

void LocationResolver::peeked(const QUrl& url, const QByteArray& body, const QString& type)
{
    if (parseHlsPlaylist(body.first(qMin(body.size(), kHlsMaxBodySize)), url).kind == HlsPlaylist::Kind::Master) {
        // An answer that is a master playlist is read as one.
        m_hlsLocation = url;
        readHlsBody(url, body, type);
        return;
    }
    if (!looksLikeAsx(body, type, url.toString())) {
        const StreamAnswer answer = readStreamAnswer(body);
        if (answer.namesStream() && locations::isHttp(locations::normalized(answer.address)))
            emit addressFound(answer.address);
        else if (answer.namesStream())
            emit peekFailed(QStringLiteral("The station's server named a location that is not on the network"));
        else if (type.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive))
            emit peekFailed(QStringLiteral("The server sent a web page, not a stream"));
        else if (answer.text && isAnswerType(type))
            emit peekFailed(QStringLiteral("The station's server answered but named no stream"));
        else
            emit peekFailed(QString());
        return;
    }
    m_walking = true;
    if (body.size() <= peekBytes) {
        m_asx.start(url, body, type);
        advance();
    } else {
        // The head was enough to tell; the whole playlist is fetched anew.
        m_asx.start(url);
        advance();
    }
}

QString LocationResolver::fetchError(const QByteArray& body) const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const QString phrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QString error = QStringLiteral("HTTP error %1 %2").arg(status).arg(phrase).trimmed();
        if (m_fetch == Fetch::Playlist)
            return error;
        // A broadcaster's endpoint refuses listeners abroad with a word of its own.
        const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
        return refusalReason(error, refusalMessage(body, type));
    }
    if (!m_certificateError.isEmpty())
        return QStringLiteral("The station's certificate is not valid: ") + m_certificateError;
    switch (m_reply->error()) {
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("Too many redirects");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Unknown host");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The server did not answer");
    default:
        return m_reply->errorString();
    }
}

// One step of the walk: fetch the next playlist, or offer the next media location.
void LocationResolver::advance()
{
    const AsxResolver::Candidate candidate = m_asx.next();
    switch (candidate.kind) {
    case AsxResolver::Kind::Playlist:
        startFetch(candidate.url, Fetch::Playlist);
        return;
    case AsxResolver::Kind::Media:
        emit mediaOffered(candidate.location());
        return;
    case AsxResolver::Kind::None:
        m_walking = false;
        emit walkEnded(m_asx.lastError());
        return;
    }
}

} // namespace orvane
