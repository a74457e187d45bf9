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
    auto d = std::make_unique<SimulatedMixerDevice>();
    d->caps = {"Sim Card", 1};
    d->destinations.push_back(SimulatedMixerDevice::speakers(2, 65535));
    if (withSynth)
        d->destinations[0].sources.push_back(SimulatedMixerDevice::synthesizer(2, 65535));
    return d;
}

inline SimulatedMixerDevice::Control &masterVolume(SimulatedMixerDevice &d) { return *d.find(kMasterVolume); }

} // namespace layouts
