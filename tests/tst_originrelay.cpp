// The relay between libmpv and a station's server, with no libmpv: a client speaks HTTP to it over a socket, and
// behind it is a server of the test's own that can misbehave on purpose. What is relayed arrives as the server
// sent it, over one kept connection; requests the relay must not make are refused; whatever the server or the
// client does, every wait ends and nothing is held without bound.
#include "player/relay/OriginRelay.h"
#include "support/TestApp.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace orvane;

namespace {

constexpr int waitMs = 15000;

QByteArray body(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

// The station's server: HTTP/1.1 with kept connections, a route for each way of answering. It logs each request
// as "PATH conn=N range=VALUE", N counting its connections from 1.
class Upstream : public QObject {
public:
    static constexpr qsizetype bigSize = 128 * 1024 * 1024;

    Upstream()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const int connection = ++m_connections;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, connection] { serve(socket, connection); });
                connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
            }
        });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    QStringList log;
    qint64 bigSent = 0;

private:
    void serve(QTcpSocket* socket, int connection)
    {
        m_in[socket] += socket->readAll();
        qsizetype end;
        while ((end = m_in[socket].indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = m_in[socket].first(end).split('\n');
            m_in[socket].remove(0, end + 4);
            const QByteArray path = lines.first().split(' ').value(1);
            QByteArray range;
            for (const QByteArray& line : lines) {
                if (line.toLower().startsWith("range:"))
                    range = line.sliced(6).trimmed();
            }
            log << QStringLiteral("%1 conn=%2 range=%3")
                       .arg(QString::fromLatin1(path))
                       .arg(connection)
                       .arg(QString::fromLatin1(range));
            answer(socket, path, range);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& path, const QByteArray& range)
    {
        if (path == "/ok" || path == "/playlist.m3u8") {
            const QByteArray data = path == "/ok" ? body(100000) : QByteArray("#EXTM3U\n#EXTINF:4,\nseg-1.ts\n");
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                          QByteArray::number(data.size()) + "\r\nSet-Cookie: s=1\r\n\r\n" + data);
        } else if (path == "/chunked") {
            socket->write(
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
        } else if (path == "/missing") {
            socket->write("HTTP/1.1 404 <b>Gone</b>\r\nContent-Length: 9\r\n\r\nnot found");
        } else if (path == "/moved") {
            socket->write("HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/cut") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body(100));
            socket->disconnectFromHost();
        } else if (path == "/range" && range == "bytes=10-") {
            socket->write(
                "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-99/100\r\nContent-Length: 90\r\n\r\n" +
                body(100).sliced(10));
        } else if (path == "/big") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bigSize) + "\r\n\r\n");
            m_big = socket;
            feed(socket);
        } else if (path != "/silent") {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        }
    }

    // The big body, as fast as the connection takes it.
    void feed(QTcpSocket* socket)
    {
        while (socket == m_big && bigSent < bigSize && socket->bytesToWrite() < 256 * 1024) {
            const QByteArray chunk = body(qMin<qint64>(64 * 1024, bigSize - bigSent));
            socket->write(chunk);
            bigSent += chunk.size();
        }
    }

    QTcpServer m_server;
    int m_connections = 0;
    QHash<QTcpSocket*, QByteArray> m_in;
    QTcpSocket* m_big = nullptr;
};

// One answer from the relay, as a client reads it.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool complete = false; // the body was whole, by its length or its last chunk
};

