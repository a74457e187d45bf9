#include "audioinfo/FallbackTags.h"

#include "audioinfo/AudioInfo.h"

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tiostream.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A read-only file for TagLib, opened from the path's bytes as the reader
// opens its files: never blocking, regular files only (a FIFO or device
// named .mp3 cannot hang the load), and reading with pread at a position of
// its own. TagLib's own FileStream asks the size by seeking to the end and
// back for every read; this one knows it from fstat.
class ReadOnlyFile : public TagLib::IOStream
{
public:
    explicit ReadOnlyFile(const std::string &path) : m_path(path)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_length = m_fd >= 0 ? static_cast<long>(st.st_size) : 0;
    }
    ~ReadOnlyFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    TagLib::FileName name() const override { return m_path.c_str(); }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_fd >= 0; }
    long tell() const override { return m_position; }
    long length() override { return m_length; }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        if (m_fd < 0 || m_position >= m_length)
            return {};
        // Never more than the file holds: a damaged size field may ask for
        // gigabytes.
        const auto want = static_cast<unsigned int>(std::min<unsigned long>(length, m_length - m_position));
        TagLib::ByteVector block(want);
        unsigned int done = 0;
        while (done < want) {
            const ssize_t n = ::pread(m_fd, block.data() + done, want - done, m_position + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<unsigned int>(n);
        }
        block.resize(done);
        m_position += done;
        return block;
    }

    void seek(long offset, Position p) override
    {
        const long base = p == Beginning ? 0 : p == Current ? m_position : m_length;
        m_position = std::max(0L, base + offset);
    }

    // Tags are only read here.
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}

private:
    std::string m_path;
    int m_fd = -1;
    long m_length = 0;
    long m_position = 0;
};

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
    ReadOnlyFile stream(path);
    if (!stream.isOpen())
        return {};
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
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
