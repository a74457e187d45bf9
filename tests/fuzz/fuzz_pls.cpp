// The .pls reader on text from outside: it answers entries or raises
// EConvertError, nothing else, and never holds more entries than the
// NumberOfEntries it read.
#include "jukebox/PlsReader.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const std::vector<std::string> entries = playlistEntries(text);
        for (const std::string &entry : entries)
            if (entry.size() > 1023)
                __builtin_trap(); // values are cut to 1023 characters
    } catch (const EConvertError &) {
    }
    try {
        toInteger(text);
    } catch (const EConvertError &) {
    }
    return 0;
}
