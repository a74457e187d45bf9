#pragma once
// The listening sockets under the HTTP server, where the limits that Qt
// HttpServer 6.4 and Qt WebSockets have none of are kept: connections open
// at once (in all, across every listening address, and per source address),
// the size of one HTTP request and the time it may take, how long an HTTP
// connection may stay silent, and, once a connection has become a
// WebSocket, the rate of the frames a client sends (pings and binary frames
// too, which QWebSocket answers without a word to anyone), that each is
// masked, and how much may wait to be sent to a client that does not read.

#include "remote/FrameScanner.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <functional>
#include <memory>

namespace remote {

// Connections open at once, shared by every listening socket of a server:
// in all, and from one source address (but the machine's own).
class ConnectionSlots {
public:
    // total is lowered to fit the process's descriptor limit, with room
    // left for the program's own files, the sound server and a second
    // start's hand-off.
    ConnectionSlots(int total, int perAddress);
    bool take(const QHostAddress &peer);
    void give(const QHostAddress &peer);
    int open() const { return m_open; }
    int total() const { return m_total; }

private:
    int m_total;
    int m_perAddress;
    int m_open = 0;
    QHash<QHostAddress, int> m_byAddress;
};

struct ConnectionRules {
    // One HTTP request, its headers and any body.
    qint64 requestBytes = 0;
    // From a request's first byte to its last.
    int requestMs = 0;
    // An HTTP connection that sends nothing for this long is closed.
    int idleMs = 0;
    // A WebSocket's frames a second, and the burst it may send at once.
    int framesPerSecond = 0;
    int frameBurst = 0;
    // What may wait unsent for one WebSocket before it is dropped.
    qint64 outgoingBytes = 0;
    std::function<qint64()> clockMs;
};

class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(std::shared_ptr<ConnectionSlots> connectionSlots, const ConnectionRules &rules, QObject *parent = nullptr);
    ~GuardedTcpServer() override;

    // The connection from peer is a WebSocket now: no HTTP limits on it,
    // the WebSocket's instead.
    void upgraded(const QHostAddress &peer, quint16 port);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionGuard;
    static QString key(const QHostAddress &peer, quint16 port);

    std::shared_ptr<ConnectionSlots> m_slots;
    ConnectionRules m_rules;
    QSet<class ConnectionGuard *> m_guards;
};

} // namespace remote
