#include "player/resolve/LocationResolver.h"

#include "player/resolve/Locations.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace orvane {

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

void LocationResolver::peek(const QUrl& location)
{
    cancel();
    startFetch(location, Fetch::Peek);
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
    m_asx = AsxResolver();
    m_walking = false;
}

void LocationResolver::startFetch(const QUrl& url, Fetch purpose)
{
    dropFetch();
    const QString reserved = locations::reservedHostReason(url.toString());
    if (!reserved.isEmpty()) {
        if (purpose == Fetch::Playlist) {
            m_asx.failed(reserved);
            advance();
        } else {
            emit peekFailed(reserved);
        }
        return;
    }
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Orvane"));
    m_fetch = purpose;
    m_body.clear();
    m_deadline.start();
    m_reply = network()->get(request);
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

// Only so much is read: a look at the head of an unknown answer, a playlist up to one byte past its cap.
void LocationResolver::fetchProgress()
{
    const qsizetype cap = m_fetch == Fetch::Peek ? peekBytes : kAsxMaxBodySize + 1;
    if (cap > m_body.size())
        m_body += m_reply->read(cap - m_body.size());
    if (m_body.size() >= cap)
        fetchFinished();
}

void LocationResolver::fetchFinished()
{
    if (!m_reply)
        return;
    if (m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
        m_body += m_reply->read(qMax<qsizetype>(0, kAsxMaxBodySize + 1 - m_body.size()));
    const bool failed = m_reply->isFinished() && m_reply->error() != QNetworkReply::NoError;
    const QString error = failed ? fetchError() : QString();
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QUrl url = m_reply->request().url();
    const QByteArray body = m_body;
    const Fetch purpose = m_fetch;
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
    } else if (!error.isEmpty()) {
        emit peekFailed(error);
    } else {
        peeked(url, body, type);
    }
}

void LocationResolver::peeked(const QUrl& url, const QByteArray& body, const QString& type)
{
    if (!looksLikeAsx(body.left(peekBytes), type, url.toString())) {
        const bool webPage = type.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive);
        emit peekFailed(webPage ? QStringLiteral("The server sent a web page, not a stream") : QString());
        return;
    }
    m_walking = true;
    if (body.size() < peekBytes) {
        m_asx.start(url, body, type);
        advance();
    } else {
        // The head was enough to tell; the whole playlist is fetched anew.
        m_asx.start(url);
        advance();
    }
}

QString LocationResolver::fetchError() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const QString phrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return QStringLiteral("HTTP error %1 %2").arg(status).arg(phrase).trimmed();
    }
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
