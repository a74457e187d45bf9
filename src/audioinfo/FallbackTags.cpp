#include "audioinfo/FallbackTags.h"

#include "audioinfo/AudioInfo.h"

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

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
    if (!texts.Title.empty() || !texts.Artist.empty())
        texts.Source = source;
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

TFallbackTags ReadFallbackTags(const std::string &path)
{
    // Tags only: the audio properties would walk the frames, which the
    // catalogue never needs.
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid())
        return {};
    // TagLib reads what there is of a tag that claims to run past the end of
    // the file; such a tag is damaged and gives no texts.
    const TagLib::ID3v2::Tag *id3v2 = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    if (id3v2 && id3v2->header()->completeTagSize() <= static_cast<unsigned long>(file.length())) {
        const TFallbackTags texts = fromTag(TTagSource::ID3v2, *id3v2);
        if (texts.Source != TTagSource::None)
            return texts;
    }
    // TagLib keeps the items it could read when the footer's item count is
    // wrong; a count that does not match is a damaged tag.
    const TagLib::APE::Tag *ape = file.hasAPETag() ? file.APETag() : nullptr;
    if (ape && ape->footer()->itemCount() == ape->itemListMap().size()) {
        const TFallbackTags texts = fromTag(TTagSource::APE, *ape);
        if (texts.Source != TTagSource::None)
            return texts;
    }
    return {};
}

TFallbackTags FallbackTagsFor(const std::string &path, const TAudioInfo &info)
{
    // FileSize stays -1 when no file was read (an empty name).
    if (info.Tag().Present || info.FileSize() < 0)
        return {};
    return ReadFallbackTags(path);
}
