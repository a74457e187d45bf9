#include "remote/FrameScanner.h"

#include <algorithm>

namespace remote {

namespace {

// How long the header that starts with these two bytes is.
int headerBytes(const unsigned char *start)
{
    const int length = start[1] & 0x7f;
    const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    return 2 + extended + ((start[1] & 0x80) ? 4 : 0);
}

} // namespace

bool FrameScanner::feed(QByteArrayView bytes, const Seen &seen)
{
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    qsizetype left = bytes.size();
    while (left > 0 && !m_stopped) {
        if (m_skip > 0) {
            const qsizetype step = qsizetype(std::min<quint64>(m_skip, quint64(left)));
            m_skip -= quint64(step);
            at += step;
            left -= step;
            continue;
        }
        m_header[m_have++] = *at++;
        --left;
        if (m_have < 2 || m_have < headerBytes(m_header))
            continue;
        FrameHeader header;
        header.opcode = m_header[0] & 0x0f;
        header.masked = (m_header[1] & 0x80) != 0;
        const int length = m_header[1] & 0x7f;
        if (length < 126) {
            header.payloadBytes = quint64(length);
        } else {
            const int count = length == 126 ? 2 : 8;
            for (int i = 0; i < count; ++i)
                header.payloadBytes = (header.payloadBytes << 8) | m_header[2 + i];
        }
        m_have = 0;
        m_skip = header.payloadBytes;
        if (!seen(header))
            m_stopped = true;
    }
    return !m_stopped;
}

} // namespace remote
