#include "audioinfo/AudioInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunkBuffer = 128;
constexpr std::size_t kCarry = 4;
constexpr std::size_t kApeFooter = 32;

std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t clampToInt32(double value)
{
    if (!(value < static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

} // namespace

std::int64_t XingHeaderOffset(const TMpegFrameHdr &header)
{
    const bool mono = header.GetChannelMode() == 3;
    if (header.Version == 1)
        return mono ? 21 : 36;
    return mono ? 13 : 21;
}

void TAudioInfo::Reset()
{
    m_header.Valid = false;
    m_headerOffset = -1;
    m_isVBR = false;
    m_tag.Present = false;
    m_startsWithID3v2 = false;
    m_endsWithAPE = false;
    m_fileSize = -1;
    m_fileAge = -1;
    m_fileAttributes = 0;
}

bool TAudioInfo::IsBlankName(const std::string &fileName)
{
    return std::all_of(fileName.begin(), fileName.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

void TAudioInfo::ReadFile(const std::string &fileName)
{
    Reset();
    if (IsBlankName(fileName))
        return;
    TFileByteStream stream(fileName);
    ReadFile(stream);
}

void TAudioInfo::ReadFile(TFileByteStream &stream)
{
    stream.seek(0);
    Analyse(stream, stream.size());
    // Taken from the open descriptor: the same file that was analysed.
    m_fileSize = stream.size();
    m_fileAge = stream.dosTime();
    m_fileAttributes = stream.mode();
}

void TAudioInfo::Analyse(TByteStream &stream, std::int64_t count)
{
    Reset();
    const std::int64_t start = stream.position();
    count = std::min(count, std::max<std::int64_t>(0, stream.size() - start));

    // Header search through one small buffer; the last four bytes of each
    // chunk are carried into the next so a header split across two chunks
    // is still seen.
    std::uint8_t buffer[kChunkBuffer];
    std::int64_t read = 0;
    std::size_t carry = 0;
    while (read < m_searchLimit && read < count) {
        std::size_t chunk = kChunkBuffer - carry;
        if (read + static_cast<std::int64_t>(chunk) >= count)
            chunk = static_cast<std::size_t>(count - read);
        stream.readBuffer(buffer + carry, chunk);
        if (read == 0)
            m_startsWithID3v2 = chunk >= 3 && std::memcmp(buffer, "ID3", 3) == 0;
        const std::ptrdiff_t found = m_header.FindFrame(buffer, carry + chunk);
        if (found >= 0) {
            m_headerOffset = found + read - static_cast<std::int64_t>(carry);
            break;
        }
        read += static_cast<std::int64_t>(chunk);
        carry = kCarry;
        std::memmove(buffer, buffer + kChunkBuffer - kCarry, kCarry);
    }

    // The frame after the first must also look like a header; a lone sync
    // pattern inside other data rarely passes both.
    if (m_header.Valid) {
        const std::int64_t next = m_headerOffset + m_header.FrameLength;
        if (next + 4 < count) {
            std::uint8_t bytes[4];
            stream.seek(start + next);
            stream.readBuffer(bytes, 4);
            TMpegFrameHdr second;
            second.Decode(bytes, 4);
            m_header.Valid = second.Valid;
        }
    }

    if (m_header.Valid) {
        const std::int64_t at = m_headerOffset + XingHeaderOffset(m_header);
        if (at + 12 < count) {
            std::uint8_t xing[12];
            stream.seek(start + at);
            stream.readBuffer(xing, 12);
            if (std::memcmp(xing, "Xing", 4) == 0) {
                m_isVBR = true;
                // Unsigned and computed in double: a crafted count cannot
                // wrap; the result is clamped to the field.
                std::uint32_t frames = 0;
                if (xing[7] & 0x01)
                    frames = (std::uint32_t(xing[8]) << 24) | (std::uint32_t(xing[9]) << 16) |
                             (std::uint32_t(xing[10]) << 8) | std::uint32_t(xing[11]);
                // 1152 samples per frame for every version: MPEG-2 and 2.5
                // Layer III files come out at twice their play time.
                if (m_header.Frequency > 0) {
                    const double seconds = std::nearbyint(1152.0 / m_header.Frequency * frames);
                    m_duration = clampToInt32(seconds * 1000.0);
                } else {
                    m_duration = 0;
                }
            }
        }
    }

    const std::int64_t tagFrom = m_header.Valid ? m_headerOffset + m_header.FrameLength : 0;
    // The ID3v1 tag is the last 128 bytes; without one, an APE tag's footer
    // would end them.
    if (count - tagFrom >= static_cast<std::int64_t>(TID3v1Tag::kBlockSize)) {
        std::uint8_t block[TID3v1Tag::kBlockSize];
        stream.seek(start + count - static_cast<std::int64_t>(sizeof block));
        stream.readBuffer(block, sizeof block);
        m_tag.ParseBlock(block, sizeof block);
        m_endsWithAPE = !m_tag.Present && std::memcmp(block + sizeof block - kApeFooter, "APETAGEX", 8) == 0;
    }

    if (!m_isVBR) {
        // Without a confirmed header there is no bit rate to trust.
        const std::int32_t bps = m_header.GetBitrateBps();
        if (m_header.Valid && bps > 0) {
            const std::int64_t audio = count - m_headerOffset - (m_tag.Present ? 128 : 0);
            m_duration = clampToInt32(audio * 8 / bps * 1000);
        } else {
            m_duration = 0;
        }
    }
}
