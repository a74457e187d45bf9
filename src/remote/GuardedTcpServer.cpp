#include "remote/GuardedTcpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace remote {

// Lives as a child of its socket, so it goes when the socket goes, whoever
// deletes it (the HTTP server, the WebSocket, the guard itself).
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(GuardedTcpServer *server, QTcpSocket *socket)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket)
        , m_key(GuardedTcpServer::key(socket->peerAddress(), socket->peerPort()))
    {
        ++m_server->m_open;
        m_server->m_guards.insert(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->m_idleMs);
        connect(&m_idle, &QTimer::timeout, this, &ConnectionGuard::close);
        m_idle.start();
        // The socket reads no more than one request's worth past what is
        // buffered, so the count below sees every byte of a request.
        socket->setReadBufferSize(server->m_maxRequestBytes + 1);
        // Connected before the HTTP server connects its own, so this sees
        // each chunk first.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::bytesArrived);
    }
    ~ConnectionGuard() override
    {
        if (!m_server)
            return;
        --m_server->m_open;
        m_server->m_guards.remove(this);
    }

    void serverGone() { m_server = nullptr; }
    const QString &key() const { return m_key; }
    void upgraded()
    {
        m_idle.stop();
        disconnect(m_socket, &QTcpSocket::readyRead, this, &ConnectionGuard::bytesArrived);
    }

private:
    void bytesArrived()
    {
        m_idle.start();
        // The HTTP server reads a request inside a read transaction that it
        // commits once the request is complete: a socket outside one starts
        // a new request, and what is available now is what came since.
        if (!m_socket->isTransactionStarted())
            m_requestBytes = 0;
        m_requestBytes += m_socket->bytesAvailable();
        // Closed once the HTTP server has seen this chunk, not under its feet.
        if (m_server && m_requestBytes > m_server->m_maxRequestBytes)
            QMetaObject::invokeMethod(this, &ConnectionGuard::close, Qt::QueuedConnection);
    }
    void close()
    {
        m_idle.stop();
        m_socket->abort();
        m_socket->deleteLater();
    }

    GuardedTcpServer *m_server;
    QTcpSocket *m_socket;
    QString m_key;
    QTimer m_idle;
    qint64 m_requestBytes = 0;
};

GuardedTcpServer::GuardedTcpServer(int maxConnections, qint64 maxRequestBytes, int idleMs, QObject *parent)
    : QTcpServer(parent)
    , m_maxConnections(maxConnections)
    , m_maxRequestBytes(maxRequestBytes)
    , m_idleMs(idleMs)
{
}

GuardedTcpServer::~GuardedTcpServer()
{
    for (ConnectionGuard *guard : std::as_const(m_guards))
        guard->serverGone();
}

QString GuardedTcpServer::key(const QHostAddress &peer, quint16 port)
{
    return peer.toString() + ' ' + QString::number(port);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_open >= m_maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new ConnectionGuard(this, socket);
    addPendingConnection(socket);
}

void GuardedTcpServer::upgraded(const QHostAddress &peer, quint16 port)
{
    const QString wanted = key(peer, port);
    for (ConnectionGuard *guard : std::as_const(m_guards))
        if (guard->key() == wanted)
            guard->upgraded();
}

} // namespace remote
