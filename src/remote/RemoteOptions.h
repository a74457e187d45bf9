#pragma once
// The phone remote's command-line options and where it listens.
//   --remote                 on, on every LAN address of the machine, port 8400
//   --remote=ADDRESS:PORT    on that address only ("[::1]:8400" for IPv6;
//                            port 0 takes any free port; ":PORT" keeps the LAN)
//   --remote-songs=N         songs a guest may have waiting at once (default 3)

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <string>
#include <vector>

namespace remote {

inline constexpr quint16 kDefaultPort = 8400;
inline constexpr int kDefaultGuestSongs = 3;

struct Options {
    bool enabled = false;
    // Null for the machine's LAN addresses.
    QHostAddress address;
    quint16 port = kDefaultPort;
    int guestSongs = kDefaultGuestSongs;
    // Why an option was refused; empty when all were good.
    QString error;
};

// Takes the remote's options out of arguments (what is left are the
// jukebox's own) and returns them.
Options takeOptions(std::vector<std::string> &arguments);

// Loopback, private (RFC 1918), link-local and unique-local addresses: what
// a machine's own network offers and the internet cannot reach.
bool isLanAddress(const QHostAddress &address);
// 127.0.0.1 or ::1: a connection from the jukebox's own machine, which no
// packet from the network may claim to be (the kernel drops such). Other
// loopback addresses count as addresses of their own.
bool isThisMachine(const QHostAddress &address);
// The LAN addresses among all, IPv4 before IPv6, loopback last, with no
// link-local IPv6 (which a browser cannot be given without its interface).
QList<QHostAddress> lanAddresses(const QList<QHostAddress> &all);

// "http://192.168.1.20:8400/", "http://[fd00::1]:8400/".
QString pageUrl(const QHostAddress &address, quint16 port);

// Whether a WebSocket's Origin is the page's own address: the address and
// port the connection came in on ("localhost" too when that is loopback).
// A name that merely resolves there is not, so another site cannot reach
// the remote by pointing its name at this machine.
bool originMatches(const QString &origin, const QHostAddress &local, quint16 port);

} // namespace remote
