#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// One four-byte MPEG audio frame header, decoded. The object is plain data:
// Decode stores the derived fields, the queries read the stored bytes.
class TMpegFrameHdr
{
public:
    std::array<std::uint8_t, 4> HeaderBytes{};
    bool Valid = false;
    std::int32_t Version = 0;     // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved
    std::int32_t Bitrate = 0;     // kbit/s; 0 free format; -1 bad index or reserved
    std::int32_t Frequency = 0;   // Hz; -1 bad index or reserved version
    std::int32_t FrameLength = 0; // bytes, padding included

    // Fewer than four bytes: false and nothing changes.
    bool Decode(const std::uint8_t *buffer, std::size_t length);
    bool Decode(std::span<const std::uint8_t> bytes) { return Decode(bytes.data(), bytes.size()); }

    // Offset of the first valid header in the first count bytes, or -1.
    // Every sync candidate on the way is decoded into this object.
    std::ptrdiff_t FindFrame(const std::uint8_t *buffer, std::size_t count);
    std::ptrdiff_t FindFrame(std::span<const std::uint8_t> bytes) { return FindFrame(bytes.data(), bytes.size()); }

    bool HasSync() const;
    std::int32_t GetVersion() const;
    std::int32_t GetLayer() const;
    std::int32_t GetBitrate() const;
    std::int32_t GetBitrateBps() const;
    std::int32_t GetFrequency() const;
    bool HasPadding() const;
    std::int32_t PaddingSize() const;
    std::int32_t GetChannelMode() const;
    std::int32_t GetFrameLength() const;
    bool IsValid() const;
};

extern const char *const ChannelModeNames[4];
extern const char *const EmphasisNames[4];
// [0] Layers I and II, [1] Layer III; each by the mode extension bits.
extern const char *const ModeExtensionNames[2][4];
