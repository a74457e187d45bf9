#pragma once
// A track's picture as the pages show it: the front cover (else the first
// picture) of the file's ID3v2 tag, read through TagLib, decoded (PNG or
// JPEG) and drawn again as a JPEG at most kArtSide a side. No byte of the
// tag reaches a browser as the file holds it, and a picture larger than
// kMaxPictureBytes is not decoded at all.

#include <QByteArray>
#include <QCache>
#include <string>

namespace remote {

inline constexpr qsizetype kMaxPictureBytes = 2 * 1024 * 1024;
inline constexpr int kArtSide = 600;

// The JPEG; empty when the file has no picture, it is over the cap, or it
// does not decode.
QByteArray albumArt(const std::string &path);

// Recent pictures by path: on a track change every open page asks for the
// same one, and the file is read once.
class ArtShelf {
public:
    QByteArray picture(const std::string &path);
    // The files may have changed (a new source was opened).
    void clear() { m_cache.clear(); }

private:
    // Costs in KiB: a few dozen pictures of 600 x 600.
    QCache<QByteArray, QByteArray> m_cache{4 * 1024};
};

} // namespace remote
