#include "jukebox/LoudnessLevels.h"

#include "audio/LoudnessMeter.h"
#include "audioinfo/ReplayGain.h"

#include <algorithm>

LoudnessLevels::LoudnessLevels(QObject *parent)
    : LoudnessLevels([](const std::string &path) { return ReadTrackGain(path); }, MeasureLoudness, parent)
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
    if (known != m_gains.end())
        return known->second;
    if (const std::optional<double> tagged = m_readGain(path)) {
        m_gains.emplace(path, *tagged);
        return tagged;
    }
    if (!m_worker) {
        // No thread until something needs measuring.
        m_worker = std::make_unique<LoudnessWorker>(m_measure);
        connect(m_worker.get(), &LoudnessWorker::measured, this,
                [this](const std::string &measured, std::optional<double> lufs) {
                    const double g = gainForLoudness(lufs);
                    m_gains[measured] = g;
                    emit gainKnown(measured, g);
                });
    }
    m_worker->request(path, playing);
    return std::nullopt;
}

void LoudnessLevels::dropWaiting()
{
    if (m_worker)
        m_worker->dropQueued();
}
