#pragma once
// What a single-instance guard needs from the host, without Qt's GUI or
// network modules: a private folder for lock files and the socket, flock()
// lock files that the kernel releases when their holder dies, the user id of
// a local socket's peer, and the byte framing of the one message a later copy
// sends to the running one.

#include <QByteArray>
#include <QString>

#include <climits>
#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace instancelock {

// $XDG_RUNTIME_DIR when set; otherwise <temp>/runtime-<uid>, created 0700 and
// accepted only when it is a real folder of ours that nobody else can enter.
// Empty with a reason in *error when there is no such folder.
QString runtimeDirectory(QString *error);

// An exclusive flock() on a file, created 0600 when missing. The lock goes
// with the process: a killed holder never blocks the next one.
class LockFile {
public:
    enum class Result { Acquired, Busy, Failed };

    explicit LockFile(QString path);
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    Result tryLock();
    void unlock();
    bool locked() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }
    // Why the last tryLock() failed.
    const QString &error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

// The user id at the other end of a connected local socket.
std::optional<uid_t> peerUid(qintptr socketDescriptor);

// A path given relative to this process's working directory, made absolute
// (byte for byte, nothing resolved) so another process can open it.
QByteArray absolutePath(const QByteArray &path);

// One message: 4 bytes of payload length, big-endian, then the payload, at
// most PATH_MAX bytes: an absolute path without NUL bytes, or nothing.
constexpr std::size_t kMaxPayload = PATH_MAX;
QByteArray frame(const QByteArray &payload);
bool validPayload(const QByteArray &payload);

// Collects the bytes of one message as they arrive; a message whose payload
// is not valid is Broken.
class FrameReader {
public:
    enum class State { NeedMore, Complete, Broken };

    State feed(const QByteArray &bytes);
    State state() const { return m_state; }
    // The payload, once Complete.
    const QByteArray &payload() const { return m_payload; }

private:
    QByteArray m_buffer;
    QByteArray m_payload;
    State m_state = State::NeedMore;
};

} // namespace instancelock
