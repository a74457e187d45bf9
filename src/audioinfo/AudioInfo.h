#pragma once

#include "audioinfo/ByteStream.h"
#include "audioinfo/ID3Tags.h"
#include "audioinfo/MpegFrameHdr.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Side-information size: where a Xing (or LAME "Info") header would start,
// from the first byte of the frame header.
std::int64_t XingHeaderOffset(const TMpegFrameHdr &header);

// What the catalogue needs to know about a track file, read without decoding:
// the first frame header, a Xing header, the play time, the ID3v1 tag and the
// file's size, time and mode. Reads at most about 10.4 KB at the start, a
// few bytes after the first frame and the last 128 bytes.
class TAudioInfo
{
public:
    static constexpr std::int32_t kDefaultSearchLimit = 10240;

    void Reset();
    // An empty or blank name reads nothing. Raises EFOpenError or EReadError.
    void ReadFile(const std::string &fileName);
    // ReadFile of a file the caller opened, so that it can read more of it
    // (FallbackTagsFor) without opening it again.
    void ReadFile(TFileByteStream &stream);
    // Names that ReadFile passes over: empty, or nothing but blanks.
    static bool IsBlankName(const std::string &fileName);
    // Analyses count bytes from the stream's position (cut to what it holds).
    void Analyse(TByteStream &stream, std::int64_t count);

    const TMpegFrameHdr &Header() const { return m_header; }
    std::int64_t HeaderOffset() const { return m_headerOffset; }
    bool IsVBR() const { return m_isVBR; }
    const TID3v1Tag &Tag() const { return m_tag; }
    // Signs of the tags TagLib reads for the texts (FallbackTags.h), seen in
    // the bytes read anyway: "ID3" at the start, or, when there is no ID3v1
    // tag, an APE footer in the last 32 bytes.
    bool StartsWithID3v2() const { return m_startsWithID3v2; }
    bool EndsWithAPE() const { return m_endsWithAPE; }
    std::int32_t Duration() const { return m_duration; }
    std::int32_t SearchLimit() const { return m_searchLimit; }
    void SetSearchLimit(std::int32_t limit) { m_searchLimit = limit; }
    std::int64_t FileSize() const { return m_fileSize; }
    std::int32_t FileAge() const { return m_fileAge; }
    std::int32_t FileAttributes() const { return m_fileAttributes; }

private:
    TMpegFrameHdr m_header;
    std::int64_t m_headerOffset = -1;
    bool m_isVBR = false;
    TID3v1Tag m_tag;
    bool m_startsWithID3v2 = false;
    bool m_endsWithAPE = false;
    std::int32_t m_duration = 0; // not reset: every analysis sets it
    std::int32_t m_searchLimit = kDefaultSearchLimit;
    std::int64_t m_fileSize = -1;
    std::int32_t m_fileAge = -1;
    std::int32_t m_fileAttributes = 0;
};
