#include "controls/kitOneInstance.h"

#include "platform/ErrorGuard.h"
#include "platform/InstanceLock.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMetaMethod>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr int kReachMs = 3000;       // the running copy may still be starting
constexpr int kRetryMs = 50;
constexpr int kWriteTimeoutMs = 2000;
constexpr int kMaxPeers = 8;         // connections read at once; more wait in the queue
constexpr int kReadDeadlineMs = 2000; // a peer that has not sent its message by then is dropped

QString lockName(const QString &title, const char *role)
{
    QString name = title + ".OneInstance." + role;
    name.replace('/', '_');
    return name;
}

} // namespace

TkitOneInstance::TkitOneInstance(QWidget *owner)
    : QObject(owner)
    , m_owner(owner)
{
}

TkitOneInstance::~TkitOneInstance()
{
    // Peers first: each one's end is counted against the listener.
    qDeleteAll(findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly));
}

QString TkitOneInstance::Title()
{
    return QCoreApplication::applicationName();
}

QString TkitOneInstance::BuiltInMessage(const QString &title)
{
    return QString("Application \"%1\" is already running.").arg(title);
}

QString TkitOneInstance::ServerName() const
{
    return m_listener ? m_socketPath : QString();
}

void TkitOneInstance::Loaded()
{
    if (CheckPrevInstance())
        PrevInstanceFound();
}

bool TkitOneInstance::CheckPrevInstance()
{
    using instancelock::LockFile;
    QString error;
    const QString dir = instancelock::runtimeDirectory(&error);
    if (dir.isEmpty()) {
        runUnguarded(error);
        return false;
    }
    const QString title = Title();
    m_socketPath = instancelock::socketPath(dir, lockName(title, "Socket"), &m_socketError);

    // Held only for the check, so that copies started together take turns.
    LockFile check(dir + '/' + lockName(title, "CriticalSection"));
    switch (check.tryLock()) {
    case LockFile::Result::Busy:
        return true;
    case LockFile::Result::Failed:
        runUnguarded(check.error());
        return false;
    case LockFile::Result::Acquired:
        break;
    }
    auto instance = std::make_unique<LockFile>(dir + '/' + lockName(title, "Default"));
    switch (instance->tryLock()) {
    case LockFile::Result::Busy:
        return true;
    case LockFile::Result::Failed:
        runUnguarded(instance->error());
        return false;
    case LockFile::Result::Acquired:
        break;
    }
    m_instanceLock = std::move(instance);
    // Listening before the check lock goes means a later copy that finds the
    // instance lock taken also finds someone to talk to.
    listen();
    return false;
}

void TkitOneInstance::runUnguarded(const QString &why)
{
    errorguard::report(("This copy of " + Title() + " runs without its guard against a second copy: " + why).toStdString());
}

void TkitOneInstance::listen()
{
    if (m_socketPath.isEmpty()) {
        qWarning("A later copy cannot reach this one: %s", qPrintable(m_socketError));
        return;
    }
    auto listener = std::make_unique<instancelock::Listener>([this](int fd) { takeConnection(fd); });
    if (!listener->listen(m_socketPath)) {
        qWarning("A later copy cannot reach this one: %s", qPrintable(listener->error()));
        return;
    }
    m_listener = std::move(listener);
}

