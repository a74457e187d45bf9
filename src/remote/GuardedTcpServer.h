#pragma once
// The listening socket under the HTTP server, where the limits that Qt
// HttpServer 6.4 has none of are kept: connections open at once, the size of
// one HTTP request, and how long an HTTP connection may stay silent. Each
// connection gets a guard that sees its bytes before the HTTP server does;
// once the connection has become a WebSocket, the WebSocket's own frame and
// message limits take over.

#include <QSet>
#include <QHostAddress>
#include <QTcpServer>

namespace remote {

class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(int maxConnections, qint64 maxRequestBytes, int idleMs, QObject *parent = nullptr);
    ~GuardedTcpServer() override;

    int openConnections() const { return m_open; }
    // The connection from peer is a WebSocket now: no HTTP limits on it.
    void upgraded(const QHostAddress &peer, quint16 port);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionGuard;
    static QString key(const QHostAddress &peer, quint16 port);

    int m_maxConnections;
    qint64 m_maxRequestBytes;
    int m_idleMs;
    int m_open = 0;
    QSet<class ConnectionGuard *> m_guards;
};

} // namespace remote
