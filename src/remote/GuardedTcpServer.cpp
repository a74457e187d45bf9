#include "remote/GuardedTcpServer.h"

#include "remote/RemoteOptions.h"
#include "remote/RemoteProtocol.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>

namespace remote {

namespace {

// Descriptors kept free of the remote's connections: the tracks and
// playlists being read, the sound server, the mixer, the session bus, the
// X server, and a second start's hand-off.
constexpr rlim_t kReservedDescriptors = 128;

int withinDescriptorLimit(int wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const rlim_t room = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors
                                                                  : limit.rlim_cur / 2;
    return int(std::min<rlim_t>(rlim_t(wanted), room));
}

// RFC 6455 7.4.1
constexpr quint16 kProtocolError = 1002;
constexpr quint16 kPolicyViolation = 1008;

// What one look at the kernel's buffer takes in; the rest waits there for
// the next.
constexpr int kPeekBytes = 16 * 1024;

} // namespace

ConnectionSlots::ConnectionSlots(int total, int perAddress)
    : m_total(withinDescriptorLimit(total))
    , m_perAddress(perAddress)
{
}

bool ConnectionSlots::take(const QHostAddress &peer)
{
    // The machine's own pages (the host's browser, a screen, a benchmark)
    // have no share to keep to, only the limit in all.
    if (isThisMachine(peer)) {
        if (m_open >= m_total)
            return false;
        ++m_open;
        ++m_byAddress[peer];
        return true;
    }
    int &mine = m_byAddress[peer];
    if (m_open >= m_total || mine >= m_perAddress) {
        if (mine == 0)
            m_byAddress.remove(peer);
        return false;
    }
    ++mine;
    ++m_open;
    return true;
}

void ConnectionSlots::give(const QHostAddress &peer)
{
    const auto it = m_byAddress.find(peer);
    if (it == m_byAddress.end())
        return;
    --m_open;
    if (--*it == 0)
        m_byAddress.erase(it);
}

// Lives as a child of its socket, so it goes when the socket goes, whoever
// deletes it (the HTTP server, the WebSocket, the guard itself).
//
// Once the connection is a WebSocket, QWebSocket reads it first whenever
// bytes come, and answers a ping without a word to anyone. So the guard
// looks at the bytes while they are still in the kernel, when the socket's
// read notifier fires: it reads their frame headers with MSG_PEEK and lets
// the socket take in exactly those bytes, no more. A frame that breaks the
// rules closes the connection before QWebSocket sees it.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(GuardedTcpServer *server, QTcpSocket *socket)
        : QObject(socket)
        , m_server(server)
        , m_slots(server->m_slots)
        , m_rules(server->m_rules)
        , m_socket(socket)
        , m_peer(socket->peerAddress())
        , m_key(GuardedTcpServer::key(m_peer, socket->peerPort()))
        , m_rate(m_rules.framesPerSecond, m_rules.frameBurst)
    {
        m_server->m_guards.insert(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_rules.idleMs);
        connect(&m_idle, &QTimer::timeout, this, &ConnectionGuard::drop);
        m_idle.start();
        m_request.setSingleShot(true);
        m_request.setInterval(m_rules.requestMs);
        connect(&m_request, &QTimer::timeout, this, &ConnectionGuard::requestTimedOut);
        // The socket reads no more than one request's worth past what is
        // buffered, so the count below sees every byte of a request.
        socket->setReadBufferSize(m_rules.requestBytes + 1);
        // Connected before the HTTP server connects its own, so this sees
        // each chunk first.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::requestBytesArrived);
        for (QSocketNotifier *notifier : socket->findChildren<QSocketNotifier *>())
            if (notifier->type() == QSocketNotifier::Read)
                notifier->installEventFilter(this);
    }
    ~ConnectionGuard() override
    {
        m_slots->give(m_peer);
        if (m_server)
            m_server->m_guards.remove(this);
    }

    void serverGone() { m_server = nullptr; }
    const QString &key() const { return m_key; }

