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
    const auto known = m_gains.find(path);
    if (known != m_gains.end() && !known->second.stored)
        return known->second.gainDb;
    if (!m_worker) {
        // No thread until something needs measuring.
        m_worker = std::make_unique<LoudnessWorker>(m_measure);
        connect(m_worker.get(), &LoudnessWorker::measured, this, &LoudnessLevels::measured);
    }
    m_worker->request(path, playing);
    if (known != m_gains.end())
        return known->second.gainDb;
    if (const std::optional<StoredGain> stored = m_readGain(path)) {
        m_gains.emplace(path, Known{stored->gainDb, stored->source});
        return stored->gainDb;
    }
    return std::nullopt;
}

void LoudnessLevels::measured(const std::string &path, std::optional<double> lufs)
{
    Known &known = m_gains[path];
    const double gain = gainForLoudness(lufs);
    const bool tagStands = known.stored == GainSource::Tag && (!lufs || std::abs(gain - known.gainDb) <= kTagTrustLu);
    // A track that cannot be measured keeps what its file stores.
    const bool keepStored = known.stored && !lufs;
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
        if (!known.stored)
            gains.emplace_back(path, known.gainDb);
    return gains;
}

void LoudnessLevels::rememberMeasured(const std::string &path, double gainDb)
{
    m_gains[path] = Known{gainDb, std::nullopt};
}

void LoudnessLevels::dropWaiting()
{
    if (m_worker)
        m_worker->dropQueued();
}
