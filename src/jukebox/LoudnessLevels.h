#pragma once
// Even loudness: the gain each track plays at so that all of them sound
// as loud as the ReplayGain 2 reference, -18 LUFS. Every track is measured
// (EBU R128) on the worker's thread. Until its measurement is in, a track
// plays at its ReplayGain tag's gain, else at its LAME header's radio gain,
// else at a safe reduced gain. Once measured, a track takes the measured
// gain, unless its tag's lies within kTagTrustLu of it: a tag states a
// measurement too, and stands; the LAME header's estimate always gives way.
// Results are kept for the run only.

#include "audioinfo/ReplayGain.h"
#include "jukebox/LoudnessWorker.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class LoudnessLevels : public QObject {
    Q_OBJECT
public:
    static constexpr double kTargetLufs = -18.0;
    // What a track plays at until its measurement is in: about what brings
    // a loud modern master to the target, so that nothing starts too loud.
    static constexpr double kUnmeasuredGainDb = -9.0;
    // A tag further than this from the measured gain is taken to be wrong.
    static constexpr double kTagTrustLu = 3.0;

    // A track's stored gain in dB and where it came from, none without one.
    using ReadGain = std::function<std::optional<StoredGain>(const std::string &path)>;

    // Reads tags with ReadStoredGain and measures with MeasureLoudness.
    explicit LoudnessLevels(QObject *parent = nullptr);
    LoudnessLevels(ReadGain readGain, LoudnessWorker::Measure measure, QObject *parent = nullptr);
    ~LoudnessLevels() override;

    // The gain for path when one is known now, from its measurement or
    // what the file stores; none otherwise. A track not measured yet goes to
    // be measured (ahead of the others when it is about to play: playing).
    std::optional<double> gain(const std::string &path, bool playing);
    // The gain for a measured loudness: what brings it to the target,
    // within what a tag may say; 0 for none.
    static double gainForLoudness(std::optional<double> lufs);
    // Drops the measurements still waiting; what is known stays known.
    void dropWaiting();
    // The measured gains, to be kept across a restart, and taken back.
    std::vector<std::pair<std::string, double>> measuredGains() const;
    void rememberMeasured(const std::string &path, double gainDb);

signals:
    // A measurement is in.
    void gainKnown(const std::string &path, double gainDb);

private:
    ReadGain m_readGain;
    LoudnessWorker::Measure m_measure;
    std::unique_ptr<LoudnessWorker> m_worker;
    struct Known {
        // The measured gain once measured, else what the file stores.
        std::optional<double> gainDb;
        bool measured = false;
        std::optional<GainSource> stored;
        // Its measurement was asked for (and not dropped since): asked
        // again, a result still on its way would come twice.
        bool asked = false;
    };
    void measured(const std::string &path, std::optional<double> lufs);

    std::unordered_map<std::string, Known> m_gains;
};
