#pragma once

#include "player/resolve/StationHeaders.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QNetworkAccessManager;

namespace orvane {

class RelayClient;
class RelayExchange;

// Lets libmpv read one station server (scheme, host and port) through a port on 127.0.0.1. What is asked for
// there is fetched over the program's own connections to that server, so the connection that read the master
// playlist carries the variant's playlist and its segments as well: FFmpeg would open a connection of its own for
// the playlist and another for the segments, each costing a TCP handshake and a TLS one before its request.
// Addresses on other servers are not relayed. Everything runs on the thread the relay lives on, in bounded steps.
class OriginRelay : public QObject {
    Q_OBJECT
public:
    // Clients at once (FFmpeg uses one or two); a request's head; a client's wait between requests.
    static constexpr int maxClients = 16;
    static constexpr qsizetype maxRequestHead = 16 * 1024;
    static constexpr int idleTimeoutMs = 60000;
    // How long the server may take to begin its answer, and to send more of it once begun.
    static constexpr int answerTimeoutMs = 10000;
    static constexpr int stallTimeoutMs = 20000;
    // What is held of a fetch no client has asked for yet, how many such fetches, and for how long: past any, it
    // is dropped and a client asking later has it fetched anew.
    static constexpr qsizetype maxHeldBytes = 1024 * 1024;
    static constexpr int maxHeld = 8;
    static constexpr int heldLifetimeMs = 15000;
    // How much of a prefetched answer prefetched() hands on.
    static constexpr qsizetype headBytes = 32 * 1024;
    static constexpr int maxRedirects = 10;

    OriginRelay(QNetworkAccessManager* network, const QUrl& origin, const StationHeaders& headers,
                QObject* parent = nullptr);
    ~OriginRelay() override;

    // False when no port on 127.0.0.1 could be had; nothing is relayed then.
    bool listen();
    // Whether the address is on the relayed server.
    bool serves(const QUrl& remote) const;
    // The address on 127.0.0.1 that relays the given one (its path and query).
    QUrl local(const QUrl& remote) const;
    // Fetches the address now, ahead of the client that is about to ask for it.
    void prefetch(const QUrl& remote);

signals:
    // A prefetch was answered without an error: the address it came from (redirects followed) and the first
    // headBytes of the body, one more if there was more.
    void prefetched(const QUrl& remote, const QByteArray& head);

private:
    friend class RelayClient;
    friend class RelayExchange;

    void accept();
    // The address a request's target names on the server, or an invalid one.
    QUrl remoteFor(const QByteArray& target) const;
    // A held fetch of the address when the client asks for the whole of it, or a new fetch.
    RelayExchange* exchangeFor(const QUrl& remote, const QByteArray& range);
    RelayExchange* fetch(const QUrl& remote, const QByteArray& range, bool prefetch);
    void hold(RelayExchange* exchange);
    void release(RelayExchange* exchange);

    QNetworkAccessManager* m_network;
    QUrl m_origin;
    StationHeaders m_headers;
    QTcpServer m_server;
    QList<RelayClient*> m_clients;
    // Fetches no client has taken yet, by the address they answer.
    QHash<QUrl, RelayExchange*> m_held;
};

} // namespace orvane