    void upgraded()
    {
        if (m_webSocket)
            return;
        m_webSocket = true;
        m_idle.stop();
        m_request.stop();
        disconnect(m_socket, &QTcpSocket::readyRead, this, &ConnectionGuard::requestBytesArrived);
        // Once QWebSocket has read and answered what came: what waits
        // unsent for a client that does not read.
        connect(m_socket, &QTcpSocket::readyRead, this, &ConnectionGuard::checkBacklog, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_webSocket && event->type() == QEvent::SockAct)
            return !scanKernelBuffer();
        return QObject::eventFilter(watched, event);
    }

private:
    // false when the connection was refused, and the socket is not to read.
    bool scanKernelBuffer()
    {
        if (m_refused)
            return false;
        char bytes[kPeekBytes];
        const ssize_t peeked = ::recv(int(m_socket->socketDescriptor()), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
        if (peeked <= 0)
            return true; // the socket finds the hang-up or the error itself
        m_frames.feed(QByteArrayView(bytes, peeked), [this](const FrameHeader &frame) {
            if (!frame.masked)
                return refuse(kProtocolError);
            if (!m_rate.take(m_rules.clockMs()))
                return refuse(kPolicyViolation);
            return true;
        });
        if (m_refused)
            return false;
        // The socket takes in what was looked at and nothing that came since.
        m_socket->setReadBufferSize(m_socket->bytesAvailable() + peeked);
        return true;
    }
    void requestBytesArrived()
    {
        m_idle.start();
        // The HTTP server reads a request inside a read transaction that it
        // commits once the request is complete: a socket outside one starts
        // a new request, and what is available now is what came since.
        if (!m_socket->isTransactionStarted()) {
            m_requestBytes = 0;
            m_request.start();
        }
        m_requestBytes += m_socket->bytesAvailable();
        // Closed once the HTTP server has seen this chunk, not under its feet.
        if (m_requestBytes > m_rules.requestBytes)
            QMetaObject::invokeMethod(this, &ConnectionGuard::drop, Qt::QueuedConnection);
    }
    void requestTimedOut()
    {
        // A request still coming in after all this time is kept alive one
        // byte at a time: the slot is worth more to someone else.
        if (m_socket->isTransactionStarted() || m_socket->bytesAvailable() > 0)
            drop();
    }
    void checkBacklog()
    {
        // Pongs and answers wait here for a client that does not read.
        if (m_socket->bytesToWrite() > m_rules.outgoingBytes)
            m_socket->abort();
    }
    // A close frame of our own when there is room for it, then the
    // connection goes, once the notifier's event is over.
    bool refuse(quint16 code)
    {
        m_refused = true;
        QMetaObject::invokeMethod(
            this,
            [this, code] {
                if (m_socket->bytesToWrite() < 1024) {
                    const char frame[] = {char(0x88), 2, char(code >> 8), char(code & 0xff)};
                    m_socket->write(frame, sizeof frame);
                    m_socket->flush();
                }
                m_socket->abort();
            },
            Qt::QueuedConnection);
        return false;
    }
    void drop()
    {
        m_idle.stop();
        m_request.stop();
        m_socket->abort();
        m_socket->deleteLater();
    }

    GuardedTcpServer *m_server;
    std::shared_ptr<ConnectionSlots> m_slots;
    const ConnectionRules m_rules;
    QTcpSocket *m_socket;
    QHostAddress m_peer;
    QString m_key;
    QTimer m_idle;
    QTimer m_request;
    qint64 m_requestBytes = 0;
    bool m_webSocket = false;
    bool m_refused = false;
    FrameScanner m_frames;
    RateLimit m_rate;
};

GuardedTcpServer::GuardedTcpServer(std::shared_ptr<ConnectionSlots> connectionSlots, const ConnectionRules &rules,
                                   QObject *parent)
    : QTcpServer(parent)
    , m_slots(std::move(connectionSlots))
    , m_rules(rules)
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
    if (!m_slots->take(socket->peerAddress())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Updates come in bursts of small frames (now playing, then the queue):
    // with Nagle's algorithm the second would wait for the phone's delayed
    // ACK, some 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
