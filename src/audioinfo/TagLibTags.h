#pragma once
// A file's ID3v2 and APE tags as TagLib reads them, from the tags' own bytes
// only (the texts and the ReplayGain reader share this).

#include <functional>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>

class TByteStream;

// Calls use with the ID3v2 tag at the very start of the stream; false when
// there is none or it is damaged (its size runs past the end). An ID3v2 tag
// larger than 16 MiB is read to there.
bool WithID3v2Tag(TByteStream &stream, const std::function<void(const TagLib::ID3v2::Tag &)> &use);
// Calls use with the APE tag that ends the stream or comes just before its
// ID3v1 tag; false when there is none or it is damaged.
bool WithAPETag(TByteStream &stream, const std::function<void(const TagLib::APE::Tag &)> &use);
