#pragma once
// Simulated mixers laid out as the tests need them.

#include "platform/SimulatedMixerDevice.h"

#include <memory>

namespace layouts {

using mixer::SimulatedMixerDevice;

constexpr uint32_t kMasterVolume = 1, kMasterMute = 2, kBass = 3, kTreble = 5, kMidiVolume = 11, kMidiMute = 12;

// A stereo card with a speakers line (volume 0..65535, mute) feeding on a
// synthesizer line (volume 0..65535, mute).
inline std::unique_ptr<SimulatedMixerDevice> card(bool withSynth = true)
{
    return SimulatedMixerDevice::card("Sim Card", withSynth);
}

inline SimulatedMixerDevice::Control &masterVolume(SimulatedMixerDevice &d) { return *d.find(kMasterVolume); }

} // namespace layouts
