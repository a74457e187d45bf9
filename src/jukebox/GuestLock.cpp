#include "jukebox/GuestLock.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <memory>

GuestLock::GuestLock()
{
    m_clock = [timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return timer->elapsed();
    };
}

bool GuestLock::validPin(const QString &pin)
{
    if (pin.size() < 4 || pin.size() > 8)
        return false;
    for (QChar c : pin) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArray GuestLock::hashOf(const QString &pin) const
{
    return QCryptographicHash::hash(m_salt + pin.toUtf8(), QCryptographicHash::Sha256);
}

bool GuestLock::lock(const QString &pin)
{
    if (locked() || !validPin(pin))
        return false;
    m_salt.resize(16);
    QRandomGenerator::system()->generate(m_salt.begin(), m_salt.end());
    m_hash = hashOf(pin);
    m_wrong = 0;
    m_waitUntil = 0;
    return true;
}

qint64 GuestLock::waitLeftMs() const
{
    return std::max<qint64>(0, m_waitUntil - m_clock());
}

GuestLock::Unlock GuestLock::check(const QString &pin)
{
    if (waitLeftMs() > 0)
        return Unlock::Waiting;
    if (!locked())
        return Unlock::Unlocked;
    // Hashes of equal length, compared in time that does not depend on
    // where they differ.
    const QByteArray given = hashOf(pin);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ m_hash[i]);
    if (differ == 0) {
        m_wrong = 0;
        return Unlock::Unlocked;
    }
    if (++m_wrong >= kTries) {
        m_wrong = 0;
        m_waitUntil = m_clock() + kWaitMs;
    }
    return Unlock::WrongPin;
}

GuestLock::Unlock GuestLock::unlock(const QString &pin)
{
    const Unlock result = check(pin);
    if (result == Unlock::Unlocked) {
        m_hash.clear();
        m_salt.clear();
    }
    return result;
}
