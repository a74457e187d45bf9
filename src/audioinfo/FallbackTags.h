#pragma once
// Title, artist, album and track number for files without an ID3v1 tag, from their ID3v2 tag
// (2.2, 2.3 or 2.4) or else their APE tag, read through TagLib.

#include <string>

class TAudioInfo;
class TByteStream;

// Where a track's tag texts came from. ID3v1 texts are the tag's own single
// bytes; ID3v2 and APE texts are UTF-8.
enum class TTagSource { None, ID3v1, ID3v2, APE };

struct TFallbackTags
{
    TTagSource Source = TTagSource::None;
    // UTF-8, cut as ID3v1 fields are: at a zero character, to 30 characters,
    // without trailing characters of code 32 or below.
    std::string Title;
    std::string Artist;
    std::string Album;
    // The track's number on its album; 0 when the tag has none.
    int Track = 0;
};

// The texts of the file's ID3v2 tag, else of its APE tag, else none. A tag
// whose title and artist are both empty (or that TagLib rejects as damaged)
// counts as missing. The ID3v2 tag is the one at the very start; the APE tag
// ends the file or comes just before its ID3v1 tag. Only a tag's own bytes
// are read (at most 16 MiB), never the audio; a file that cannot be opened
// gives none.
TFallbackTags ReadFallbackTags(const std::string &path);
TFallbackTags ReadFallbackTags(TByteStream &stream);

// ReadFallbackTags for a file the reader has analysed, when it found no ID3v1
// tag but the start of an ID3v2 tag or the end of an APE tag; none otherwise,
// without opening the file again (the ID3v1 texts stand, or there is no tag).
TFallbackTags FallbackTagsFor(const std::string &path, const TAudioInfo &info);
// The same on the stream the reader analysed.
TFallbackTags FallbackTagsFor(TByteStream &stream, const TAudioInfo &info);

// TAudioInfo::ReadFile and then FallbackTagsFor, opening the file once.
TFallbackTags ReadFileAndFallbackTags(const std::string &path, TAudioInfo &info);

// The cut described above, applied to UTF-8 text.
std::string CutTagText(const std::string &utf8);