// Reads one answer off the socket, running the event loop meanwhile (the relay is in this thread).
Answer readAnswer(QTcpSocket& socket)
{
    Answer answer;
    QByteArray in;
    QDeadlineTimer deadline(waitMs);
    qsizetype headEnd = -1;
    while (!deadline.hasExpired()) {
        in += socket.readAll();
        if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
            answer.head = in.first(headEnd);
            answer.status = answer.head.split(' ').value(1).toInt();
            in.remove(0, headEnd + 4);
        }
        if (headEnd >= 0) {
            const QByteArray head = answer.head.toLower();
            if (head.contains("transfer-encoding: chunked")) {
                // Chunks decoded as they come, up to the last one.
                QByteArray decoded;
                qsizetype at = 0;
                for (;;) {
                    const qsizetype line = in.indexOf("\r\n", at);
                    if (line < 0)
                        break;
                    const qsizetype size = in.mid(at, line - at).toLongLong(nullptr, 16);
                    if (in.size() < line + 2 + size + 2)
                        break;
                    if (size == 0) {
                        answer.complete = true;
                        break;
                    }
                    decoded += in.mid(line + 2, size);
                    at = line + 2 + size + 2;
                }
                answer.body = decoded;
            } else {
                const qsizetype at = head.indexOf("content-length: ");
                const qsizetype length = at < 0 ? 0 : head.mid(at + 16).split('\r').first().toLongLong();
                answer.body = in.first(qMin(in.size(), length));
                answer.complete = in.size() >= length;
            }
            if (answer.complete)
                return answer;
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        QTest::qWait(5);
    }
    return answer;
}

} // namespace

class TestOriginRelay : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void relaysAsServed_data();
    void relaysAsServed();
    void requestsOverOneConnection();
    void refusesWhatItMustNotFetch_data();
    void refusesWhatItMustNotFetch();
    void slowClientHoldsTheServerBack();
    void silentServerIsGivenUpOn();

private:
    QTcpSocket* connectClient();
    Answer get(const QByteArray& target, const QByteArray& extra = {});

    std::unique_ptr<Upstream> m_upstream;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<OriginRelay> m_relay;
    std::unique_ptr<QTcpSocket> m_client;
};

void TestOriginRelay::init()
{
    m_upstream = std::make_unique<Upstream>();
    m_network = std::make_unique<QNetworkAccessManager>();
    m_relay = std::make_unique<OriginRelay>(m_network.get(), m_upstream->url("/"), StationHeaders{"https://ref/", {}});
    QVERIFY(m_relay->listen());
}

void TestOriginRelay::cleanup()
{
    m_client.reset();
    m_relay.reset();
    m_network.reset();
    m_upstream.reset();
}

QTcpSocket* TestOriginRelay::connectClient()
{
    m_client = std::make_unique<QTcpSocket>();
    m_client->connectToHost(QHostAddress::LocalHost, m_relay->local(m_upstream->url("/")).port());
    QDeadlineTimer deadline(waitMs);
    while (m_client->state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QTest::qWait(5);
    return m_client.get();
}

// A GET over the client's connection (made when there is none).
Answer TestOriginRelay::get(const QByteArray& target, const QByteArray& extra)
{
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState)
        connectClient();
    m_client->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
    return readAnswer(*m_client);
}

// Status, length and body as the server sent them; the server's words, cookies and encodings stay behind.
void TestOriginRelay::relaysAsServed_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("complete");

    QTest::newRow("whole") << QByteArray("/ok") << QByteArray() << 200 << body(100000) << true;
    QTest::newRow("chunked, no length") << QByteArray("/chunked") << QByteArray() << 200 << QByteArray("hello world")
                                        << true;
    QTest::newRow("not found") << QByteArray("/missing") << QByteArray() << 404 << QByteArray("not found") << true;
    QTest::newRow("a range") << QByteArray("/range") << QByteArray("Range: bytes=10-\r\n") << 206
                             << body(100).sliced(10) << true;
    // Told short, as the server's was: never a whole answer made of part of one.
    QTest::newRow("cut short") << QByteArray("/cut") << QByteArray() << 200 << body(100) << false;
}

void TestOriginRelay::relaysAsServed()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, extra);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, complete);

    const Answer answer = get(target, extra);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.complete, complete);
    QCOMPARE(answer.body, body);
    QVERIFY2(!answer.head.contains("Gone") && !answer.head.contains("Cookie"), answer.head.constData());
    QVERIFY2(m_upstream->log.last().contains(QStringLiteral("range=") + QString::fromLatin1(extra.mid(7).trimmed())),
             qPrintable(m_upstream->log.join(u'\n')));
}

