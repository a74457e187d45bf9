#include "audioinfo/ReplayGain.h"

#include "audioinfo/AudioInfo.h"
#include "audioinfo/ByteText.h"
#include "audioinfo/ByteStream.h"
#include "audioinfo/TagLibTags.h"

#include <taglib/apeitem.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

constexpr const char *kTrackGainKey = "REPLAYGAIN_TRACK_GAIN";

using bytetext::trimmed;

std::optional<double> id3v2Gain(TByteStream &stream)
{
    std::optional<double> gain;
    WithID3v2Tag(stream, [&](const TagLib::ID3v2::Tag &tag) {
        for (const TagLib::ID3v2::Frame *frame : tag.frameList("TXXX")) {
            const auto *txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
            // Taggers differ in the case of the description.
            if (!txxx || txxx->description().upper() != kTrackGainKey)
                continue;
            const TagLib::StringList fields = txxx->fieldList();
            if (fields.size() >= 2)
                gain = ParseReplayGain(fields[1].to8Bit(true));
            return;
        }
    });
    return gain;
}

std::optional<double> apeGain(TByteStream &stream)
{
    std::optional<double> gain;
    WithAPETag(stream, [&](const TagLib::APE::Tag &tag) {
        // TagLib keys the items in upper case.
        const auto &items = tag.itemListMap();
        const auto it = items.find(kTrackGainKey);
        if (it != items.end())
            gain = ParseReplayGain(it->second.toString().to8Bit(true));
    });
    return gain;
}

std::optional<double> lameGain(TByteStream &stream)
{
    TAudioInfo info;
    stream.seek(0);
    info.Analyse(stream, stream.size());
    const TMpegFrameHdr &header = info.Header();
    if (!header.Valid || header.FrameLength <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(header.FrameLength));
    frame.resize(stream.readAt(info.HeaderOffset(), frame.data(), frame.size()));
    return LameRadioGain(frame, header);
}

std::uint32_t bigEndian(const std::uint8_t *p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

std::optional<double> ParseReplayGain(std::string_view text)
{
    text = trimmed(text);
    if (text.size() >= 2) {
        const std::string_view unit = text.substr(text.size() - 2);
        if ((unit[0] == 'd' || unit[0] == 'D') && (unit[1] == 'b' || unit[1] == 'B'))
            text = trimmed(text.substr(0, text.size() - 2));
    }
    // from_chars takes no plus sign, and reads the same in every locale.
    if (text.size() >= 2 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)
        || std::abs(value) > kMaxReplayGainDb)
        return std::nullopt;
    return value;
}

std::optional<double> LameRadioGain(std::span<const std::uint8_t> frame, const TMpegFrameHdr &header)
{
    std::size_t at = static_cast<std::size_t>(XingHeaderOffset(header));
    if (frame.size() < at + 8)
        return std::nullopt;
    const std::uint8_t *xing = frame.data() + at;
    if (!std::equal(xing, xing + 4, "Xing") && !std::equal(xing, xing + 4, "Info"))
        return std::nullopt;
    // The Xing fields present (frames, bytes, table of contents, quality)
    // come before the LAME header.
    const std::uint32_t flags = bigEndian(xing + 4, 4);
    at += 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    // Encoder name (9), revision (1), low-pass (1), peak (4), radio gain (2).
    if (frame.size() < at + 17)
        return std::nullopt;
    const std::uint8_t *lame = frame.data() + at;
    if (!std::equal(lame, lame + 4, "LAME"))
        return std::nullopt;
    // Name (3 bits: 1 = radio), originator (3 bits: 0 = not set), sign, and
    // the gain in tenths of a dB.
    const std::uint32_t field = bigEndian(lame + 15, 2);
    const unsigned name = field >> 13;
    const unsigned originator = (field >> 10) & 7;
    if (name != 1 || originator == 0)
        return std::nullopt;
    const double tenths = field & 0x1FF;
    return (field & 0x200 ? -tenths : tenths) / 10.0;
}

std::optional<StoredGain> ReadStoredGain(TByteStream &stream)
{
    if (std::optional<double> gain = id3v2Gain(stream))
        return StoredGain{*gain, GainSource::Tag};
    if (std::optional<double> gain = apeGain(stream))
        return StoredGain{*gain, GainSource::Tag};
    if (std::optional<double> gain = lameGain(stream))
        return StoredGain{*gain, GainSource::LameHeader};
    return std::nullopt;
}

std::optional<StoredGain> ReadStoredGain(const std::string &path)
{
    try {
        TFileByteStream stream(path);
        return ReadStoredGain(stream);
    } catch (const EStreamError &) {
        return std::nullopt;
    }
}

std::optional<double> ReadTrackGain(TByteStream &stream)
{
    const std::optional<StoredGain> stored = ReadStoredGain(stream);
    return stored ? std::optional<double>(stored->gainDb) : std::nullopt;
}

std::optional<double> ReadTrackGain(const std::string &path)
{
    const std::optional<StoredGain> stored = ReadStoredGain(path);
    return stored ? std::optional<double>(stored->gainDb) : std::nullopt;
}
