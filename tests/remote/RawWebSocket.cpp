#include "RawWebSocket.h"

#include <QTest>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

sockaddr_in ipv4(const QHostAddress &address, quint16 port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address.toIPv4Address());
    return a;
}

QByteArray frame(quint8 opcode, const QByteArray &payload, bool masked)
{
    QByteArray out;
    out += char(0x80 | opcode);
    const char mask = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        out += char(mask | char(payload.size()));
    } else {
        out += char(mask | 126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xff);
    }
    if (!masked)
        return out + payload;
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    out.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

} // namespace

RawWebSocket::RawWebSocket(const QHostAddress &source, const QHostAddress &server, quint16 port, int receiveBuffer)
    : m_server(server)
    , m_port(port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // A send that the server does not take within this gives up.
    const timeval limit {5, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in from = ipv4(source, 0);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0)
        std::perror("bind");
}

RawWebSocket::~RawWebSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawWebSocket::open()
{
    const sockaddr_in to = ipv4(m_server, m_port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        return false;
    const QByteArray host = m_server.toString().toLatin1() + ':' + QByteArray::number(m_port);
    const QByteArray request = "GET /ws HTTP/1.1\r\nHost: " + host
                               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                 "Origin: http://"
                               + host + "\r\n\r\n";
    if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return false;
    while (!m_in.contains("\r\n\r\n"))
        if (!fill(5000))
            return false;
    const qsizetype end = m_in.indexOf("\r\n\r\n") + 4;
    const bool switched = m_in.startsWith("HTTP/1.1 101");
    m_in.remove(0, end);
    return switched;
}

bool RawWebSocket::sendFrame(quint8 opcode, const QByteArray &payload, bool masked)
{
    const QByteArray bytes = frame(opcode, payload, masked);
    return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

qint64 RawWebSocket::flood(quint8 opcode, int payloadBytes, qint64 bytes)
{
    const QByteArray one = frame(opcode, QByteArray(payloadBytes, 'p'), true);
    QByteArray chunk;
    while (chunk.size() < 64 * 1024)
        chunk += one;
    qint64 sent = 0;
    while (sent < bytes) {
        const ssize_t n = ::send(m_fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

bool RawWebSocket::fill(int timeoutMs)
{
    pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    m_in.append(buffer, n);
    return true;
}

std::optional<std::pair<quint8, QByteArray>> RawWebSocket::takeFrame()
{
    if (m_in.size() < 2)
        return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(m_in.constData());
    qsizetype length = b[1] & 0x7f, header = 2;
    if (length == 126) {
        if (m_in.size() < 4)
            return std::nullopt;
        length = (b[2] << 8) | b[3];
        header = 4;
    } else if (length == 127) {
        return std::nullopt; // the server sends nothing that large
    }
    if (m_in.size() < header + length)
        return std::nullopt;
    std::pair<quint8, QByteArray> out{quint8(b[0] & 0x0f), m_in.mid(header, length)};
    m_in.remove(0, header + length);
    return out;
}

std::optional<QByteArray> RawWebSocket::nextText(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (auto f = takeFrame())
            if (f->first == 1)
                return f->second;
        if (timer.elapsed() >= timeoutMs || !fill(int(timeoutMs - timer.elapsed())))
            return std::nullopt;
    }
}

bool RawWebSocket::waitClosed(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const auto readClose = [this] {
        while (auto f = takeFrame())
            if (f->first == 8 && f->second.size() >= 2)
                m_closeCode = (quint8(f->second[0]) << 8) | quint8(f->second[1]);
    };
    for (;;) {
        readClose();
        pollfd p {m_fd, POLLIN, 0};
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            readClose();
            return true;
        }
        m_in.append(buffer, n);
    }
}

void runBeside(const std::function<void()> &work)
{
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done)
        QTest::qWait(5);
    thread.join();
}

qint64 residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}
