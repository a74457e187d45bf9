#pragma once
// Reading M3U and M3U8 playlists: one path per line; "#" lines (#EXTM3U,
// #EXTINF) and blank lines carry no entry.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How the playlist's text is spelled: .m3u8 is always UTF-8; a plain .m3u is
// UTF-8 when the whole file is valid UTF-8, else Latin-1 (as Windows players
// wrote them).
enum class M3uText { Utf8, Utf8OrLatin1 };

// A longer line names no file: a path holds at most PATH_MAX (4096) bytes,
// and a file URL spells each of them in at most three characters.
constexpr std::size_t kMaxM3uLine = 16384;

// The first maxEntries entries of a playlist's bytes as path bytes, in file
// order:
// - a UTF-8 byte-order mark at the start is dropped; lines end in LF or CRLF;
// - blanks and control characters around a line are dropped, as in .pls
//   files; a line longer than kMaxM3uLine is skipped;
// - a Latin-1 file's lines are turned into UTF-8, because that is how the
//   file system spells names on Linux (a playlist written on Windows names
//   files that were copied here with UTF-8 names);
// - file:// URLs (empty host or "localhost") become their path, percent
//   escapes decoded to bytes as they stand; other URLs name no local file and
//   are skipped;
// - an entry holding a zero byte is skipped: no path can hold one, and the
//   part before it would name another file;
// - relative entries stay relative: the caller resolves them against the
//   playlist's folder.
std::vector<std::string> m3uEntries(std::string_view bytes, M3uText text, std::size_t maxEntries);

// Whether a file name ends in ".m3u" or ".m3u8", in any case.
bool isM3uName(std::string_view fileName);
