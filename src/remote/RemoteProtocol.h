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
//   {"type":"host","action":"top","value":3,"number":7,"pin":"..."}    Up next's entry 3 (song 007) to the top
//   {"type":"host","action":"remove","value":3,"number":7,"pin":"..."} and out of the queue
//   {"type":"name","name":"Ana"}                      who chose, beside the guest's songs
// Tracks and sources are named by number only: nothing a client sends is a
// path, so nothing it sends can reach the file system.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <list>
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
// A guest's name, in characters.
inline constexpr int kMaxNameChars = 24;
// Queue entries are named by their place, counted from 0.
inline constexpr int kMaxQueueIndex = 99999;

struct QueueRequest {
    int number = 0;
};
struct PinRequest {
    QByteArray pin;
};
enum class HostCommand { Play, Pause, Skip, Stop, Volume, Open, Top, Remove };
struct HostRequest {
    HostCommand action = HostCommand::Play;
    QByteArray pin;
    // The volume percent, the source's index or the queue entry's; 0 for
    // the others.
    int value = 0;
    // The song a queue entry holds as the page saw it (0: no number), so an
    // entry that moved meanwhile is not the one changed.
    int number = 0;
};
// A vote to skip the song that plays.
struct VoteRequest {};
// Spaces are folded and the ends trimmed; empty forgets the name.
struct NameRequest {
    QString name;
};
// Why a message was refused; the text goes back to the client.
struct BadMessage {
    QString reason;
};
using Request = std::variant<BadMessage, QueueRequest, PinRequest, HostRequest, VoteRequest, NameRequest>;

// Parses one text message. Anything but a well-formed request of the forms
// above is a BadMessage, never an exception.
Request parseRequest(QByteArrayView message);

// Whether given is the PIN. It takes the same time whatever given holds:
// every byte of the PIN is compared, with no early exit.
bool pinMatches(QByteArrayView pin, QByteArrayView given);

// A fresh host PIN: kPinDigits random decimal digits from the system's
// random source.
QByteArray newPin();

// How many wrong PINs the remote takes, from one address and from all of
// them together. A guesser can take as many addresses as the LAN gives it
// (a whole IPv6 /64), so the whole remote's budget is what bounds guessing;
// the per-address count only keeps one phone from spending that budget
// alone. The defaults are the program's; the README works out what they
// leave a guesser.
struct PinLimits {
    // Wrong PINs in a row from one address, each within lockMs of the last,
    // before that address waits lockMs.
    int attempts = 5;
    int lockMs = 60 * 1000;
    // Addresses remembered at once; past it the one with the oldest wrong
    // PIN is forgotten. An address is also forgotten lockMs after its last
    // wrong PIN.
    int clients = 4096;
    // Wrong PINs from anywhere within budgetWindowMs before every address
    // waits; each such wait is twice the last, from budgetLockMs up to
    // budgetMaxLockMs, and back to budgetLockMs after a calm window (no
    // wrong PIN and no wait for budgetWindowMs).
    int budget = 10;
    int budgetWindowMs = 60 * 60 * 1000;
    int budgetLockMs = 60 * 1000;
    int budgetMaxLockMs = 60 * 60 * 1000;
};

// Wrong PINs per client and for the whole remote. While either waits,
// every check is Locked, right PIN or not, so waiting out the lock is the
// only way on; a right PIN resets its client's count, not the budget (the
// host's commands each carry the PIN, and must not refill a guesser's).
class PinGuard {
public:
    enum class Result { Right, Wrong, Locked };
    PinGuard(QByteArray pin, const PinLimits &limits, std::function<qint64()> clockMs);

    Result check(const QString &client, QByteArrayView given);
    // Milliseconds the client must still wait, 0 when it may try.
    qint64 waitMs(const QString &client) const;
    const QByteArray &pin() const { return m_pin; }
    // Addresses with wrong PINs on record; never more than PinLimits::clients.
    int rememberedClients() const { return static_cast<int>(m_byClient.size()); }

private:
    struct Tries {
        QString client;
        int wrong = 0;
        qint64 lastWrong = 0;
        qint64 lockedUntil = 0;
    };
    void forgetExpired(qint64 now);
    bool spendBudget(qint64 now);
    bool countWrong(const QString &client, qint64 now);

    QByteArray m_pin;
    PinLimits m_limits;
    std::function<qint64()> m_clock;
    // Most recent wrong PIN first, so the oldest (the first to expire and
    // the first to be forgotten) is at the back.
    std::list<Tries> m_tries;
    QHash<QString, std::list<Tries>::iterator> m_byClient;
    // The times of the wrong PINs within the budget's window, oldest first.
    std::deque<qint64> m_recentWrong;
    qint64 m_lastWrong = 0;
    qint64 m_lockedUntil = 0;
    qint64 m_nextLockMs;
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

// "007": a catalogue number as typed and shown.
QString numberText(int number);

} // namespace remote
