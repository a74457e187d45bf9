#include "remote/RemoteOptions.h"

#include <algorithm>
#include <optional>

namespace remote {

namespace {

std::optional<quint16> portNumber(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535 || text.startsWith('+'))
        return std::nullopt;
    return static_cast<quint16>(port);
}

// "ADDRESS:PORT", "[V6]:PORT", "ADDRESS", ":PORT".
bool parseListen(const QString &value, Options &options)
{
    QString host = value;
    QString port;
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        if (close < 0)
            return false;
        host = value.mid(1, close - 1);
        const QString rest = value.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return false;
            port = rest.mid(1);
        }
    } else if (value.count(':') == 1) {
        const qsizetype colon = value.indexOf(':');
        host = value.left(colon);
        port = value.mid(colon + 1);
    } else if (value.count(':') > 1) {
        return false; // an IPv6 address goes in brackets
    }
    // Nothing is taken from a value that is wrong anywhere.
    quint16 number = options.port;
    if (!port.isNull()) {
        const std::optional<quint16> parsed = portNumber(port);
        if (!parsed)
            return false;
        number = *parsed;
    }
    QHostAddress address = options.address;
    if (!host.isEmpty() && !address.setAddress(host))
        return false;
    options.port = number;
    options.address = address;
    return true;
}

} // namespace

Options takeOptions(std::vector<std::string> &arguments)
{
    Options options;
    const auto ours = [](const std::string &a) {
        return a == "--remote" || a.starts_with("--remote=") || a.starts_with("--remote-songs=");
    };
    for (const std::string &argument : arguments) {
        if (!ours(argument))
            continue;
        const QString text = QString::fromLocal8Bit(argument);
        const QString value = text.section('=', 1);
        if (argument.starts_with("--remote-songs=")) {
            bool ok = false;
            const int songs = value.toInt(&ok);
            if (!ok || songs < 1 || songs > 99)
                options.error = "--remote-songs takes a number from 1 to 99: " + text;
            else
                options.guestSongs = songs;
            continue;
        }
        options.enabled = true;
        if (argument != "--remote" && !parseListen(value, options))
            options.error = "--remote takes ADDRESS:PORT (an IP address, [IPv6] in brackets): " + text;
    }
    std::erase_if(arguments, ours);
    return options;
}

bool isLanAddress(const QHostAddress &address)
{
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast())
        return true;
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (!v4)
        return false;
    return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u);
}

bool isThisMachine(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return (v4 && ipv4 == QHostAddress(QHostAddress::LocalHost).toIPv4Address())
           || address.isEqual(QHostAddress::LocalHostIPv6, QHostAddress::StrictConversion);
}

QList<QHostAddress> lanAddresses(const QList<QHostAddress> &all)
{
    QList<QHostAddress> lan;
    for (const QHostAddress &a : all) {
        const bool v6LinkLocal = a.protocol() == QAbstractSocket::IPv6Protocol && a.isLinkLocal();
        if (isLanAddress(a) && !v6LinkLocal && !lan.contains(a))
            lan.append(a);
    }
    const auto rank = [](const QHostAddress &a) {
        return (a.isLoopback() ? 2 : 0) + (a.protocol() == QAbstractSocket::IPv6Protocol ? 1 : 0);
    };
    std::stable_sort(lan.begin(), lan.end(),
                     [&](const QHostAddress &x, const QHostAddress &y) { return rank(x) < rank(y); });
    return lan;
}

QString pageUrl(const QHostAddress &address, quint16 port)
{
    QString host = address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    return QString("http://%1:%2/").arg(host).arg(port);
}

bool originMatches(const QString &origin, const QHostAddress &local, quint16 port)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "http" || url.port(80) != port || !url.userInfo().isEmpty()
        || !(url.path().isEmpty() || url.path() == "/") || url.hasQuery() || url.hasFragment())
        return false;
    if (url.host() == "localhost")
        return local.isLoopback();
    const QHostAddress named(url.host());
    return !named.isNull() && named.isEqual(local, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace remote
