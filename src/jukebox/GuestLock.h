#pragma once
// The guest lock: while it is on, guests may still choose songs, and
// everything that changes what the host set is refused. Its PIN (four to
// eight digits) lives in memory only, as a salted hash; after five wrong
// tries the lock waits a minute before it listens again.

#include <QByteArray>
#include <QString>
#include <functional>

class GuestLock {
public:
    static constexpr int kTries = 5;
    static constexpr int kWaitMs = 60000;

    GuestLock();

    static bool validPin(const QString &pin);

    bool locked() const { return !m_hash.isEmpty(); }
    // Locks with pin; false (and nothing changed) for a PIN that is not four
    // to eight digits, or when already locked.
    bool lock(const QString &pin);

    enum class Unlock { Unlocked, WrongPin, Waiting };
    Unlock unlock(const QString &pin);
    // Whether pin is the lock's, counted as a try like unlock().
    Unlock check(const QString &pin);
    // Milliseconds until wrong tries are heard again, 0 when they are.
    qint64 waitLeftMs() const;

    // A monotonic clock in milliseconds; tests set their own.
    void setClock(std::function<qint64()> ms) { m_clock = std::move(ms); }

private:
    QByteArray hashOf(const QString &pin) const;

    std::function<qint64()> m_clock;
    QByteArray m_salt;
    QByteArray m_hash;
    int m_wrong = 0;
    qint64 m_waitUntil = 0;
};