void TkitOneInstance::takeConnection(int descriptor)
{
    const std::optional<uid_t> uid = instancelock::peerUid(descriptor);
    if (!uid || *uid != getuid()) {
        qWarning("Dropped a connection from user %d", uid ? int(*uid) : -1);
        ::close(descriptor);
        return;
    }
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    if (++m_peers >= kMaxPeers)
        m_listener->setAccepting(false);
    connect(socket, &QObject::destroyed, this, &TkitOneInstance::peerGone);

    auto reader = std::make_shared<instancelock::FrameReader>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
        switch (reader->feed(socket->readAll())) {
        case instancelock::FrameReader::State::NeedMore:
            return;
        case instancelock::FrameReader::State::Broken:
            qWarning("Ignored a malformed message from a later copy");
            socket->abort();
            break;
        case instancelock::FrameReader::State::Complete:
            if (reader->isList()) {
                socket->write(QByteArray(1, instancelock::kListAnswer));
                socket->flush();
            }
            socket->disconnectFromServer();
            guarded([this, reader] {
                BringForward();
                QList<QByteArray> arguments = reader->payloads();
                arguments.removeAll(QByteArray());
                emit ArgumentsReceived(arguments);
            });
            break;
        }
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kReadDeadlineMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void TkitOneInstance::peerGone()
{
    if (--m_peers < kMaxPeers && m_listener)
        m_listener->setAccepting(true);
}

void TkitOneInstance::BringForward()
{
    if (!m_owner)
        return;
    QWidget *w = m_owner->window();
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

void TkitOneInstance::PrevInstanceFound()
{
    bool terminate = true;
    if (m_showMessage) {
        if (isSignalConnected(QMetaMethod::fromSignal(&TkitOneInstance::OnShowMessage)))
            emit OnShowMessage(this, terminate);
        else
            ShowMessageBox(Title(), m_message.isEmpty() ? BuiltInMessage(Title()) : m_message);
    }
    if (m_activatePrevInstance) {
        QString why;
        if (!ActivateRunningCopy(&why)) {
            runUnguarded("the running copy cannot be reached: " + why);
            return;
        }
    }
    if (terminate) {
        m_terminating = true;
        // Queued: the rest of start-up runs, the event loop then ends at once.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void TkitOneInstance::ShowMessageBox(const QString &caption, const QString &text)
{
    QMessageBox::warning(nullptr, caption, text);
}

bool TkitOneInstance::ActivateRunningCopy(QString *why)
{
    if (m_socketPath.isEmpty()) {
        *why = m_socketError;
        return false;
    }
    QList<QByteArray> paths;
    for (const QByteArray &argument : m_arguments) {
        const QByteArray path = instancelock::absolutePath(argument);
        // No path is that long, or the working folder is gone: come forward
        // without it.
        if (!path.isEmpty() && path.size() <= qsizetype(instancelock::kMaxPayload) && instancelock::validPayload(path))
            paths << path;
        if (paths.size() == qsizetype(instancelock::kMaxListCount))
            break;
    }
    if (paths.size() > 1) {
        switch (send(instancelock::frameList(paths), true, why)) {
        case Sent::Delivered:
            return true;
        case Sent::Failed:
            return false;
        case Sent::NotUnderstood:
            break; // a running copy of an earlier build: it takes the first path
        }
    }
    return send(instancelock::frame(paths.value(0)), false, why) == Sent::Delivered;
}

TkitOneInstance::Sent TkitOneInstance::send(const QByteArray &message, bool answered, QString *why)
{
    QLocalSocket socket;
    const QDeadlineTimer deadline(kReachMs);
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        *why = m_socketPath + ": " + socket.errorString();
        socket.abort();
        if (deadline.hasExpired())
            return Sent::Failed;
        QThread::msleep(kRetryMs);
    }
    // Whoever listens there hears what this copy was started with: it must be us.
    const std::optional<uid_t> uid = instancelock::peerUid(socket.socketDescriptor());
    if (!uid || *uid != getuid()) {
        *why = m_socketPath + QString(": answered by user %1, not by this one").arg(uid ? int(*uid) : -1);
        socket.abort();
        return Sent::Failed;
    }
    socket.write(message);
    bool written = true;
    while (written && socket.bytesToWrite() > 0)
        written = socket.waitForBytesWritten(kWriteTimeoutMs);
    // The running copy hangs up once it has the whole message, after its
    // answer when one is due; one that does not understand the message hangs
    // up at once, maybe before it was all written.
    if (answered) {
        if (!socket.bytesAvailable())
            socket.waitForReadyRead(kWriteTimeoutMs);
        return socket.read(1) == QByteArray(1, instancelock::kListAnswer) ? Sent::Delivered : Sent::NotUnderstood;
    }
    if (!written) {
        *why = m_socketPath + ": " + socket.errorString();
        return Sent::Failed;
    }
    socket.waitForDisconnected(kWriteTimeoutMs);
    return Sent::Delivered;
}
