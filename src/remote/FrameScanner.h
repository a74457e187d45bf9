#pragma once
// Reads the headers of the WebSocket frames a client sends as the bytes
// arrive, skipping their payloads. QWebSocket answers control frames (a
// ping) by itself and tells nobody, so this is how the server sees every
// frame: to count each against the client's rate and to refuse one the
// client did not mask (RFC 6455 5.1) before QWebSocket acts on it.

#include <QByteArrayView>
#include <QtGlobal>
#include <functional>

namespace remote {

struct FrameHeader {
    enum Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
    quint8 opcode = 0;
    bool masked = false;
    quint64 payloadBytes = 0;
};

class FrameScanner {
public:
    // What to do after a header: go on, or stop reading this client.
    using Seen = std::function<bool(const FrameHeader &)>;

    // Calls seen for each header that bytes complete, in order; false once
    // seen has returned false (the scanner then takes nothing more).
    bool feed(QByteArrayView bytes, const Seen &seen);

private:
    // A header is 2 to 14 bytes: the first two, a 16- or 64-bit length, a
    // masking key.
    unsigned char m_header[14] = {};
    int m_have = 0;
    quint64 m_skip = 0;
    bool m_stopped = false;
};

} // namespace remote
