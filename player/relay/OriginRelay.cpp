#include "player/relay/OriginRelay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace orvane {

namespace {

// What is read from the server ahead of a client, and what a client may leave unread on its connection: past
// these the server's data waits in the kernel, and the server is slowed to the client's pace.
constexpr qint64 kReplyBuffer = 256 * 1024;
constexpr qint64 kClientBacklog = 512 * 1024;
constexpr qint64 kChunk = 64 * 1024;

QByteArray phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 504:
        return "Gateway Timeout";
    default:
        // The server's own words are not passed on; FFmpeg goes by the number.
        return "Relayed";
    }
}

// A header value from the server, on one line of its own.
QByteArray oneLine(QByteArray value)
{
    value.replace('\r', ' ').replace('\n', ' ');
    return value.left(1024);
}

// Only a plain byte range is passed on to the server.
bool isByteRange(const QByteArray& value)
{
    if (!value.startsWith("bytes=") || value.size() > 64)
        return false;
    for (const char c : value.sliced(6)) {
        if ((c < '0' || c > '9') && c != '-' && c != ',')
            return false;
    }
    return true;
}

} // namespace

// One request to the server. Its answer goes to a client, or is held (bounded) until a client asks for it.
class RelayExchange : public QObject {
public:
    RelayExchange(OriginRelay* relay, QNetworkReply* reply, const QUrl& remote, const QByteArray& range, bool prefetch)
        : m_relay(relay)
        , m_reply(reply)
        , m_remote(remote)
        , m_range(range)
        , m_prefetch(prefetch)
    {
        setParent(relay);
        m_deadline.setSingleShot(true);
        m_deadline.start(OriginRelay::answerTimeoutMs);
        m_lifetime.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &RelayExchange::timedOut);
        connect(&m_lifetime, &QTimer::timeout, this, [this] { m_relay->release(this); });
        connect(reply, &QNetworkReply::metaDataChanged, this, &RelayExchange::metaData);
        connect(reply, &QNetworkReply::readyRead, this, &RelayExchange::progress);
        connect(reply, &QNetworkReply::finished, this, &RelayExchange::replyFinished);
    }

    ~RelayExchange() override
    {
        if (!m_reply)
            return;
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }

    const QUrl& remote() const { return m_remote; }
    // It asks for the whole body, so it may answer any request for the address.
    bool whole() const { return m_range.isEmpty() || m_range == "bytes=0-"; }
    // No client's any more: from now on it answers the address its answer came from.
    void detach()
    {
        m_client = nullptr;
        if (m_reply)
            m_remote = m_reply->url();
    }
    // Held for a client to come, for a while.
    void keep()
    {
        m_lifetime.start(OriginRelay::heldLifetimeMs);
        progress();
    }
    void attach(RelayClient* client)
    {
        m_lifetime.stop();
        m_client = client;
    }
    // Done with: nothing of it reaches anyone from now on, and it goes once control is back in the event loop.
    void drop()
    {
        m_dropped = true;
        m_client = nullptr;
        m_deadline.stop();
        m_lifetime.stop();
        if (m_reply)
            m_reply->disconnect(this);
        deleteLater();
    }

    // The server's answer has begun (a redirect Qt would not follow counts as none).
    bool answered() const { return m_answered && (status() < 300 || status() >= 400); }
    bool ended() const { return m_ended; }
    bool timedOutBeforeAnswer() const { return m_timedOut && !m_answered; }
    // The address the server answered from, when a redirect took the request elsewhere.
    QUrl movedTo() const { return m_reply && m_reply->url() != m_remote ? m_reply->url() : QUrl(); }
    int status() const { return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0; }
    QByteArray header(const QByteArray& name) const
    {
        return m_reply ? oneLine(m_reply->rawHeader(name)) : QByteArray();
    }
    qint64 contentLength() const
    {
        bool known = false;
        const qint64 length = m_reply ? m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known) : 0;
        return known && length >= 0 ? length : -1;
    }

    // The answer ended before its whole body: the transfer failed, or the server went quiet.
    bool failed() const
    {
        if (m_timedOut || !m_reply)
            return true;
        const QNetworkReply::NetworkError error = m_reply->error();
        const bool statusError =
            (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
            (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
        return error != QNetworkReply::NoError && !statusError;
    }

    QByteArray take(qint64 max)
    {
        QByteArray out = m_held.left(max);
        m_held.remove(0, out.size());
        if (out.size() < max)
            out += read(max - out.size());
        return out;
    }
    bool atEnd() const { return m_ended && m_held.isEmpty() && (!m_reply || m_reply->bytesAvailable() == 0); }

private:
    void metaData()
    {
        // A redirect's own head comes too, before Qt follows it.
        const bool redirect = status() >= 300 && status() < 400;
        if (m_dropped || m_answered || status() == 0 || (redirect && !m_ended))
            return;
        m_answered = true;
        m_deadline.start(OriginRelay::stallTimeoutMs);
        notify();
    }

    void progress()
    {
        if (m_dropped)
            return;
        if (!m_ended)
            m_deadline.start(m_answered ? OriginRelay::stallTimeoutMs : OriginRelay::answerTimeoutMs);
        if (m_client) {
            notify();
            return;
        }
        m_held += read(OriginRelay::maxHeldBytes + 1 - m_held.size());
        if (m_held.size() > OriginRelay::maxHeldBytes)
            m_relay->release(this);
    }

    void replyFinished()
    {
        m_ended = true;
        m_deadline.stop();
        metaData();
        progress();
        report();
    }

    void timedOut();
    void notify();

    QByteArray read(qint64 max)
    {
        if (!m_reply || max <= 0)
            return {};
        const QByteArray data = m_reply->read(max);
        if (m_prefetch && m_head.size() <= OriginRelay::headBytes) {
            m_head += data.left(OriginRelay::headBytes + 1 - m_head.size());
            if (m_head.size() > OriginRelay::headBytes)
                report();
        }
        return data;
    }

    // What a prefetch brought, once: enough of it, or all there was.
    void report()
    {
        if (!m_prefetch || m_reported || !m_reply || (!m_ended && m_head.size() <= OriginRelay::headBytes))
            return;
        m_reported = true;
        if (status() < 400 && (m_reply->error() == QNetworkReply::NoError || !m_ended))
            emit m_relay->prefetched(m_reply->url(), m_head);
    }

    OriginRelay* m_relay;
    QPointer<QNetworkReply> m_reply;
    QUrl m_remote;
    QByteArray m_range;
    RelayClient* m_client = nullptr;
    QByteArray m_held;
    QByteArray m_head;
    QTimer m_deadline;
    QTimer m_lifetime;
    bool m_prefetch;
    bool m_answered = false;
    bool m_ended = false;
    bool m_timedOut = false;
    bool m_reported = false;
    bool m_dropped = false;
};

// One connection from libmpv: a request at a time, answered from an exchange with the server.
class RelayClient : public QObject {
public:
    RelayClient(OriginRelay* relay, QTcpSocket* socket)
        : m_relay(relay)
        , m_socket(socket)
    {
        setParent(relay);
        socket->setParent(this);
        m_relay->m_clients.append(this);
        m_idle.setSingleShot(true);
        m_idle.start(OriginRelay::idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        connect(socket, &QTcpSocket::readyRead, this, &RelayClient::readable);
        connect(socket, &QTcpSocket::bytesWritten, this, &RelayClient::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    ~RelayClient() override
    {
        m_relay->m_clients.removeOne(this);
        if (m_exchange)
            m_exchange->drop();
    }

    bool backedUp() const { return m_socket->bytesToWrite() >= kClientBacklog; }

    void pump()
    {
        if (!m_exchange)
            return;
        if (!m_headSent && !startAnswer())
            return;
        while (!backedUp() && m_left != 0) {
            const QByteArray data = m_exchange->take(m_left < 0 ? kChunk : qMin(kChunk, m_left));
            if (data.isEmpty())
                break;
            if (m_chunked) {
                m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            } else {
                m_left -= data.size();
                m_socket->write(data);
            }
        }
        // Whatever a server sends past the length it gave is not passed on.
        const bool whole = m_left == 0;
        if (!whole && !m_exchange->atEnd())
            return;
        if (!whole && (m_exchange->failed() || !m_chunked)) {
            // Cut short, as the server's answer was.
            close();
            return;
        }
        if (m_chunked)
            m_socket->write("0\r\n\r\n");
        requestDone();
    }

private:
    void readable()
    {
        if (m_closing) {
            m_socket->readAll();
            return;
        }
        m_in += m_socket->read(2 * OriginRelay::maxRequestHead + 1 - m_in.size());
        if (m_in.size() > 2 * OriginRelay::maxRequestHead) {
            refuse(431);
            return;
        }
        readRequest();
    }

    void readRequest()
    {
        if (m_exchange || m_closing)
            return;
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0 ? m_in.size() > OriginRelay::maxRequestHead : end > OriginRelay::maxRequestHead) {
            refuse(431);
            return;
        }
        if (end < 0)
            return;
        const QList<QByteArray> lines = m_in.first(end).split('\n');
        m_in.remove(0, end + 4);
        const QList<QByteArray> request = lines.first().trimmed().split(' ');
        if (request.size() != 3 || !request.at(2).startsWith("HTTP/1.")) {
            refuse(400);
            return;
        }
        if (request.at(0) != "GET") {
            refuse(405);
            return;
        }
        QByteArray range;
        m_closeAfter = request.at(2) == "HTTP/1.0";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines.at(i).first(colon).trimmed().toLower();
            const QByteArray value = lines.at(i).sliced(colon + 1).trimmed();
            if (name == "range" && isByteRange(value))
                range = value;
            else if (name == "connection" && value.toLower().contains("close"))
                m_closeAfter = true;
        }
        const QUrl remote = m_relay->remoteFor(request.at(1));
        if (!remote.isValid()) {
            refuse(400);
            return;
        }
        m_idle.stop();
        m_exchange = m_relay->exchangeFor(remote, range);
        m_exchange->attach(this);
        pump();
    }

    // Sends the answer's status line and headers once the server's are in; false while they are not.
    bool startAnswer()
    {
        if (!m_exchange->answered()) {
            if (m_exchange->ended())
                refuse(m_exchange->timedOutBeforeAnswer() ? 504 : 502);
            return false;
        }
        const QUrl moved = m_exchange->movedTo();
        if (moved.isValid()) {
            // Sent where the server sent us, so the addresses in what comes from there resolve against it; the
            // answer is kept for the request that follows.
            RelayExchange* exchange = std::exchange(m_exchange, nullptr);
            exchange->detach();
            if (exchange->whole() && m_relay->serves(moved))
                m_relay->hold(exchange);
            else
                exchange->drop();
            const QUrl target = m_relay->serves(moved) ? m_relay->local(moved) : moved;
            writeHead(302, "Location: " + oneLine(target.toEncoded()) + "\r\nContent-Length: 0\r\n");
            requestDone();
            return false;
        }
        QByteArray headers;
        const QByteArray type = m_exchange->header("Content-Type");
        if (!type.isEmpty())
            headers += "Content-Type: " + type + "\r\n";
        const QByteArray range = m_exchange->header("Content-Range");
        if (!range.isEmpty())
            headers += "Content-Range: " + range + "\r\n";
        const qint64 length = m_exchange->contentLength();
        m_chunked = length < 0;
        m_left = length;
        headers += m_chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                             : "Content-Length: " + QByteArray::number(length) + "\r\n";
        writeHead(m_exchange->status(), headers);
        m_headSent = true;
        return true;
    }

    void writeHead(int status, const QByteArray& headers)
    {
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + phrase(status) + "\r\n" + headers +
                        (m_closeAfter ? "Connection: close\r\n\r\n" : "\r\n"));
    }

    // A head-only answer, and the connection closes after it.
    void refuse(int status)
    {
        m_closeAfter = true;
        writeHead(status, "Content-Length: 0\r\n");
        requestDone();
    }

    void requestDone()
    {
        if (RelayExchange* exchange = std::exchange(m_exchange, nullptr))
            exchange->drop();
        m_headSent = false;
        m_chunked = false;
        m_left = -1;
        if (m_closeAfter) {
            close();
            return;
        }
        m_idle.start(OriginRelay::idleTimeoutMs);
        // A request that came in behind this one, in its turn and not from inside this call.
        if (!m_in.isEmpty())
            QTimer::singleShot(0, this, [this] { readRequest(); });
    }

    // What is still unsent goes first; a client that never takes it is let go when idle.
    void close()
    {
        m_closing = true;
        m_idle.start(OriginRelay::idleTimeoutMs);
        m_socket->disconnectFromHost();
    }

    OriginRelay* m_relay;
    QTcpSocket* m_socket;
    QByteArray m_in;
    RelayExchange* m_exchange = nullptr;
    QTimer m_idle;
    bool m_headSent = false;
    bool m_chunked = false;
    // What is still to be sent of a body of known length.
    qint64 m_left = -1;
    bool m_closeAfter = false;
    bool m_closing = false;
};

void RelayExchange::notify()
{
    if (m_client)
        m_client->pump();
}

void RelayExchange::timedOut()
{
    // A client that does not take what it was sent holds the server up, not the other way round.
    if (m_client && m_client->backedUp()) {
        m_deadline.start(OriginRelay::stallTimeoutMs);
        return;
    }
    m_timedOut = true;
    if (m_reply)
        m_reply->abort();
}

OriginRelay::OriginRelay(QNetworkAccessManager* network, const QUrl& origin, const StationHeaders& headers,
                         QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_origin(origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo))
    , m_headers(headers)
{
    m_server.setMaxPendingConnections(maxClients);
    connect(&m_server, &QTcpServer::newConnection, this, &OriginRelay::accept);
}

OriginRelay::~OriginRelay()
{
    m_server.close();
    // Clients first: each lets go of the exchange it answers from.
    while (!m_clients.isEmpty())
        delete m_clients.first();
    qDeleteAll(m_held);
}

bool OriginRelay::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

bool OriginRelay::serves(const QUrl& remote) const
{
    // "https://host/" and "https://host:443/" are the same server.
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return remote.scheme() == m_origin.scheme() && remote.host() == m_origin.host() && port(remote) == port(m_origin) &&
           remote.userInfo().isEmpty();
}

QUrl OriginRelay::local(const QUrl& remote) const
{
    QByteArray target = remote.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    return QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + target);
}

