#pragma once
// TMidiMixer: opens one mixer device, finds its speakers line and the
// synthesizer line feeding it, and keeps six of their controls (volume, mute,
// treble, bass) cached as pairs of channel values, current through the
// device's change notifications. EMMError turns mixer result codes into
// messages.

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/MixerDevice.h"

enum TMixerControlType { mcMidiVolume, mcMasterVolume, mcMidiMute, mcMasterMute, mcTreble, mcBass };

class TMidiMixer;
using TMixerNotifyEvent = std::function<void(TMidiMixer *sender, TMixerControlType control)>;

class EMMError : public std::runtime_error {
public:
    EMMError(mixer::MMRESULT code, const std::string &function);

    mixer::MMRESULT code() const { return m_code; }
    static std::string MixerErrorText(mixer::MMRESULT code);
    static std::string Category(mixer::MMRESULT code);

private:
    mixer::MMRESULT m_code;
};

class TMidiMixer : public QObject {
    Q_OBJECT

public:
    static constexpr int kSlots = 6;
    // Channel values read per control; further channels are left alone.
    static constexpr uint32_t kMaxChannels = 16;

    // Without a device the platform's mixer is used. The device is not opened here.
    explicit TMidiMixer(QObject *owner, std::unique_ptr<mixer::MixerDevice> device = nullptr);
    ~TMidiMixer() override;

    // After the component's properties were set from a stored layout.
    void Loaded();

    bool Active() const { return m_active; }
    void SetActive(bool value);
    int MidiDeviceID() const { return m_midiDeviceId; }
    void SetMidiDeviceID(int value);

    uint32_t ControlValue(TMixerControlType control, int channel) const;
    void SetControlValue(TMixerControlType control, int channel, uint32_t value);
    bool ControlAvailable(TMixerControlType control) const { return m_available[control]; }
    uint32_t ControlMinimum(TMixerControlType control) const { return m_controls[control].minimum; }
    uint32_t ControlMaximum(TMixerControlType control) const { return m_controls[control].maximum; }
    const mixer::MixerCaps &Capabilities() const { return m_caps; }

    TMixerNotifyEvent OnControlChange;
    // The device stopped answering and was closed (Active is false); its
    // controls are forgotten until it is opened again.
    std::function<void(TMidiMixer *sender)> OnDeviceLost;

private:
    void OpenMixer();
    void CloseMixer();
    void FindControl(const mixer::MixerLine &line, uint32_t controlType, TMixerControlType control);
    void ReadControl(TMixerControlType control, uint32_t channels);
    void WriteControl(TMixerControlType control, uint32_t channels);
    uint32_t channelCount(TMixerControlType control) const;
    void forgetControls();
    void controlChanged(uint32_t controlId);
    void deviceLost();

    std::unique_ptr<mixer::MixerDevice> m_device;
    bool m_open = false;
    bool m_destroying = false;
    mixer::MixerCaps m_caps;
    mixer::MixerLine m_sourceLine;
    mixer::MixerLine m_destinationLine;
    bool m_active = true;
    int m_midiDeviceId = -1;
    std::array<mixer::MixerControl, kSlots> m_controls{};
    std::array<bool, kSlots> m_available{};
    std::array<std::array<uint32_t, 2>, kSlots> m_values{};
    // All channels as last read, so a write keeps the ones past the second.
    std::array<std::array<uint32_t, kMaxChannels>, kSlots> m_channels{};
};
