#pragma once
// Reading a playlist file of either kind, chosen by its extension.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How much of a playlist is read. The catalogue takes the first 400 entries
// that name a readable track or are empty (a missing .pls entry keeps its
// place) and passes over the others, so a playlist is read well past that
// and no further: its first 4 MiB (10,000 entries with #EXTINF
// lines, 400 bytes each), and of an M3U its first 10,000 entries (trying
// 10,000 missing files takes the catalogue 40 to 80 ms; a .pls names at most
// about 1,000, as many as fit its key-name block). A longer file is read up
// to its last line end within the 4 MiB, so that no entry is cut short into
// another name.
constexpr std::size_t kMaxPlaylistEntries = 10000;
constexpr std::int64_t kMaxPlaylistBytes = std::int64_t(4) << 20;

struct PlaylistEntries
{
    std::vector<std::string> entries;
    // False when reading stopped at one of the limits above with more of the
    // file unread: the playlist may hold more entries than these.
    bool complete = true;
};

// The entries of the playlist file: M3U rules for ".m3u" and ".m3u8" in any
// case (M3uReader.h), the .pls rules for every other name (PlsReader.h).
// An entry that holds "\" but no "/" was written on Windows: its "\" become
// "/". Only regular files are read, and opening never blocks, so a FIFO or
// device cannot hang the caller. A .pls that cannot be read reads as empty
// text, so it fails on its missing NumberOfEntries (EConvertError); an M3U
// that cannot be read raises EFOpenError. Relative entries stay relative: the
// caller resolves them against the playlist's folder.
PlaylistEntries readPlaylist(const std::string &fileName);

// The entries of readPlaylist alone.
std::vector<std::string> readPlaylistFile(const std::string &fileName);
