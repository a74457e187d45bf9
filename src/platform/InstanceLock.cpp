#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace instancelock {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

QString runtimeDirectory(QString *error)
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty())
        return QFile::decodeName(xdg);

    const QString dir = QDir::tempPath() + "/runtime-" + QString::number(getuid());
    const QByteArray name = QFile::encodeName(dir);
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = dir + ": " + systemError(errno);
        return {};
    }
    // Anyone may create names in /tmp: accept only a folder of ours, closed to others.
    struct stat st {};
    if (lstat(name.constData(), &st) != 0) {
        *error = dir + ": " + systemError(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        *error = dir + ": not a private folder of this user";
        return {};
    }
    return dir;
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
    if (path.isEmpty() || path.startsWith('/'))
        return path;
    QByteArray cwd(PATH_MAX, '\0');
    if (!getcwd(cwd.data(), cwd.size()))
        return path;
    cwd.truncate(qstrlen(cwd.constData()));
    if (!cwd.endsWith('/'))
        cwd += '/';
    return cwd + path;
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

FrameReader::State FrameReader::feed(const QByteArray &bytes)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_buffer += bytes;
    if (m_buffer.size() < 4)
        return m_state;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > kMaxPayload) {
        m_state = State::Broken;
    } else if (quint64(m_buffer.size()) > 4 + quint64(length)) {
        m_state = State::Broken; // more than the header announced
    } else if (quint64(m_buffer.size()) == 4 + quint64(length)) {
        m_payload = m_buffer.mid(4);
        m_state = validPayload(m_payload) ? State::Complete : State::Broken;
        if (m_state == State::Broken)
            m_payload.clear();
    }
    if (m_state != State::NeedMore)
        m_buffer.clear();
    return m_state;
}

} // namespace instancelock
