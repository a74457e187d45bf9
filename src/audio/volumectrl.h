#pragma once
// The master volume for the main window, over one TMidiMixer that lives for
// the whole run. The level is cached: RefreshVolume copies it from the mixer's
// cache, which the device's change notifications keep current.
//
// When the device goes away (its sound server stopped or hangs), the mixer is
// closed, the loss is reported once, the level reads 0, and the device is
// opened again after 1 s, 2 s, 4 s, 8 s and then every 10 s until it answers.
// A device that does not answer at start is waited for the same way.

#include <functional>
#include <memory>

#include "audio/cmpMidiMixer.h"

// Opens the default mixer (the platform's, unless a factory is set). Failures
// raise (EMMError or a general exception); the level then stays 0.
void InitVolumeControl();
// The same over a given device (tests use the simulated one). A mixer from an
// earlier call is released first.
void InitVolumeControl(std::unique_ptr<mixer::MixerDevice> device);
void RefreshVolume();
// The cached level from 0 to 1; 0 while there is no master volume control.
double GetVolumeFraction();
// false, and nothing sent, for a percent outside 0..100.
bool SetVolumePercent(int percent);

namespace volumectrl {

// What InitVolumeControl() opens; null restores the platform's mixer. The
// window tests give a simulated one.
void setDeviceFactory(std::function<std::unique_ptr<mixer::MixerDevice>()> factory);
// Called when the master level may have changed: SetVolumePercent wrote it,
// the device reported a new master volume (another program set it), or the
// device was lost or opened again. The cache is not refreshed for it. One
// listener; null removes it.
void setLevelListener(std::function<void()> listener);
// The mixer, or null before InitVolumeControl.
TMidiMixer *mixer();
int VolumeMax();
int VolumeAttenuation();
// The delay before the next attempt to reopen a lost device, 0 when none is due.
int reopenDelayMs();
// Makes the pending attempt now (what the back-off timer does when it fires).
void reopenNow();

// The reopen delays in ms: 1000, 2000, 4000, 8000, then 10000 for good.
int backoffDelayMs(int attempt);

} // namespace volumectrl
