#include "audioinfo/FallbackTags.h"

#include "audioinfo/AudioInfo.h"
#include "audioinfo/ByteStream.h"
#include "audioinfo/TagLibTags.h"

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>

#include <algorithm>

namespace {

constexpr std::size_t kFieldChars = 30;

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

TFallbackTags fromTag(TTagSource source, const TagLib::Tag &tag)
{
    TFallbackTags texts;
    texts.Title = CutTagText(tag.title().to8Bit(true));
    texts.Artist = CutTagText(tag.artist().to8Bit(true));
    texts.Album = CutTagText(tag.album().to8Bit(true));
    // ID3v2 "7/12" reads as 7; a number past an int's range is no number.
    texts.Track = tag.track() <= 9999 ? static_cast<int>(tag.track()) : 0;
    if (!texts.Title.empty() || !texts.Artist.empty())
        texts.Source = source;
    return texts;
}

// The texts of an ID3v2 tag at the start of the stream.
TFallbackTags id3v2Texts(TByteStream &stream)
{
    TFallbackTags texts;
    WithID3v2Tag(stream, [&](const TagLib::ID3v2::Tag &tag) { texts = fromTag(TTagSource::ID3v2, tag); });
    return texts;
}

// The texts of an APE tag at the end of the stream.
TFallbackTags apeTexts(TByteStream &stream)
{
    TFallbackTags texts;
    WithAPETag(stream, [&](const TagLib::APE::Tag &tag) { texts = fromTag(TTagSource::APE, tag); });
    return texts;
}

} // namespace

std::string CutTagText(const std::string &utf8)
{
    std::string text = utf8.substr(0, utf8.find('\0'));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i]))
            continue;
        if (chars++ == kFieldChars) {
            text.resize(i);
            break;
        }
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.pop_back();
    return text;
}

TFallbackTags ReadFallbackTags(TByteStream &stream)
{
    TFallbackTags texts = id3v2Texts(stream);
    if (texts.Source == TTagSource::None)
        texts = apeTexts(stream);
    return texts;
}

TFallbackTags ReadFallbackTags(const std::string &path)
{
    try {
        TFileByteStream stream(path);
        return ReadFallbackTags(stream);
    } catch (const EStreamError &) {
        return {};
    }
}

namespace {

// No ID3v1 texts, and the reader saw the start of an ID3v2 tag or the end of
// an APE tag. FileSize stays -1 when no file was read (an empty name).
bool needsFallback(const TAudioInfo &info)
{
    return !info.Tag().Present && info.FileSize() >= 0 && (info.StartsWithID3v2() || info.EndsWithAPE());
}

} // namespace

TFallbackTags FallbackTagsFor(const std::string &path, const TAudioInfo &info)
{
    return needsFallback(info) ? ReadFallbackTags(path) : TFallbackTags();
}

TFallbackTags FallbackTagsFor(TByteStream &stream, const TAudioInfo &info)
{
    return needsFallback(info) ? ReadFallbackTags(stream) : TFallbackTags();
}

TFallbackTags ReadFileAndFallbackTags(const std::string &path, TAudioInfo &info)
{
    if (TAudioInfo::IsBlankName(path)) {
        info.ReadFile(path);
        return {};
    }
    TFileByteStream stream(path);
    info.ReadFile(stream);
    return FallbackTagsFor(stream, info);
}
