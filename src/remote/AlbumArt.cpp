#include "remote/AlbumArt.h"

#include "audioinfo/ByteStream.h"
#include "audioinfo/TagLibTags.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <taglib/attachedpictureframe.h>

namespace remote {

namespace {

// Pixels a picture may declare: a few kilobytes of PNG can claim a
// gigapixel, and this is what decoding is allowed to allocate for.
constexpr qint64 kMaxPixels = 4096 * 4096;

QByteArray tagPicture(const TagLib::ID3v2::Tag &tag)
{
    using TagLib::ID3v2::AttachedPictureFrame;
    const AttachedPictureFrame *chosen = nullptr;
    for (TagLib::ID3v2::Frame *frame : tag.frameList("APIC")) {
        const auto *picture = dynamic_cast<const AttachedPictureFrame *>(frame);
        if (!picture)
            continue;
        if (!chosen || (picture->type() == AttachedPictureFrame::FrontCover
                        && chosen->type() != AttachedPictureFrame::FrontCover))
            chosen = picture;
    }
    if (!chosen || chosen->picture().size() > kMaxPictureBytes)
        return {};
    return QByteArray(chosen->picture().data(), qsizetype(chosen->picture().size()));
}

QByteArray redrawn(const QByteArray &encoded)
{
    QBuffer input;
    input.setData(encoded);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // The two formats ID3v2 asks taggers to use; the other readers Qt has
    // (and any plugin installed) are more code for a stranger's bytes to reach.
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        return {};
    reader.setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels)
        return {};
    const QSize fitted = size.scaled(kArtSide, kArtSide, Qt::KeepAspectRatio);
    // libjpeg decodes at an eighth, a quarter or a half of the size at a
    // fraction of the cost: a large cover comes up on the pages sooner.
    if (fitted.width() < size.width() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitted);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > kArtSide || image.height() > kArtSide)
        image = image.scaled(kArtSide, kArtSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha: what was transparent turns black, as the pages' ground nearly is.
    image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "JPEG", 85))
        return {};
    return jpeg;
}

} // namespace

QByteArray albumArt(const std::string &path)
{
    QByteArray picture;
    try {
        TFileByteStream stream(path);
        WithID3v2Tag(stream, [&](const TagLib::ID3v2::Tag &tag) { picture = tagPicture(tag); });
    } catch (const EStreamError &) {
        return {};
    }
    return picture.isEmpty() ? QByteArray() : redrawn(picture);
}

QByteArray ArtShelf::picture(const std::string &path)
{
    const QByteArray key = QByteArray::fromStdString(path);
    if (const QByteArray *known = m_cache.object(key))
        return *known;
    QByteArray art = albumArt(path);
    m_cache.insert(key, new QByteArray(art), int(art.size() / 1024) + 1);
    return art;
}

} // namespace remote