void OriginRelay::prefetch(const QUrl& remote)
{
    if (serves(remote) && !m_held.contains(remote))
        hold(fetch(remote, {}, true));
}

void OriginRelay::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_clients.size() >= maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new RelayClient(this, socket);
    }
}

QUrl OriginRelay::remoteFor(const QByteArray& target) const
{
    if (!target.startsWith('/') || target.startsWith("//"))
        return {};
    const QUrl remote = QUrl::fromEncoded(m_origin.toEncoded() + target, QUrl::StrictMode);
    return remote.isValid() && serves(remote) ? remote.adjusted(QUrl::RemoveFragment) : QUrl();
}

RelayExchange* OriginRelay::exchangeFor(const QUrl& remote, const QByteArray& range)
{
    if (range.isEmpty() || range == "bytes=0-") {
        if (RelayExchange* held = m_held.take(remote))
            return held;
    }
    return fetch(remote, range, false);
}

RelayExchange* OriginRelay::fetch(const QUrl& remote, const QByteArray& range, bool prefetch)
{
    QNetworkRequest request = stationRequest(remote, m_headers, maxRedirects);
    // Passed on byte for byte, so the lengths and ranges the client is told are the server's.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = m_network->get(request);
    reply->setReadBufferSize(kReplyBuffer);
    return new RelayExchange(this, reply, remote, range, prefetch);
}

void OriginRelay::hold(RelayExchange* exchange)
{
    if (RelayExchange* earlier = m_held.value(exchange->remote()); earlier && earlier != exchange)
        release(earlier);
    if (m_held.size() >= maxHeld) {
        exchange->drop();
        return;
    }
    m_held.insert(exchange->remote(), exchange);
    exchange->keep();
}

void OriginRelay::release(RelayExchange* exchange)
{
    if (m_held.value(exchange->remote()) == exchange)
        m_held.remove(exchange->remote());
    exchange->drop();
}

} // namespace orvane
