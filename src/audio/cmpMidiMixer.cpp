#include "audio/cmpMidiMixer.h"

#include "platform/ErrorGuard.h"

#include <algorithm>

using namespace mixer;

EMMError::EMMError(MMRESULT code, const std::string &function)
    : std::runtime_error("Multimedia " + Category(code) + " Error " + std::to_string(int32_t(code)) + " - " +
                         MixerErrorText(code) + " in " + function),
      m_code(code)
{
}

std::string EMMError::Category(MMRESULT code)
{
    if (code >= 1 && code <= 20)
        return "System";
    if (code >= 1024 && code <= 1026)
        return "Mixer";
    return "Unknown";
}

std::string EMMError::MixerErrorText(MMRESULT code)
{
    static const char *const system[] = {"Unspecified error",
                                         "Device ID out of range",
                                         "Driver failed enable",
                                         "Device already allocated",
                                         "Device handle is invalid",
                                         "No device driver present",
                                         "Memory allocation error",
                                         "Function isn't supported",
                                         "Error value out of range",
                                         "Invalid flag passed",
                                         "Invalid parameter passed",
                                         "Handle being used simultaneously on another thread (eg callback)",
                                         "Specified alias not found",
                                         "Bad registry database",
                                         "Registry key not found",
                                         "Registry read error",
                                         "Registry write error",
                                         "Registry delete error",
                                         "Registry value not found",
                                         "Driver does not call DriverCallback"};
    static const char *const mixerErrors[] = {"Invalid Mixer Line", "Invalid Mixer Control", "Invalid Mixer Value"};
    if (code >= 1 && code <= 20)
        return system[code - 1];
    if (code >= 1024 && code <= 1026)
        return mixerErrors[code - 1024];
    return "Unknown error";
}

TMidiMixer::TMidiMixer(QObject *owner, std::unique_ptr<MixerDevice> device)
    : QObject(owner), m_device(device ? std::move(device) : createAlsaMixerDevice())
{
}

TMidiMixer::~TMidiMixer()
{
    m_destroying = true;
    CloseMixer();
}

void TMidiMixer::Loaded()
{
    if (m_active) {
        m_active = false;
        SetActive(true);
    }
}

void TMidiMixer::SetActive(bool value)
{
    if (value == m_active)
        return;
    if (value)
        OpenMixer();
    else
        CloseMixer();
}

void TMidiMixer::SetMidiDeviceID(int value)
{
    if (value == m_midiDeviceId)
        return;
    const bool wasActive = m_active;
    CloseMixer();
    m_midiDeviceId = value;
    SetActive(wasActive);
}

uint32_t TMidiMixer::ControlValue(TMixerControlType control, int channel) const
{
    return m_values[control][channel == 0 ? 0 : 1];
}

void TMidiMixer::SetControlValue(TMixerControlType control, int channel, uint32_t value)
{
    uint32_t &cached = m_values[control][channel == 0 ? 0 : 1];
    if (cached == value)
        return;
    cached = value;
    WriteControl(control, channelCount(control));
}

void TMidiMixer::OpenMixer()
{
    forgetControls();
    MixerDevice::Callbacks callbacks{[this](uint32_t id) { controlChanged(id); }, [this] { deviceLost(); }};
    const MMRESULT opened = m_midiDeviceId == -2 ? m_device->open(0, false, std::move(callbacks))
                                                 : m_device->open(m_midiDeviceId, true, std::move(callbacks));
    if (opened != MMSYSERR_NOERROR)
        throw EMMError(opened, "mixerOpen");
    m_open = true;
    // A device left half-found is closed again: the next open starts afresh.
    try {
        m_caps = {};
        m_device->getDevCaps(m_caps);

        bool found = false;
        for (uint32_t d = 0; d < m_caps.destinations && !found; ++d) {
            m_destinationLine = {};
            m_destinationLine.destination = d;
            found = m_device->getLineInfo(m_destinationLine, LineInfoBy::Destination) == MMSYSERR_NOERROR &&
                    m_destinationLine.componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        }
        if (!found)
            throw std::runtime_error("Can't find audio output mixer line for " + m_caps.productName);

        FindControl(m_destinationLine, MIXERCONTROL_CONTROLTYPE_VOLUME, mcMasterVolume);
        FindControl(m_destinationLine, MIXERCONTROL_CONTROLTYPE_MUTE, mcMasterMute);
        FindControl(m_destinationLine, MIXERCONTROL_CONTROLTYPE_TREBLE, mcTreble);
        FindControl(m_destinationLine, MIXERCONTROL_CONTROLTYPE_BASS, mcBass);
        for (TMixerControlType slot : {mcMasterVolume, mcMasterMute, mcTreble, mcBass})
            ReadControl(slot, m_destinationLine.channels);

        // Most cards have no synthesizer: its two slots then stay unavailable.
        found = false;
        for (uint32_t s = 0; s < m_destinationLine.connections && !found; ++s) {
            m_sourceLine = {};
            m_sourceLine.destination = m_destinationLine.destination;
            m_sourceLine.source = s;
            found = m_device->getLineInfo(m_sourceLine, LineInfoBy::Source) == MMSYSERR_NOERROR &&
                    m_sourceLine.componentType == MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
        }
        if (!found)
            m_sourceLine = {};
        if (found) {
            FindControl(m_sourceLine, MIXERCONTROL_CONTROLTYPE_VOLUME, mcMidiVolume);
            FindControl(m_sourceLine, MIXERCONTROL_CONTROLTYPE_MUTE, mcMidiMute);
            ReadControl(mcMidiVolume, m_sourceLine.channels);
            ReadControl(mcMidiMute, m_sourceLine.channels);
        }
    } catch (...) {
        m_device->close();
        m_open = false;
        throw;
    }
    m_active = true;
}

