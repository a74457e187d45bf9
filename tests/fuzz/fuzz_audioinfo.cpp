// The frame header, Xing and ID3v1 readers on bytes from outside, through
// the memory stream the file layer also feeds them with.
#include "audioinfo/AudioInfo.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    TMpegFrameHdr header;
    header.Decode(bytes);
    if (header.FindFrame(bytes) >= 0 && !header.IsValid())
        std::abort(); // a found frame is a valid one
    header.GetBitrateBps();
    header.GetFrameLength();

    TID3v1Tag tag;
    tag.ParseBlock(bytes);

    // The whole input, then from an offset taken from the first byte (the
    // reader is also handed streams that start after a leading tag).
    TMemoryByteStream stream(bytes);
    TAudioInfo info;
    info.Analyse(stream, stream.size());
    if (info.Header().Valid && (info.HeaderOffset() < 0 || info.HeaderOffset() >= stream.size()))
        std::abort();
    if (info.Duration() < 0)
        std::abort();
    if (size > 0) {
        stream.seek(data[0] % (size + 1));
        info.SetSearchLimit(1 + data[size - 1] * 64);
        info.Analyse(stream, stream.size() + 1000);
    }
    return 0;
}
