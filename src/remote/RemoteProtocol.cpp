#include "remote/RemoteProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <optional>

namespace remote {

namespace {

constexpr qsizetype kMaxPinBytes = 32;

// A whole number within [low, high], however JSON spelled it (7, 7.0, 7e0).
std::optional<int> wholeNumber(const QJsonValue &value, int low, int high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < low || d > high)
        return std::nullopt;
    return static_cast<int>(d);
}

std::optional<QByteArray> pinField(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("pin"));
    if (!value.isString())
        return std::nullopt;
    QByteArray pin = value.toString().toUtf8();
    if (pin.size() > kMaxPinBytes)
        return std::nullopt;
    return pin;
}

Request parseHost(const QJsonObject &object)
{
    static const std::pair<const char *, HostCommand> kActions[] = {
        {"play", HostCommand::Play}, {"pause", HostCommand::Pause},   {"skip", HostCommand::Skip},
        {"stop", HostCommand::Stop}, {"volume", HostCommand::Volume}, {"open", HostCommand::Open},
        {"top", HostCommand::Top},   {"remove", HostCommand::Remove},
    };
    const QString name = object.value(QLatin1String("action")).toString();
    const auto *found = std::find_if(std::begin(kActions), std::end(kActions),
                                     [&](const auto &a) { return name == QLatin1String(a.first); });
    if (found == std::end(kActions))
        return BadMessage{"unknown host action"};
    const std::optional<QByteArray> pin = pinField(object);
    if (!pin)
        return BadMessage{"a host command needs the PIN"};
    HostRequest request{found->second, *pin, 0, 0};
    const auto valued = [&](int high, const char *refusal) -> Request {
        const std::optional<int> value = wholeNumber(object.value(QLatin1String("value")), 0, high);
        if (!value)
            return BadMessage{refusal};
        request.value = *value;
        return request;
    };
    switch (request.action) {
    case HostCommand::Volume:
        return valued(100, "volume is a percent from 0 to 100");
    case HostCommand::Open:
        return valued(kMaxNumber, "no such source");
    case HostCommand::Top:
    case HostCommand::Remove: {
        const std::optional<int> number = wholeNumber(object.value(QLatin1String("number")), 0, kMaxNumber);
        if (!number)
            return BadMessage{"a queue entry is named with its song's number"};
        request.number = *number;
        return valued(kMaxQueueIndex, "no such queue entry");
    }
    default:
        return request;
    }
}

} // namespace

Request parseRequest(QByteArrayView message)
{
    if (message.size() > kMaxMessageBytes)
        return BadMessage{"message too long"};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return BadMessage{"not a JSON object"};
    const QJsonObject object = document.object();
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("queue")) {
        const std::optional<int> number = wholeNumber(object.value(QLatin1String("number")), 1, kMaxNumber);
        if (!number)
            return BadMessage{"a song is named by its number, 001 to 999"};
        return QueueRequest{*number};
    }
    if (type == QLatin1String("pin")) {
        const std::optional<QByteArray> pin = pinField(object);
        if (!pin)
            return BadMessage{"the PIN is a short text"};
        return PinRequest{*pin};
    }
    if (type == QLatin1String("host"))
        return parseHost(object);
    if (type == QLatin1String("vote"))
        return VoteRequest{};
    if (type == QLatin1String("name")) {
        const QJsonValue value = object.value(QLatin1String("name"));
        if (!value.isString())
            return BadMessage{"a name is a short text"};
        // Control characters would only break the lines it is shown on.
        QString name = value.toString();
        for (QChar &c : name)
            if (c.category() == QChar::Other_Control)
                c = QLatin1Char(' ');
        name = name.simplified();
        if (name.toUcs4().size() > kMaxNameChars)
            return BadMessage{QString("a name is at most %1 characters").arg(kMaxNameChars)};
        return NameRequest{name};
    }
    return BadMessage{"unknown message type"};
}

bool pinMatches(QByteArrayView pin, QByteArrayView given)
{
    // Every byte of the PIN is looked at, whatever given holds; a length
    // that differs fails without a shortcut.
    unsigned difference = pin.size() == given.size() ? 0u : 1u;
    for (qsizetype i = 0; i < pin.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= static_cast<unsigned char>(pin[i]) ^ g;
    }
    return difference == 0;
}

QByteArray newPin()
{
    QByteArray pin(kPinDigits, '0');
    for (char &digit : pin)
        digit = static_cast<char>('0' + QRandomGenerator::system()->bounded(10));
    return pin;
}

