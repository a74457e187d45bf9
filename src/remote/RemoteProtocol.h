#pragma once
// What a phone may say to the jukebox and the small rules around it, as
// plain functions and classes with no socket in sight: the message parser,
// the PIN compare and its lock-out, the per-client message rate and the
// per-guest count of waiting songs. Qt Core only, so the fuzz build takes it
// alone.
//
// A message is one JSON object in a WebSocket text frame, with a "type":
//   {"type":"queue","number":7}                       guests and host
//   {"type":"pin","pin":"123456"}                     unlocks the host controls
//   {"type":"host","action":"skip","pin":"123456"}    play, pause, skip, stop
//   {"type":"host","action":"volume","value":40,"pin":"..."}   percent 0..100
//   {"type":"host","action":"open","value":2,"pin":"..."}      a source the server listed
// Tracks and sources are named by number only: nothing a client sends is a
// path, so nothing it sends can reach the file system.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace remote {

// Larger messages close their connection (the WebSocket frame limit).
inline constexpr qsizetype kMaxMessageBytes = 1024;
// Catalogue numbers are three digits.
inline constexpr int kMaxNumber = 999;
inline constexpr int kPinDigits = 6;

struct QueueRequest {
    int number = 0;
};
struct PinRequest {
    QByteArray pin;
};
enum class HostCommand { Play, Pause, Skip, Stop, Volume, Open };
struct HostRequest {
    HostCommand action = HostCommand::Play;
    QByteArray pin;
    // The volume percent or the source's index; 0 for the others.
    int value = 0;
};
// Why a message was refused; the text goes back to the client.
struct BadMessage {
    QString reason;
};
using Request = std::variant<BadMessage, QueueRequest, PinRequest, HostRequest>;

// Parses one text message. Anything but a well-formed request of the forms
// above is a BadMessage, never an exception.
Request parseRequest(QByteArrayView message);

// Whether given is the PIN. It takes the same time whatever given holds:
// every byte of the PIN is compared, with no early exit.
bool pinMatches(QByteArrayView pin, QByteArrayView given);

// A fresh host PIN: kPinDigits random decimal digits from the system's
// random source.
QByteArray newPin();

// Wrong PINs per client: after `attempts` wrong ones in a row the client is
// refused for `lockMs`, right PIN or not; a right one resets the count.
class PinGuard {
public:
    enum class Result { Right, Wrong, Locked };
    PinGuard(QByteArray pin, int attempts, int lockMs, std::function<qint64()> clockMs);

    Result check(const QString &client, QByteArrayView given);
    // Milliseconds the client must still wait, 0 when it may try.
    qint64 waitMs(const QString &client) const;
    const QByteArray &pin() const { return m_pin; }

private:
    struct Tries {
        int wrong = 0;
        qint64 lockedUntil = 0;
    };
    QByteArray m_pin;
    int m_attempts;
    int m_lockMs;
    std::function<qint64()> m_clock;
    QHash<QString, Tries> m_tries;
};

// Messages per second per client: a bucket of `burst` tokens that refills
// at `perSecond`; a message finds a token or is refused.
class RateLimit {
public:
    RateLimit(int perSecond, int burst);
    bool take(qint64 nowMs);

private:
    double m_perMs;
    double m_burst;
    double m_tokens;
    qint64 m_lastMs = -1;
};

// Who queued what: the songs a guest session has waiting in the play queue.
// The server forgets a song once it has left the queue (played or removed).
class GuestQueue {
public:
    explicit GuestQueue(int limit) : m_limit(limit) {}
    int limit() const { return m_limit; }
    // How many of the session's songs still wait.
    int waiting(const QString &session) const;
    bool mayAdd(const QString &session) const { return waiting(session) < m_limit; }
    void added(const QString &session, const std::string &path);
    // Keeps only what `stillQueued` says is still in the queue.
    void prune(const std::function<bool(const std::string &)> &stillQueued);

private:
    int m_limit;
    std::map<QString, std::vector<std::string>> m_bySession;
};

// "007": a catalogue number as typed and shown.
QString numberText(int number);

} // namespace remote
