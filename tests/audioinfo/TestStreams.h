#pragma once

#include "audioinfo/AudioInfo.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

// A stream of any size that holds zeros except for the pieces placed in it,
// so ranges of gigabytes cost nothing. It records every read.
class SparseStream : public TByteStream
{
public:
    explicit SparseStream(std::int64_t size) : m_size(size) {}

    void place(std::int64_t offset, const QByteArray &bytes) { m_pieces[offset] = bytes; }
    // Claims more than it can deliver: reads past `delivers` come up short.
    void setDelivers(std::int64_t delivers) { m_delivers = delivers; }

    std::int64_t size() const override { return m_size; }
    std::size_t readAt(std::int64_t offset, std::uint8_t *buffer, std::size_t length) override
    {
        reads.emplace_back(offset, static_cast<std::int64_t>(length));
        const std::int64_t end = std::min(m_delivers >= 0 ? m_delivers : m_size, m_size);
        if (offset >= end)
            return 0;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), end - offset));
        std::memset(buffer, 0, n);
        for (const auto &[at, bytes] : m_pieces) {
            const std::int64_t from = std::max(at, offset);
            const std::int64_t to = std::min<std::int64_t>(at + bytes.size(), offset + static_cast<std::int64_t>(n));
            if (from < to)
                std::memcpy(buffer + (from - offset), bytes.constData() + (from - at), static_cast<std::size_t>(to - from));
        }
        return n;
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> reads; // offset, length

private:
    std::int64_t m_size;
    std::int64_t m_delivers = -1;
    std::map<std::int64_t, QByteArray> m_pieces;
};

inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

// A 128-byte ID3v1 block; comment is taken raw (30 bytes, so 1.1 layouts can
// be written byte for byte).
inline QByteArray id3v1Block(const QByteArray &title, const QByteArray &artist = {}, const QByteArray &album = {},
                             const QByteArray &year = {}, const QByteArray &comment30 = {}, int genre = 255)
{
    auto field = [](QByteArray b, int n) {
        b.truncate(n);
        b.append(QByteArray(n - b.size(), '\0'));
        return b;
    };
    QByteArray block = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
                       field(comment30, 30);
    block.append(static_cast<char>(genre));
    return block;
}
