#pragma once
// The gain the host asks for (SetGain), applied to decoded 16-bit samples
// on the playback thread. A positive gain never clips: where it would push
// a block's peak past the ceiling, a limiter lowers the gain for that block
// from its first sample (the block is at hand before it is written, which
// is look-ahead enough), holds it a while and lets it recover slowly. A change of
// the gain asked for is ramped across one block, so it does not click.
#include <cstddef>
#include <cstdint>

namespace mpegdll {

class GainStage {
public:
    // The highest sample a raised block reaches: -0.3 dBFS, a little room
    // for what the sound server's resampler adds.
    static constexpr float kCeiling = 31650.f;
    // How long the limiter holds what it took, and how fast it gives it
    // back then: a steady loud passage keeps one gain instead of following
    // each peak.
    static constexpr float kHoldSeconds = 1.f;
    static constexpr float kReleaseDbPerSecond = 3.f;

    // Scales frames interleaved frames of channels samples at rate Hz by
    // gain (linear). Gain 1 with nothing to ramp or recover leaves the
    // samples untouched.
    void apply(int16_t *samples, size_t frames, int channels, long rate, float gain);

    // The gain the last block ended at, limiter included.
    float current() const { return m_current; }

private:
    bool m_started = false;
    float m_current = 1.f;
    // what the limiter takes off the gain asked for, 1 for nothing
    float m_reduction = 1.f;
    float m_heldFor = 0.f;
};

// A gain in hundredths of a dB as a linear factor, within +-60 dB.
float gainFactor(int32_t hundredthsDb);

} // namespace mpegdll
