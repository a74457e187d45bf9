#include "platform/InstanceLock.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace instancelock {

namespace {

constexpr int kBacklog = 32;
constexpr int kAcceptBurst = 64;   // then the event loop gets its turn
constexpr int kBackOffMs = 100;    // after an accept() failure that does not go away by itself

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Why path is not a private folder of this user; empty when it is one.
QString notPrivate(const QByteArray &path)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return systemError(errno);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a symbolic link, not a private folder");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder");
    if (st.st_uid != getuid())
        return QString("a folder of user %1, not of this one").arg(st.st_uid);
    if ((st.st_mode & 0777) != 0700)
        return QString("a folder with mode %1, not 0700").arg(st.st_mode & 07777, 4, 8, QChar('0'));
    return {};
}

// <temp>/runtime-<uid>. Anyone may create names in /tmp: it is accepted only
// as a real folder of ours, closed to others.
QString privateTempFolder(QString *error)
{
    const QString dir = QDir::tempPath() + "/runtime-" + QString::number(getuid());
    const QByteArray name = QFile::encodeName(dir);
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = dir + ": " + systemError(errno);
        return {};
    }
    if (const QString why = notPrivate(name); !why.isEmpty()) {
        *error = dir + ": " + why;
        return {};
    }
    return dir;
}

bool fitsSocketAddress(const QByteArray &path)
{
    return std::size_t(path.size()) < sizeof(sockaddr_un::sun_path);
}

} // namespace

QString runtimeDirectory(QString *error)
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (xdg.isEmpty())
        return privateTempFolder(error);
    const QString why = notPrivate(xdg);
    if (why.isEmpty())
        return QFile::decodeName(xdg);
    const QString passedOver = QFile::decodeName(xdg) + ": " + why;
    const QString dir = privateTempFolder(error);
    if (dir.isEmpty())
        *error = passedOver + "; " + *error;
    else
        qWarning("%s; using %s", qPrintable(passedOver), qPrintable(dir));
    return dir;
}

QString socketPath(const QString &dir, const QString &name, QString *error)
{
    const QString path = dir + '/' + name;
    if (fitsSocketAddress(QFile::encodeName(path)))
        return path;
    QString folderError;
    const QString folder = privateTempFolder(&folderError);
    if (folder.isEmpty()) {
        *error = path + ": too long for a socket, and " + folderError;
        return {};
    }
    // Named after the whole path: copies under other long folders do not meet here.
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex().left(16);
    const QString shortPath = folder + "/socket-" + QString::fromLatin1(hash);
    if (!fitsSocketAddress(QFile::encodeName(shortPath))) {
        *error = path + ": too long for a socket, and so is " + shortPath;
        return {};
    }
    qWarning("%s: too long for a socket; using %s", qPrintable(path), qPrintable(shortPath));
    return shortPath;
}

LockFile::LockFile(QString path)
    : m_path(std::move(path))
{
}

LockFile::~LockFile()
{
    unlock();
}

LockFile::Result LockFile::tryLock()
{
    if (m_fd >= 0)
        return Result::Acquired;
    const int fd = open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = m_path + ": " + systemError(errno);
        return Result::Failed;
    }
    // Another user's lock file is another user's lock.
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (!known || st.st_uid != getuid()) {
        m_error = m_path + ": " + (known ? QString("a file of user %1").arg(st.st_uid) : systemError(errno));
        close(fd);
        return Result::Failed;
    }
    int rc;
    do
        rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        close(fd);
        if (code == EWOULDBLOCK)
            return Result::Busy;
        m_error = m_path + ": " + systemError(code);
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void LockFile::unlock()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor releases the lock; the file stays for the next copy.
    close(m_fd);
    m_fd = -1;
}

Listener::Listener(Handler onConnection)
    : m_onConnection(std::move(onConnection))
{
    m_backOff.setSingleShot(true);
    m_backOff.setInterval(kBackOffMs);
    QObject::connect(&m_backOff, &QTimer::timeout, [this] {
        if (m_spare < 0)
            m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        updateNotifier();
    });
}

Listener::~Listener()
{
    m_notifier.reset();
    if (m_fd < 0)
        return;
    close(m_fd);
    if (m_spare >= 0)
        close(m_spare);
    // A later holder of the lock may have put its own socket here by now.
    struct stat st {};
    if (stat(m_path.constData(), &st) == 0 && st.st_ino == m_inode && st.st_dev == m_device)
        unlink(m_path.constData());
}

