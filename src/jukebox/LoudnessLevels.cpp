#include "jukebox/LoudnessLevels.h"

#include "audio/LoudnessMeter.h"
#include "audioinfo/ReplayGain.h"

#include <algorithm>
#include <cmath>

LoudnessLevels::LoudnessLevels(QObject *parent)
    : LoudnessLevels([](const std::string &path) { return ReadStoredGain(path); }, MeasureLoudness, parent)
{
}

LoudnessLevels::LoudnessLevels(ReadGain readGain, LoudnessWorker::Measure measure, QObject *parent)
    : QObject(parent)
    , m_readGain(std::move(readGain))
    , m_measure(std::move(measure))
{
}

LoudnessLevels::~LoudnessLevels() = default;

double LoudnessLevels::gainForLoudness(std::optional<double> lufs)
{
    if (!lufs)
        return 0;
    return std::clamp(kTargetLufs - *lufs, -kMaxReplayGainDb, kMaxReplayGainDb);
}

std::optional<double> LoudnessLevels::gain(const std::string &path, bool playing)
{
    if (path.empty())
        return std::nullopt;
    auto [it, added] = m_gains.try_emplace(path);
    Known &known = it->second;
    if (added) {
        if (const std::optional<StoredGain> stored = m_readGain(path)) {
            known.gainDb = stored->gainDb;
            known.stored = stored->source;
        }
    }
    if (!known.measured && !known.asked) {
        if (!m_worker) {
            // No thread until something needs measuring.
            m_worker = std::make_unique<LoudnessWorker>(m_measure);
            connect(m_worker.get(), &LoudnessWorker::measured, this, &LoudnessLevels::measured);
        }
        m_worker->request(path, playing);
        known.asked = true;
    } else if (!known.measured && playing) {
        // Asked for as the next track, it plays now: ahead of the others.
        m_worker->promote(path);
    }
    return known.gainDb;
}

void LoudnessLevels::measured(const std::string &path, std::optional<double> lufs)
{
    Known &known = m_gains[path];
    const double gain = gainForLoudness(lufs);
    const bool tagStands = known.stored == GainSource::Tag && known.gainDb
                           && (!lufs || std::abs(gain - *known.gainDb) <= kTagTrustLu);
    // A track that cannot be measured keeps what its file stores.
    const bool keepStored = known.stored && !lufs;
    known.measured = true;
    known.stored.reset();
    if (tagStands || keepStored)
        return;
    known.gainDb = gain;
    emit gainKnown(path, gain);
}

std::vector<std::pair<std::string, double>> LoudnessLevels::measuredGains() const
{
    std::vector<std::pair<std::string, double>> gains;
    for (const auto &[path, known] : m_gains)
        if (known.measured && known.gainDb)
            gains.emplace_back(path, *known.gainDb);
    return gains;
}

void LoudnessLevels::rememberMeasured(const std::string &path, double gainDb)
{
    m_gains[path] = Known{gainDb, true, std::nullopt, false};
}

void LoudnessLevels::dropWaiting()
{
    if (m_worker)
        m_worker->dropQueued();
    for (auto &[path, known] : m_gains)
        known.asked = false;
}