void TMidiMixer::CloseMixer()
{
    if (m_active || m_open)
        m_device->close();
    m_open = false;
    m_active = false;
}

void TMidiMixer::FindControl(const MixerLine &line, uint32_t controlType, TMixerControlType control)
{
    MixerControl found;
    const MMRESULT r = m_device->getLineControl(line.lineId, controlType, line.controls, found);
    if (r == MMSYSERR_NOERROR) {
        m_controls[control] = found;
        m_available[control] = true;
    } else if (r == MIXERR_INVALLINE || r == MIXERR_INVALCONTROL) {
        m_controls[control] = {};
        m_available[control] = false;
    } else {
        throw EMMError(r, "mixerGetLineControls");
    }
}

void TMidiMixer::ReadControl(TMixerControlType control, uint32_t channels)
{
    if (!m_available[control]) {
        m_values[control] = {0, 0};
        m_channels[control] = {};
        return;
    }
    if (m_controls[control].flags & MIXERCONTROL_CONTROLF_UNIFORM)
        channels = 1;
    channels = std::clamp<uint32_t>(channels, 1, kMaxChannels);
    std::array<uint32_t, kMaxChannels> buffer{};
    const MMRESULT r =
        m_device->getControlDetails(m_controls[control].controlId, channels, m_controls[control].multipleItems, buffer);
    if (r != MMSYSERR_NOERROR)
        throw EMMError(r, "mixerGetControlDetails");
    m_channels[control] = buffer;
    m_values[control] = {buffer[0], channels == 1 ? buffer[0] : buffer[1]};
}

void TMidiMixer::WriteControl(TMixerControlType control, uint32_t channels)
{
    if (m_controls[control].flags & MIXERCONTROL_CONTROLF_UNIFORM)
        channels = 1;
    channels = std::clamp<uint32_t>(channels, 1, kMaxChannels);
    std::array<uint32_t, kMaxChannels> buffer = m_channels[control];
    buffer[0] = m_values[control][0];
    buffer[1] = m_values[control][1];
    const MMRESULT r =
        m_device->setControlDetails(m_controls[control].controlId, channels, m_controls[control].multipleItems, buffer);
    if (r != MMSYSERR_NOERROR)
        throw EMMError(r, "mixerSetControlDetails");
    m_channels[control] = buffer;
}

uint32_t TMidiMixer::channelCount(TMixerControlType control) const
{
    return control == mcMidiVolume || control == mcMidiMute ? m_sourceLine.channels : m_destinationLine.channels;
}

void TMidiMixer::forgetControls()
{
    m_controls = {};
    m_available = {};
    m_values = {};
    m_channels = {};
    m_sourceLine = {};
    m_destinationLine = {};
}

void TMidiMixer::controlChanged(uint32_t controlId)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (m_controls[slot].controlId != controlId)
            continue;
        const auto control = TMixerControlType(slot);
        guarded([&] {
            ReadControl(control, channelCount(control));
            if (OnControlChange && !m_destroying)
                OnControlChange(this, control);
        });
        return;
    }
}

void TMidiMixer::deviceLost()
{
    CloseMixer();
    forgetControls();
    if (OnDeviceLost && !m_destroying)
        OnDeviceLost(this);
}