bool Listener::listen(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (!fitsSocketAddress(name)) {
        m_error = path + ": too long for a socket";
        return false;
    }
    std::memcpy(addr.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = path + ": " + systemError(errno);
        return false;
    }
    unlink(name.constData()); // a dead listener's socket file
    struct stat st {};
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || chmod(name.constData(), 0600) != 0
        || ::listen(fd, kBacklog) != 0 || stat(name.constData(), &st) != 0) {
        m_error = path + ": " + systemError(errno);
        close(fd);
        return false;
    }
    m_fd = fd;
    m_path = name;
    m_inode = st.st_ino;
    m_device = st.st_dev;
    m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { acceptPending(); });
    updateNotifier();
    return true;
}

void Listener::setAccepting(bool on)
{
    m_accepting = on;
    updateNotifier();
}

void Listener::updateNotifier()
{
    if (m_notifier)
        m_notifier->setEnabled(m_accepting && !m_backOff.isActive());
}

void Listener::acceptPending()
{
    if (m_spare < 0)
        m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < kAcceptBurst && m_accepting && !m_backOff.isActive(); ++i) {
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            m_onConnection(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // the client gave up while it waited
            continue;
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
            if (takeOnReserve())
                continue;
            backOff();
            return;
        default: // short of memory or buffers: it may pass
            backOff();
            return;
        }
    }
}

// Out of descriptors: the spare one is given up so that one hand-off is
// still taken and served. Once the reserve is in use, connections wait in
// the kernel's queue until descriptors are free (the back-off retries), and
// a second start that finds the queue full is refused and says so: none is
// taken and hung up on unread.
bool Listener::takeOnReserve()
{
    if (m_spare < 0)
        return false;
    close(m_spare);
    m_spare = -1;
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        return false;
    }
    if (m_takenOnReserve++ == 0)
        qWarning("%s: out of file descriptors, hand-offs wait for one", m_path.constData());
    m_onConnection(fd);
    return true;
}

void Listener::backOff()
{
    m_backOff.start();
    updateNotifier();
}

std::optional<uid_t> peerUid(qintptr socketDescriptor)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (socketDescriptor < 0
        || getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

QByteArray absolutePath(const QByteArray &path)
{
    return QByteArray::fromStdString(paths::absolutePath(path.toStdString()));
}

QByteArray frame(const QByteArray &payload)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(payload.size()), out.data());
    return out + payload;
}

bool validPayload(const QByteArray &payload)
{
    // A NUL would cut the path short wherever it is used as a C string.
    return payload.isEmpty() || (payload.startsWith('/') && !payload.contains('\0'));
}

QByteArray frameList(const QList<QByteArray> &payloads)
{
    QByteArray out(8, '\0');
    qToBigEndian(kListMark, out.data());
    qToBigEndian(quint32(payloads.size()), out.data() + 4);
    for (const QByteArray &payload : payloads)
        out += frame(payload);
    return out;
}

FrameReader::State FrameReader::feed(const QByteArray &bytes)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_buffer += bytes;
    m_state = parse();
    if (m_state != State::NeedMore)
        m_buffer.clear();
    return m_state;
}

// Reads the buffer from its start each time: a message is small, and a
// reader that has not seen the whole of it keeps nothing else.
FrameReader::State FrameReader::parse()
{
    const auto word = [this](qsizetype at) { return qFromBigEndian<quint32>(m_buffer.constData() + at); };
    if (m_buffer.size() < 4)
        return State::NeedMore;
    const bool list = word(0) == kListMark;
    qsizetype at = 0;
    quint32 count = 1;
    if (list) {
        if (m_buffer.size() < 8)
            return State::NeedMore;
        count = word(4);
        if (count == 0 || count > kMaxListCount)
            return State::Broken;
        at = 8;
    }
    QList<qsizetype> starts;
    for (quint32 i = 0; i < count; ++i) {
        if (m_buffer.size() - at < 4)
            return State::NeedMore;
        const quint32 length = word(at);
        if (length > kMaxPayload || (list && length == 0))
            return State::Broken;
        starts << at;
        at += 4 + qsizetype(length);
        if (at > m_buffer.size())
            return State::NeedMore;
    }
    if (at < m_buffer.size())
        return State::Broken; // more than the message announced
    QList<QByteArray> payloads;
    for (qsizetype start : starts) {
        payloads << m_buffer.mid(start + 4, word(start));
        if (!validPayload(payloads.last()))
            return State::Broken;
    }
    m_payloads = payloads;
    m_list = list;
    return State::Complete;
}

} // namespace instancelock
