#pragma once
// A track's integrated loudness (EBU R128, in LUFS) measured by decoding it
// with libmpg123 and metering it with libebur128. Plain C++, no Qt: it runs
// on whatever thread calls it.

#include <atomic>
#include <optional>
#include <string>

// None when the file cannot be decoded, when it is silent throughout (below
// the meter's gate), or when cancel turns true, which it looks at after
// every block. A mono track counts as heard from both speakers, as it plays.
std::optional<double> MeasureLoudness(const std::string &path, const std::atomic<bool> &cancel);