// A prefetched playlist, a redirect followed and a segment: one connection to the server carries them all, and
// the prefetch answers the client's request for it instead of a second fetch.
void TestOriginRelay::requestsOverOneConnection()
{
    QSignalSpy prefetched(m_relay.get(), &OriginRelay::prefetched);
    m_relay->prefetch(m_upstream->url("/playlist.m3u8"));
    QTRY_COMPARE_WITH_TIMEOUT(prefetched.size(), 1, waitMs);
    QCOMPARE(prefetched.first().at(1).toByteArray(), QByteArray("#EXTM3U\n#EXTINF:4,\nseg-1.ts\n"));

    QCOMPARE(get("/playlist.m3u8").body, QByteArray("#EXTM3U\n#EXTINF:4,\nseg-1.ts\n"));
    const Answer moved = get("/moved");
    QCOMPARE(moved.status, 302);
    QVERIFY2(moved.head.contains("Location: " + m_relay->local(m_upstream->url("/ok")).toEncoded() + "\r\n") ||
                 moved.head.endsWith("Location: " + m_relay->local(m_upstream->url("/ok")).toEncoded()),
             moved.head.constData());
    QCOMPARE(get("/ok").body, body(100000));
    QCOMPARE(get("/ok").body, body(100000));

    // The redirect's answer was kept for the request it led to.
    QCOMPARE(m_upstream->log, QStringList({"/playlist.m3u8 conn=1 range=", "/moved conn=1 range=", "/ok conn=1 range=",
                                           "/ok conn=1 range="}));
}

// Only GETs of paths on the one server, with heads of a sane size; the connection closes after a refusal.
void TestOriginRelay::refusesWhatItMustNotFetch_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("another server") << QByteArray("GET http://example.org/ HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("another server, by path") << QByteArray("GET //example.org/x HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("not a GET") << QByteArray("POST /ok HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405;
    QTest::newRow("not HTTP") << QByteArray("GET /ok SPDY/3\r\n\r\n") << 400;
    QTest::newRow("endless head") << "GET /ok HTTP/1.1\r\nX: " + QByteArray(40000, 'x') << 431;
}

void TestOriginRelay::refusesWhatItMustNotFetch()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    QTcpSocket* client = connectClient();
    client->write(request);
    QCOMPARE(readAnswer(*client).status, status);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
    QVERIFY2(m_upstream->log.isEmpty(), qPrintable(m_upstream->log.join(u'\n')));
}

// A client that reads nothing: the server is held back by the connections' buffers, not read into memory.
void TestOriginRelay::slowClientHoldsTheServerBack()
{
    QTcpSocket* client = connectClient();
    client->setReadBufferSize(64 * 1024);
    client->write("GET /big HTTP/1.1\r\n\r\n");
    QTest::qWait(2000);
    qInfo() << "sent while the client read nothing:" << m_upstream->bigSent;
    QVERIFY2(m_upstream->bigSent < 40 * 1024 * 1024, qPrintable(QString::number(m_upstream->bigSent)));
    QVERIFY(m_upstream->bigSent > 0);

    // It reads again, and the rest follows.
    client->setReadBufferSize(0);
    qint64 received = 0;
    QDeadlineTimer deadline(60000);
    while (received < Upstream::bigSize && !deadline.hasExpired()) {
        received += client->readAll().size();
        QTest::qWait(1);
    }
    QVERIFY(received > Upstream::bigSize);
}

// A server that takes the connection and never answers: the client hears so within the relay's deadline.
void TestOriginRelay::silentServerIsGivenUpOn()
{
    QElapsedTimer clock;
    clock.start();
    const Answer answer = get("/silent");
    QCOMPARE(answer.status, 504);
    QVERIFY(clock.elapsed() < waitMs);
}

ORVANE_TEST_MAIN(TestOriginRelay)
#include "tst_originrelay.moc"
