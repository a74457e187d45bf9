// The ID3v2/APE fallback, and the ReplayGain reader over the same tags and
// the LAME header, on files from outside. It reads a path, so each input
// goes to a file of this process first; the file reader that decides
// whether the fallback is needed reads the same file.
#include "audioinfo/AudioInfo.h"
#include "audioinfo/FallbackTags.h"
#include "audioinfo/ReplayGain.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string g_path;

bool validUtf8(const std::string &s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

void check(const TFallbackTags &tags)
{
    if (tags.Source == TTagSource::None && (!tags.Title.empty() || !tags.Artist.empty()))
        std::abort();
    if (tags.Source == TTagSource::ID3v1)
        std::abort(); // this reader never answers ID3v1
    for (const std::string *text : {&tags.Title, &tags.Artist})
        if (!validUtf8(*text) || text->size() > 30 * 4)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = std::getenv("TMPDIR");
    g_path = std::string(dir && *dir ? dir : "/tmp") + "/jubilo-fuzz-tags-" + std::to_string(::getpid()) + ".mp3";
    std::atexit([] { ::unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(g_path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    const TFallbackTags fromFile = ReadFallbackTags(g_path);
    check(fromFile);
    TMemoryByteStream memory({data, size});
    const TFallbackTags fromMemory = ReadFallbackTags(memory);
    if (fromMemory.Source != fromFile.Source || fromMemory.Title != fromFile.Title ||
        fromMemory.Artist != fromFile.Artist)
        std::abort(); // the file layer changes nothing
    TAudioInfo info;
    info.ReadFile(g_path);
    const TFallbackTags tags = FallbackTagsFor(g_path, info);
    check(tags);
    if (info.Tag().Present && tags.Source != TTagSource::None)
        std::abort(); // an ID3v1 tag stands
    TAudioInfo once;
    if (ReadFileAndFallbackTags(g_path, once).Title != tags.Title || once.Duration() != info.Duration())
        std::abort(); // opening the file once reads the same
    CutTagText(std::string(reinterpret_cast<const char *>(data), size));
    const std::optional<double> gain = ReadTrackGain(g_path);
    if (gain && !(std::abs(*gain) <= kMaxReplayGainDb))
        std::abort(); // a gain is finite and within the field's range
    TMemoryByteStream again({data, size});
    if (ReadTrackGain(again) != gain)
        std::abort();
    const std::optional<double> parsed = ParseReplayGain({reinterpret_cast<const char *>(data), size});
    if (parsed && !(std::abs(*parsed) <= kMaxReplayGainDb))
        std::abort();
    return 0;
}
