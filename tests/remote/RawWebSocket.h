#pragma once
// A WebSocket client on a plain blocking socket, for what no browser does:
// it comes from a loopback source address of the test's choosing, sends
// unmasked frames or floods of pings, and reads only when asked. Run it on
// a thread of its own while the server's event loop runs (runBeside).

#include <QByteArray>
#include <QHostAddress>
#include <functional>
#include <optional>

class RawWebSocket {
public:
    // receiveBuffer: the socket's receive buffer in bytes, 0 for the default;
    // small, a client that does not read makes the server's backlog grow at once.
    RawWebSocket(const QHostAddress &source, const QHostAddress &server, quint16 port, int receiveBuffer = 0);
    ~RawWebSocket();
    RawWebSocket(const RawWebSocket &) = delete;
    RawWebSocket &operator=(const RawWebSocket &) = delete;

    // Connects and asks for the WebSocket at /ws from the page's own
    // origin; true once the server has switched protocols.
    bool open();
    // One frame, sent whole; false once the server has hung up.
    bool sendFrame(quint8 opcode, const QByteArray &payload, bool masked = true);
    // Frames of payloadBytes each, back to back, `bytes` in all, never
    // reading; what went out before the server hung up (all of it when it
    // did not).
    qint64 flood(quint8 opcode, int payloadBytes, qint64 bytes);
    // The payload of the next text frame from the server, within timeoutMs.
    std::optional<QByteArray> nextText(int timeoutMs);
    // Reads, answering nothing, until the server hangs up (true) or
    // timeoutMs pass. closeCode() then holds its close frame's code, if any.
    bool waitClosed(int timeoutMs);
    int closeCode() const { return m_closeCode; }

private:
    bool fill(int timeoutMs);
    std::optional<std::pair<quint8, QByteArray>> takeFrame();

    int m_fd = -1;
    QHostAddress m_server;
    quint16 m_port;
    QByteArray m_in;
    int m_closeCode = -1;
};

// Runs work on a thread of its own while this thread's event loop runs,
// and returns once it is done.
void runBeside(const std::function<void()> &work);

// This process's resident memory.
qint64 residentBytes();
