#include "jukebox/PlaylistFile.h"

#include "audioinfo/ByteStream.h"
#include "audioinfo/ByteText.h"
#include "jukebox/M3uReader.h"
#include "jukebox/PlsReader.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

using bytetext::endsWithNoCase;

struct PlaylistText
{
    std::string bytes;
    bool complete = true;
};

// At most kMaxPlaylistBytes of the file, through the reader's own stream,
// which opens non-blocking and refuses anything but a regular file.
PlaylistText playlistText(const std::string &fileName)
{
    TFileByteStream stream(fileName);
    PlaylistText text;
    text.complete = stream.size() <= kMaxPlaylistBytes;
    text.bytes.resize(static_cast<std::size_t>(std::min(stream.size(), kMaxPlaylistBytes)));
    text.bytes.resize(stream.readAt(0, reinterpret_cast<std::uint8_t *>(text.bytes.data()), text.bytes.size()));
    if (!text.complete) {
        const std::size_t lineEnd = text.bytes.rfind('\n');
        text.bytes.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
    }
    return text;
}

// Linux names may hold "\", but a playlist written here separates folders
// with "/"; one written on Windows, with "\" only.
void useSlashes(std::string &entry)
{
    if (entry.find('/') == std::string::npos)
        std::replace(entry.begin(), entry.end(), '\\', '/');
}

} // namespace

PlaylistEntries readPlaylist(const std::string &fileName)
{
    PlaylistEntries playlist;
    if (isM3uName(fileName)) {
        const PlaylistText text = playlistText(fileName);
        const M3uText spelling = endsWithNoCase(fileName, ".m3u8") ? M3uText::Utf8 : M3uText::Utf8OrLatin1;
        // One more than is kept tells whether the playlist goes on.
        playlist.entries = m3uEntries(text.bytes, spelling, kMaxPlaylistEntries + 1);
        playlist.complete = text.complete && playlist.entries.size() <= kMaxPlaylistEntries;
        if (playlist.entries.size() > kMaxPlaylistEntries)
            playlist.entries.pop_back();
    } else {
        PlaylistText text;
        try {
            text = playlistText(fileName);
        } catch (const EStreamError &) {
            // A missing .pls reads as empty text, as an initialisation-file
            // reader sees it.
        }
        playlist.entries = playlistEntries(text.bytes);
        playlist.complete = text.complete;
    }
    for (std::string &entry : playlist.entries)
        useSlashes(entry);
    return playlist;
}

std::vector<std::string> readPlaylistFile(const std::string &fileName)
{
    return readPlaylist(fileName).entries;
}
