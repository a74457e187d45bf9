#include "platform/SimulatedMixerDevice.h"

#include <algorithm>

namespace mixer {

std::unique_ptr<SimulatedMixerDevice> SimulatedMixerDevice::card(const std::string &name, bool withSynth)
{
    auto d = std::make_unique<SimulatedMixerDevice>();
    d->caps = {name, 1};
    d->destinations.push_back(speakers(2, 65535));
    if (withSynth)
        d->destinations[0].sources.push_back(synthesizer(2, 65535));
    return d;
}

SimulatedMixerDevice::Line SimulatedMixerDevice::speakers(uint32_t channels, uint32_t maximum)
{
    Line l;
    l.line.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    l.line.lineId = 0;
    l.line.channels = channels;
    l.line.name = "Master";
    l.controls = {control(1, MIXERCONTROL_CONTROLTYPE_VOLUME, 0, maximum, std::vector<uint32_t>(channels, 0)),
                  control(2, MIXERCONTROL_CONTROLTYPE_MUTE, 0, 1, std::vector<uint32_t>(channels, 0))};
    return l;
}

SimulatedMixerDevice::Line SimulatedMixerDevice::synthesizer(uint32_t channels, uint32_t maximum)
{
    Line l;
    l.line.componentType = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
    l.line.lineId = 1;
    l.line.channels = channels;
    l.line.name = "Synth";
    l.controls = {control(11, MIXERCONTROL_CONTROLTYPE_VOLUME, 0, maximum, std::vector<uint32_t>(channels, 0)),
                  control(12, MIXERCONTROL_CONTROLTYPE_MUTE, 0, 1, std::vector<uint32_t>(channels, 0))};
    return l;
}

SimulatedMixerDevice::Control SimulatedMixerDevice::control(uint32_t id, uint32_t type, uint32_t minimum,
                                                            uint32_t maximum, std::vector<uint32_t> values,
                                                            uint32_t flags)
{
    Control c;
    c.control.controlId = id;
    c.control.controlType = type;
    c.control.flags = flags;
    c.control.minimum = minimum;
    c.control.maximum = maximum;
    c.values = std::move(values);
    return c;
}

MMRESULT SimulatedMixerDevice::result(Call call) const
{
    const auto it = results.find(call);
    return it == results.end() ? MMSYSERR_NOERROR : it->second;
}

SimulatedMixerDevice::Line *SimulatedMixerDevice::findLine(uint32_t lineId)
{
    for (auto &d : destinations) {
        if (d.line.lineId == lineId)
            return &d;
        for (auto &s : d.sources)
            if (s.line.lineId == lineId)
                return &s;
    }
    return nullptr;
}

SimulatedMixerDevice::Control *SimulatedMixerDevice::find(uint32_t controlId)
{
    for (auto &d : destinations) {
        for (auto &c : d.controls)
            if (c.control.controlId == controlId)
                return &c;
        for (auto &s : d.sources)
            for (auto &c : s.controls)
                if (c.control.controlId == controlId)
                    return &c;
    }
    return nullptr;
}

void SimulatedMixerDevice::change(uint32_t controlId, std::vector<uint32_t> values)
{
    if (Control *c = find(controlId))
        c->values = std::move(values);
    fireChange(controlId);
}

void SimulatedMixerDevice::fireChange(uint32_t controlId)
{
    // A copy: the callback may close the device, which drops the original.
    if (auto callback = m_callbacks.controlChange; isOpen && callback)
        callback(controlId);
}

void SimulatedMixerDevice::fireLost()
{
    if (auto callback = m_callbacks.deviceLost; isOpen && callback)
        callback();
}

MMRESULT SimulatedMixerDevice::open(int deviceId, bool midiOut, Callbacks callbacks)
{
    openedId = deviceId;
    openedMidiOut = midiOut;
    if (const MMRESULT r = result(Call::Open))
        return r;
    ++opens;
    isOpen = true;
    m_callbacks = std::move(callbacks);
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixerDevice::getDevCaps(MixerCaps &out)
{
    if (const MMRESULT r = result(Call::GetDevCaps))
        return r;
    out = caps;
    out.productName.resize(std::min(out.productName.size(), kMaxProductName));
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixerDevice::getLineInfo(MixerLine &line, LineInfoBy by)
{
    if (const MMRESULT r = result(Call::GetLineInfo))
        return r;
    if (!isOpen)
        return MMSYSERR_INVALHANDLE;
    if (line.destination >= destinations.size())
        return MIXERR_INVALLINE;
    const Line *found = &destinations[line.destination];
    if (by == LineInfoBy::Source) {
        if (line.source >= found->sources.size())
            return MIXERR_INVALLINE;
        found = &found->sources[line.source];
    }
    const uint32_t destination = line.destination, source = line.source;
    line = found->line;
    line.destination = destination;
    line.source = source;
    if (by == LineInfoBy::Destination)
        line.connections = uint32_t(found->sources.size());
    line.controls = uint32_t(found->controls.size());
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixerDevice::getLineControl(uint32_t lineId, uint32_t controlType, uint32_t, MixerControl &control)
{
    if (const MMRESULT r = result(Call::GetLineControls))
        return r;
    if (!isOpen)
        return MMSYSERR_INVALHANDLE;
    const Line *line = findLine(lineId);
    if (!line)
        return MIXERR_INVALLINE;
    for (const auto &c : line->controls)
        if (c.control.controlType == controlType) {
            control = c.control;
            return MMSYSERR_NOERROR;
        }
    return MIXERR_INVALCONTROL;
}

MMRESULT SimulatedMixerDevice::getControlDetails(uint32_t controlId, uint32_t channels, uint32_t,
                                                 std::span<uint32_t> values)
{
    ++reads;
    if (const MMRESULT r = result(Call::GetControlDetails))
        return r;
    if (!isOpen)
        return MMSYSERR_INVALHANDLE;
    const Control *c = find(controlId);
    if (!c)
        return MIXERR_INVALCONTROL;
    if (channels == 0 || channels > values.size())
        return MMSYSERR_INVALPARAM;
    for (uint32_t i = 0; i < channels; ++i)
        values[i] = c->values.empty() ? 0 : c->values[std::min<size_t>(i, c->values.size() - 1)];
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixerDevice::setControlDetails(uint32_t controlId, uint32_t channels, uint32_t,
                                                 std::span<const uint32_t> values)
{
    const uint32_t sent = std::min<size_t>(channels, values.size());
    writes.push_back({controlId, channels, {values.begin(), values.begin() + sent}});
    if (const MMRESULT r = result(Call::SetControlDetails))
        return r;
    if (!isOpen)
        return MMSYSERR_INVALHANDLE;
    Control *c = find(controlId);
    if (!c)
        return MIXERR_INVALCONTROL;
    if (channels == 0 || channels > values.size())
        return MMSYSERR_INVALPARAM;
    for (uint32_t i = 0; i < sent; ++i)
        if (values[i] < c->control.minimum || values[i] > c->control.maximum)
            return MIXERR_INVALVALUE;
    if (channels == 1)
        std::fill(c->values.begin(), c->values.end(), values[0]);
    else
        for (size_t i = 0; i < c->values.size() && i < sent; ++i)
            c->values[i] = values[i];
    return MMSYSERR_NOERROR;
}

void SimulatedMixerDevice::close()
{
    if (!isOpen)
        return;
    if (onClose)
        onClose();
    ++closes;
    isOpen = false;
    m_callbacks = {};
}

} // namespace mixer
