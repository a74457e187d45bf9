#pragma once
// Tracks that say, sample by sample, which track and which moment of it is
// heard: a constant 440 Hz tone under white noise of its own, encoded by
// lame (whose header carries the encoder delay and padding, so that
// libmpg123 decodes exactly what went in). What a sound server played is
// matched against what the decoder makes of the tracks, to the sample.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace markedtones {

// Writes one such track of `seconds`, 44.1 kHz stereo; false if sox or
// lame failed.
bool make(const QString &mp3, double seconds = 1.2);

// The mono mix (as SoundProbe gives it) of a 16-bit stereo WAV file.
std::vector<int16_t> monoOfWav(const QString &wav);

// What libmpg123 decodes from `mp3`, gapless (mpg123 -w), as a mono mix.
std::vector<int16_t> decoded(const QString &mp3);

// The rate the test server's sink runs at, 0 when unknown. Only at the
// tracks' own rate does the monitor hold the very samples played.
int sinkRate();

// Where `length` samples of `window` occur in `heard`, each within
// `tolerance`; -1 if nowhere.
int64_t find(const std::vector<int16_t> &heard, const int16_t *window, size_t length, int tolerance);

// Tracks to be played back to back, and what should be heard of them.
struct Run {
    QStringList tracks;
    // the decoded mono mix of every track, one after another
    std::vector<int16_t> expected;
    // where each track after the first begins in `expected`
    std::vector<size_t> junctions;
};

// `count` marked tracks in `folder`, each decoded by `decode` (more than a
// second of samples each); no tracks when one could not be made.
Run makeRun(const QString &folder, int count, const std::function<std::vector<int16_t>(const QString &)> &decode);

// Checks that `heard` holds run.expected[start, stop) in one run, each
// sample within one (the mono mix's rounding). Empty when it does;
// otherwise where it broke, from the change nearest to that.
QString heardInOneRun(const std::vector<int16_t> &heard, const Run &run, size_t start, size_t stop);

// As heardInOneRun for tracks played in an order not known beforehand (a
// jukebox's pick): `heard` holds, from `start` samples into the first track
// heard, whole tracks of `tracks` (each the decoded mono mix of one) back to
// back, through `changes` changes and `start` samples into the track after
// the last. Empty when it does; otherwise where it broke.
QString heardInAnyOrder(const std::vector<int16_t> &heard, const std::vector<std::vector<int16_t>> &tracks,
                        size_t start, int changes);

} // namespace markedtones
