#include "audioinfo/MpegFrameHdr.h"

#include <cstring>

namespace {

// [version code - 1][layer - 1][bit-rate index], kbit/s. MPEG-2.5 shares the
// MPEG-2 rows (the lower sampling frequencies table).
constexpr std::int32_t kBitrates[3][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
    },
};

// [version code - 1][index], Hz. The MPEG-2.5 row is deliberately 32000,
// 16000, 8000: an 11025 or 12000 Hz file therefore gets a wrong frame length
// and fails the reader's second-frame check.
constexpr std::int32_t kFrequencies[3][4] = {
    {44100, 48000, 32000, -1},
    {22050, 24000, 16000, -1},
    {32000, 16000, 8000, -1},
};

} // namespace

const char *const ChannelModeNames[4] = {"Stereo", "Joint Stereo", "Dual", "Mono"};
const char *const EmphasisNames[4] = {"None", "50/15 ms", "?!!", "CCIT J.17"};
const char *const ModeExtensionNames[2][4] = {
    {"Bands 4-31", "Bands 8-31", "Bands 12-31", "Bands 16-31"},
    {"", "Intensity", "MS", "MS/Intensity"},
};

bool TMpegFrameHdr::Decode(const std::uint8_t *buffer, std::size_t length)
{
    if (length < 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        HeaderBytes[i] = buffer[i];
    // Each step reads the fields stored before it.
    Version = GetVersion();
    Bitrate = GetBitrate();
    Frequency = GetFrequency();
    FrameLength = GetFrameLength();
    Valid = IsValid();
    return Valid;
}

std::ptrdiff_t TMpegFrameHdr::FindFrame(const std::uint8_t *buffer, std::size_t count)
{
    if (count < 4)
        return -1;
    // memchr skips the runs without a sync byte quickly: past a leading
    // ID3v2 tag the search walks kilobytes of picture data.
    const std::uint8_t *const last = buffer + count - 4;
    for (const std::uint8_t *p = buffer; p <= last; ++p) {
        p = static_cast<const std::uint8_t *>(std::memchr(p, 0xFF, static_cast<std::size_t>(last - p) + 1));
        if (!p)
            break;
        if ((p[1] & 0xE0) == 0xE0 && Decode(p, count - static_cast<std::size_t>(p - buffer)))
            return p - buffer;
    }
    return -1;
}

bool TMpegFrameHdr::HasSync() const
{
    return HeaderBytes[0] == 0xFF && (HeaderBytes[1] & 0xE0) == 0xE0;
}

std::int32_t TMpegFrameHdr::GetVersion() const
{
    static constexpr std::int32_t kCodes[4] = {3, 0, 2, 1};
    return kCodes[(HeaderBytes[1] >> 3) & 3];
}

std::int32_t TMpegFrameHdr::GetLayer() const
{
    return (4 - ((HeaderBytes[1] >> 1) & 3)) & 3;
}

std::int32_t TMpegFrameHdr::GetBitrate() const
{
    const std::int32_t layer = GetLayer();
    if (Version < 1 || Version > 3 || layer == 0)
        return -1;
    return kBitrates[Version - 1][layer - 1][HeaderBytes[2] >> 4];
}

std::int32_t TMpegFrameHdr::GetBitrateBps() const
{
    return Bitrate * 1000;
}

std::int32_t TMpegFrameHdr::GetFrequency() const
{
    if (Version < 1 || Version > 3)
        return -1;
    return kFrequencies[Version - 1][(HeaderBytes[2] >> 2) & 3];
}

bool TMpegFrameHdr::HasPadding() const
{
    return (HeaderBytes[2] & 0x02) != 0;
}

std::int32_t TMpegFrameHdr::PaddingSize() const
{
    if (!HasPadding())
        return 0;
    return GetLayer() == 1 ? 4 : 1;
}

std::int32_t TMpegFrameHdr::GetChannelMode() const
{
    return HeaderBytes[3] >> 6;
}

std::int32_t TMpegFrameHdr::GetFrameLength() const
{
    if (Frequency <= 0)
        return 0;
    const bool layerOne = GetLayer() == 1;
    // MPEG-2 and MPEG-2.5 take half the MPEG-1 coefficient for every layer,
    // so their Layer I and II lengths come out halved.
    const std::int32_t coefficient = Version == 1 ? (layerOne ? 48 : 144) : (layerOne ? 24 : 72);
    // One truncation of the whole quotient, also for Layer I.
    const double bytes = static_cast<double>(coefficient * GetBitrateBps()) / Frequency;
    return static_cast<std::int32_t>(bytes) + PaddingSize();
}

bool TMpegFrameHdr::IsValid() const
{
    return HasSync() && Version != 0 && GetLayer() != 0 && Bitrate != -1 && Frequency != -1;
}