// PinGuard

PinGuard::PinGuard(QByteArray pin, const PinLimits &limits, std::function<qint64()> clockMs)
    : m_pin(std::move(pin))
    , m_limits(limits)
    , m_clock(std::move(clockMs))
    , m_nextLockMs(std::min(limits.budgetLockMs, limits.budgetMaxLockMs))
{
    m_limits.clients = std::max(m_limits.clients, 1);
    m_limits.budget = std::max(m_limits.budget, 1);
}

PinGuard::Result PinGuard::check(const QString &client, QByteArrayView given)
{
    const qint64 now = m_clock();
    forgetExpired(now);
    if (now < m_lockedUntil)
        return Result::Locked;
    const auto found = m_byClient.constFind(client);
    if (found != m_byClient.constEnd() && now < (*found)->lockedUntil)
        return Result::Locked;
    if (pinMatches(m_pin, given)) {
        if (found != m_byClient.constEnd()) {
            m_tries.erase(*found);
            m_byClient.erase(found);
        }
        return Result::Right;
    }
    // Both counts take every wrong PIN, whichever of them locks.
    const bool everyone = spendBudget(now);
    const bool one = countWrong(client, now);
    return everyone || one ? Result::Locked : Result::Wrong;
}

qint64 PinGuard::waitMs(const QString &client) const
{
    const qint64 now = m_clock();
    qint64 until = m_lockedUntil;
    const auto found = m_byClient.constFind(client);
    if (found != m_byClient.constEnd())
        until = std::max(until, (*found)->lockedUntil);
    return std::max<qint64>(until - now, 0);
}

void PinGuard::forgetExpired(qint64 now)
{
    while (!m_tries.empty()) {
        const Tries &oldest = m_tries.back();
        if (now < std::max(oldest.lastWrong + m_limits.lockMs, oldest.lockedUntil))
            break;
        m_byClient.remove(oldest.client);
        m_tries.pop_back();
    }
}

bool PinGuard::spendBudget(qint64 now)
{
    // A whole window with neither a wrong PIN nor a wait: whoever was
    // guessing has stopped, and the next wait starts short again.
    if (now - std::max(m_lastWrong, m_lockedUntil) >= m_limits.budgetWindowMs)
        m_nextLockMs = m_limits.budgetLockMs;
    m_lastWrong = now;
    while (!m_recentWrong.empty() && now - m_recentWrong.front() >= m_limits.budgetWindowMs)
        m_recentWrong.pop_front();
    m_recentWrong.push_back(now);
    if (static_cast<int>(m_recentWrong.size()) < m_limits.budget)
        return false;
    // The wait gives a fresh budget; the doubling is what makes spending it
    // again and again slow.
    m_recentWrong.clear();
    m_lockedUntil = now + m_nextLockMs;
    m_nextLockMs = std::min<qint64>(m_nextLockMs * 2, m_limits.budgetMaxLockMs);
    return true;
}

bool PinGuard::countWrong(const QString &client, qint64 now)
{
    auto found = m_byClient.find(client);
    if (found == m_byClient.end()) {
        if (static_cast<int>(m_tries.size()) >= m_limits.clients) {
            m_byClient.remove(m_tries.back().client);
            m_tries.pop_back();
        }
        m_tries.push_front(Tries{client, 0, now, 0});
        found = m_byClient.insert(client, m_tries.begin());
    } else {
        m_tries.splice(m_tries.begin(), m_tries, *found);
    }
    Tries &tries = **found;
    tries.lastWrong = now;
    if (++tries.wrong < m_limits.attempts)
        return false;
    tries.wrong = 0;
    tries.lockedUntil = now + m_limits.lockMs;
    return true;
}

// RateLimit

RateLimit::RateLimit(int perSecond, int burst)
    : m_perMs(perSecond / 1000.0)
    , m_burst(burst)
    , m_tokens(burst)
{
}

bool RateLimit::take(qint64 nowMs)
{
    if (m_lastMs >= 0)
        m_tokens = std::min(m_burst, m_tokens + static_cast<double>(nowMs - m_lastMs) * m_perMs);
    m_lastMs = nowMs;
    if (m_tokens < 1)
        return false;
    m_tokens -= 1;
    return true;
}

QString numberText(int number)
{
    return QString("%1").arg(number, 3, 10, QChar('0'));
}

} // namespace remote
