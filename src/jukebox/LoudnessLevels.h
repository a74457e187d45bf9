#pragma once
// Even loudness: the gain each track plays at so that all of them sound
// as loud as the ReplayGain 2 reference, -18 LUFS. A track's ReplayGain
// track gain is used as it stands; a track without one is measured on the
// worker's thread, and its gain is known once that is done. Results are
// kept for the run only.

#include "jukebox/LoudnessWorker.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class LoudnessLevels : public QObject {
    Q_OBJECT
public:
    static constexpr double kTargetLufs = -18.0;
    // What a track plays at until its measurement is in: about what brings
    // a loud modern master to the target, so that nothing starts too loud.
    static constexpr double kUnmeasuredGainDb = -9.0;

    // A track's ReplayGain track gain in dB, none without one.
    using ReadGain = std::function<std::optional<double>(const std::string &path)>;

    // Reads tags with ReadTrackGain and measures with MeasureLoudness.
    explicit LoudnessLevels(QObject *parent = nullptr);
    LoudnessLevels(ReadGain readGain, LoudnessWorker::Measure measure, QObject *parent = nullptr);
    ~LoudnessLevels() override;

    // The gain for path when it is known now, from its tag or a
    // measurement; none otherwise, and the track goes to be measured (ahead
    // of the others when it is about to play: playing).
    std::optional<double> gain(const std::string &path, bool playing);
    // The gain for a measured loudness: what brings it to the target,
    // within what a tag may say; 0 for none.
    static double gainForLoudness(std::optional<double> lufs);
    // Drops the measurements still waiting; what is known stays known.
    void dropWaiting();

signals:
    // A measurement is in.
    void gainKnown(const std::string &path, double gainDb);

private:
    ReadGain m_readGain;
    LoudnessWorker::Measure m_measure;
    std::unique_ptr<LoudnessWorker> m_worker;
    std::unordered_map<std::string, double> m_gains;
};
