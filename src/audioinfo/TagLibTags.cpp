#include "audioinfo/TagLibTags.h"

#include "audioinfo/ByteStream.h"
#include "audioinfo/ID3Tags.h"

#include <taglib/apefooter.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include <algorithm>

namespace {

// TagLib is only ever given a tag's own bytes, copied here: given the file,
// TagLib's MPEG reader looks for a tag up to the first audio frame, which in
// a large file that holds none (a renamed video, a file of zeros) means
// reading all of it. An ID3v2 tag larger than this is damaged or mostly
// picture: its first 16 MiB are read, where taggers write the texts; an APE
// tag that large is passed over.
constexpr std::int64_t kMaxTagBytes = 16 << 20;

// TagLib's tag classes read from a TagLib::File; this one holds just the bytes
// of one tag. The stream is a base so that it is built before the File that
// keeps a pointer to it.
struct TagStream
{
    explicit TagStream(const TagLib::ByteVector &bytes) : stream(bytes) {}
    TagLib::ByteVectorStream stream;
};

class TagBytes : private TagStream, public TagLib::File
{
public:
    explicit TagBytes(const TagLib::ByteVector &bytes) : TagStream(bytes), TagLib::File(&stream) {}
    TagLib::Tag *tag() const override { return nullptr; }
    TagLib::AudioProperties *audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

TagLib::ByteVector readBytes(TByteStream &stream, std::int64_t offset, std::int64_t length)
{
    TagLib::ByteVector bytes(static_cast<unsigned int>(length));
    bytes.resize(static_cast<unsigned int>(
        stream.readAt(offset, reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size())));
    return bytes;
}

} // namespace

bool WithID3v2Tag(TByteStream &stream, const std::function<void(const TagLib::ID3v2::Tag &)> &use)
{
    using TagLib::ID3v2::Header;
    const TagLib::ByteVector head = readBytes(stream, 0, Header::size());
    if (!head.startsWith(Header::fileIdentifier()))
        return false;
    // A size byte of 128 or more leaves the size 0: not a tag. A tag that
    // claims to run past the end of the file is damaged and gives no texts.
    const Header header(head);
    if (header.tagSize() == 0 || header.completeTagSize() > stream.size())
        return false;
    TagBytes file(readBytes(stream, 0, std::min<std::int64_t>(header.completeTagSize(), kMaxTagBytes)));
    const TagLib::ID3v2::Tag tag(&file, 0, TagLib::ID3v2::FrameFactory::instance());
    use(tag);
    return true;
}

bool WithAPETag(TByteStream &stream, const std::function<void(const TagLib::APE::Tag &)> &use)
{
    using TagLib::APE::Footer;
    const std::int64_t footerSize = Footer::size();
    constexpr auto kID3v1 = static_cast<std::int64_t>(TID3v1Tag::kBlockSize);
    const std::int64_t tailStart = std::max<std::int64_t>(0, stream.size() - footerSize - kID3v1);
    const TagLib::ByteVector tail = readBytes(stream, tailStart, stream.size() - tailStart);
    std::int64_t footerAt = static_cast<std::int64_t>(tail.size()) - footerSize;
    if (static_cast<std::int64_t>(tail.size()) == footerSize + kID3v1 && tail.mid(footerSize, 3) == "TAG")
        footerAt = 0;
    if (footerAt < 0 || tail.mid(static_cast<unsigned int>(footerAt), 8) != Footer::fileIdentifier())
        return false;
    // The tag size counts the items and the footer, not the header.
    const Footer footer(tail.mid(static_cast<unsigned int>(footerAt), footerSize));
    const std::int64_t tagEnd = tailStart + footerAt + footerSize;
    const std::int64_t tagSize = footer.tagSize();
    if (tagSize <= footerSize || tagSize > tagEnd || tagSize > kMaxTagBytes)
        return false;
    TagBytes file(readBytes(stream, tagEnd - tagSize, tagSize));
    const TagLib::APE::Tag tag(&file, tagSize - footerSize);
    // TagLib keeps the items it could read when the footer's item count is
    // wrong; a count that does not match is a damaged tag.
    if (tag.footer()->itemCount() != tag.itemListMap().size())
        return false;
    use(tag);
    return true;
}
