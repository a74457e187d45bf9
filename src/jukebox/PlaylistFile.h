#pragma once
// Reading a playlist file of either kind, chosen by its extension.

#include <string>
#include <vector>

// The entries of the playlist file: M3U rules for ".m3u" and ".m3u8" in any
// case (M3uReader.h), the .pls rules for every other name (PlsReader.h).
// Only regular files are read, and opening never blocks, so a FIFO or device
// cannot hang the caller. A .pls that cannot be read reads as empty text, so
// it fails on its missing NumberOfEntries (EConvertError); an M3U that cannot
// be read raises EFOpenError. Relative entries stay relative: the caller
// makes the playlist's folder current before reading the tracks.
std::vector<std::string> readPlaylistFile(const std::string &fileName);
