#include "jukebox/PlaylistFile.h"

#include "audioinfo/AudioInfo.h"
#include "jukebox/M3uReader.h"
#include "jukebox/PlsReader.h"

#include <cctype>
#include <cstdint>
#include <string_view>

namespace {

// The whole file through the reader's own stream, which opens non-blocking
// and refuses anything but a regular file.
std::string fileBytes(const std::string &fileName)
{
    TFileByteStream stream(fileName);
    std::string bytes(static_cast<std::size_t>(stream.size()), '\0');
    bytes.resize(stream.readAt(0, reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size()));
    return bytes;
}

bool endsWithNoCase(const std::string &name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i])
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> readPlaylistFile(const std::string &fileName)
{
    if (isM3uName(fileName)) {
        const M3uText text = endsWithNoCase(fileName, ".m3u8") ? M3uText::Utf8 : M3uText::Utf8OrLatin1;
        return m3uEntries(fileBytes(fileName), text);
    }
    std::string text;
    try {
        text = fileBytes(fileName);
    } catch (const EStreamError &) {
        // A missing .pls reads as empty text, as an initialisation-file
        // reader sees it.
    }
    return playlistEntries(text);
}
