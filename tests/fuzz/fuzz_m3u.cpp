// The M3U reader on bytes from outside, in both of its text modes.
#include "jukebox/M3uReader.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (M3uText text : {M3uText::Utf8, M3uText::Utf8OrLatin1}) {
        const std::vector<std::string> entries = m3uEntries(bytes, text, 64);
        for (const std::string &entry : entries) {
            // No path holds a zero byte.
            if (entry.find('\0') != std::string::npos)
                __builtin_trap();
        }
        if (entries.size() > 64)
            __builtin_trap();
    }
    isM3uName(bytes);
    return 0;
}
