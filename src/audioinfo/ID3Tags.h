#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TByteStream;

// The 128-byte ID3 version 1 (and 1.1) tag that ends an MPEG audio file.
// Texts are the raw single-byte field bytes; callers decode them as Latin-1.
class TID3v1Tag
{
public:
    static constexpr std::size_t kBlockSize = 128;

    bool Present = false;
    bool Version10 = false; // no track number (1.0 layout)
    std::string Title;
    std::string Artist;
    std::string Album;
    std::int32_t Track = 0;
    std::string Comment;
    std::string Year;
    std::int32_t Genre = 0;
    std::string GenreName;

    // A block that is not a tag changes only Present.
    void ParseBlock(const std::uint8_t *block, std::size_t length);
    void ParseBlock(std::span<const std::uint8_t> block) { ParseBlock(block.data(), block.size()); }

    // available: bytes from the stream's position to the end of the range
    // that may hold the tag. The tag is the last 128 of them; fewer than 128
    // leaves the stream where it is. A short read raises EReadError.
    void ReadFromStream(TByteStream &stream, std::int64_t available);
};

struct TGenreEntry
{
    std::string Name;
    std::int32_t Number = 0;
};

class TGenreList
{
public:
    // Builds the list from a text of names: quoted ("" inside quotes stands
    // for one quote) or bare, separated by commas and blanks.
    explicit TGenreList(std::string_view text);

    const std::vector<TGenreEntry> &Entries() const { return m_entries; }
    std::size_t Count() const { return m_entries.size(); }
    // The name with this genre number, or nullptr.
    const std::string *Find(std::int32_t number) const;

private:
    std::vector<TGenreEntry> m_entries;
};

// The stored text GenreList is built from.
extern const std::string_view kGenreListText;

// The program-wide genre list, built when the module starts.
const TGenreList &GenreList();
