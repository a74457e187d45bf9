#include "Gain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mpegdll {

float gainFactor(int32_t hundredthsDb)
{
    const int32_t clamped = std::clamp<int32_t>(hundredthsDb, -6000, 6000);
    return std::pow(10.f, static_cast<float>(clamped) / 2000.f);
}

void GainStage::apply(int16_t *samples, size_t frames, int channels, long rate, float gain)
{
    if (!m_started) {
        m_started = true;
        m_current = gain;
    }
    if (gain == 1.f && m_current == 1.f && m_reduction == 1.f)
        return;
    const size_t count = frames * static_cast<size_t>(channels);
    int peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    const float limit = peak > 0 ? kCeiling / static_cast<float>(peak) : INFINITY;

    const float seconds = rate > 0 ? static_cast<float>(frames) / static_cast<float>(rate) : 0.f;
    if (m_reduction < 1.f) {
        m_heldFor += seconds;
        if (m_heldFor > kHoldSeconds)
            m_reduction = std::min(1.f, m_reduction * std::pow(10.f, kReleaseDbPerSecond * seconds / 20.f));
    }
    float end = gain * m_reduction;
    // Only a raised block can pass the ceiling: one at or below unity stays
    // as the decoder made it.
    if (end > 1.f && end > limit) {
        end = std::max(1.f, limit);
        m_reduction = end / gain;
        m_heldFor = 0.f;
    }
    const float start = m_current > 1.f ? std::min(m_current, std::max(1.f, limit)) : m_current;

    const float step = frames > 0 ? (end - start) / static_cast<float>(frames) : 0.f;
    float g = start;
    for (size_t f = 0; f < frames; ++f, g += step) {
        int16_t *frame = samples + f * static_cast<size_t>(channels);
        for (int c = 0; c < channels; ++c) {
            const float v = std::nearbyint(static_cast<float>(frame[c]) * g);
            frame[c] = static_cast<int16_t>(std::clamp(v, -32768.f, 32767.f));
        }
    }
    m_current = end;
}

} // namespace mpegdll
