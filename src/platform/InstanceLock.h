#pragma once
// What a single-instance guard needs from the host, without Qt's GUI or
// network modules: a private folder for lock files and the socket, flock()
// lock files that the kernel releases when their holder dies, a listening
// local socket that outlives a shortage of descriptors, the user id of a
// local socket's peer, and the byte framing of the one message a later copy
// sends to the running one.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace instancelock {

// A private folder of this user: $XDG_RUNTIME_DIR when it is one (a real
// folder, not a link, owned by us, mode 0700; a shared or foreign one would
// let others hold our locks and hear what we hand on); otherwise
// <temp>/runtime-<uid>, created 0700 and held to the same rules. A passed
// over $XDG_RUNTIME_DIR is reported as a warning. Empty with a reason in
// *error when there is no such folder.
QString runtimeDirectory(QString *error);

// Where the socket `name` in the private folder `dir` is bound: dir/name
// when that fits a socket address (107 bytes), else a short name made from
// it in <temp>/runtime-<uid>, so that copies with the same folder still
// meet; the move is reported as a warning. Empty with *error when not even
// that fits.
QString socketPath(const QString &dir, const QString &name, QString *error);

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

// A Unix socket listening at a path, on the thread's event loop. Each new
// connection goes to the handler, which owns the descriptor from then on.
// Unlike QLocalServer, which closes itself and removes its socket file the
// first time accept() fails, this one keeps a descriptor in reserve for a
// connection when there is none, lets the rest wait, and goes on listening.
class Listener {
public:
    using Handler = std::function<void(int descriptor)>;

    explicit Listener(Handler onConnection);
    // Stops listening and removes the socket file, if it is still ours.
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Binds at path, 0600, in place of whatever file is there (the caller
    // holds the lock that makes the name its own).
    bool listen(const QString &path);
    // While off, new connections wait in the kernel's queue and, once that
    // is full, are refused.
    void setAccepting(bool on);
    // Connections taken on the reserved descriptor for want of another.
    int takenOnReserve() const { return m_takenOnReserve; }
    // Why listen() failed.
    const QString &error() const { return m_error; }

private:
    void acceptPending();
    bool takeOnReserve();
    void backOff();
    void updateNotifier();

    Handler m_onConnection;
    QString m_error;
    QByteArray m_path;
    int m_fd = -1;
    int m_spare = -1; // closed to make room for accept() to take one
    ino_t m_inode = 0;
    dev_t m_device = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_backOff;
    bool m_accepting = true;
    int m_takenOnReserve = 0;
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

// Several paths in one message: the 4 bytes of kListMark, the count of
// paths (big-endian, 1 to kMaxListCount), then each path as a frame, none
// empty. The mark reads as a length beyond kMaxPayload, so a running copy
// that knows single paths only drops it unread; one that knows lists
// answers with the byte kListAnswer before it hangs up.
constexpr quint32 kListMark = 0x4a4c5354; // "JLST"
constexpr std::size_t kMaxListCount = 1000;
constexpr char kListAnswer = 'L';
QByteArray frameList(const QList<QByteArray> &payloads);

// Collects the bytes of one message, a single frame or a list, as they
// arrive; a message with a payload that is not valid is Broken.
class FrameReader {
public:
    enum class State { NeedMore, Complete, Broken };

    State feed(const QByteArray &bytes);
    State state() const { return m_state; }
    // Once Complete: the payload of a single frame, or a list's first.
    QByteArray payload() const { return m_payloads.value(0); }
    // Once Complete: every payload, in order.
    const QList<QByteArray> &payloads() const { return m_payloads; }
    // Once Complete: whether the message was a list (the sender waits for
    // kListAnswer).
    bool isList() const { return m_list; }

private:
    State parse();

    QByteArray m_buffer;
    QList<QByteArray> m_payloads;
    State m_state = State::NeedMore;
    bool m_list = false;
};

} // namespace instancelock
