#pragma once
// A track's ReplayGain track gain, where the file carries one: an ID3v2
// TXXX:REPLAYGAIN_TRACK_GAIN frame, else an APE REPLAYGAIN_TRACK_GAIN item
// (both read through TagLib), else the radio gain of the LAME header in
// the first frame. Gains are in dB, as the tags give them.

#include "audioinfo/MpegFrameHdr.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TByteStream;

// The largest gain taken from a tag, either way: what the LAME header's
// nine bits can hold. Anything beyond is a damaged tag.
constexpr double kMaxReplayGainDb = 51.1;

// A gain text as taggers write it: "-6.48 dB", "+2.1 dB", "3" (blanks
// around, "dB" in any case or missing). None for anything else, for a
// value that is not finite or beyond kMaxReplayGainDb.
std::optional<double> ParseReplayGain(std::string_view text);

// The LAME header's radio gain from the bytes of the first frame (frame
// points at its header). None without a Xing or Info header followed by a
// LAME one, or when the radio gain is not set.
std::optional<double> LameRadioGain(std::span<const std::uint8_t> frame, const TMpegFrameHdr &header);

// Where a track gain came from: a ReplayGain tag states the track's
// loudness as measured; the LAME header's radio gain is the encoder's
// estimate, made with an older loudness model.
enum class GainSource { Tag, LameHeader };
struct StoredGain {
    double gainDb = 0;
    GainSource source = GainSource::Tag;
};

// The file's track gain and where it came from, none when it has none or
// cannot be read.
std::optional<StoredGain> ReadStoredGain(TByteStream &stream);
std::optional<StoredGain> ReadStoredGain(const std::string &path);
// The same, the gain only.
std::optional<double> ReadTrackGain(TByteStream &stream);
std::optional<double> ReadTrackGain(const std::string &path);
