// The mixer over ALSA's simple mixer interface. Mixer device 0 and the MIDI
// mapper are ALSA's "default" control device (the desktop's sound server
// through the pulse plugin); mixer n >= 1 is card n - 1, MIDI output n card n.
//
// Destination 0 is the speakers, carried by the "Master" element (its volume,
// its playback switch as an inverted mute, and the tone elements when the card
// has them); its one source line is the synthesizer, present only when the
// card has a "Synth" or "MIDI" element. Values are the element's raw range
// moved to start at 0.

#include "platform/MixerDevice.h"

#include <QObject>
#include <QSocketNotifier>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace mixer {
namespace {

constexpr uint32_t kSpeakersLine = 0;
constexpr uint32_t kSynthLine = 1;

enum class Kind { Volume, Mute };

struct Control {
    uint32_t id;
    uint32_t type;
    uint32_t lineId;
    Kind kind;
    snd_mixer_elem_t *elem;
    long rawMin;
    long rawMax;
};

struct Line {
    snd_mixer_elem_t *elem = nullptr;
    std::vector<snd_mixer_selem_channel_id_t> channels;
};

// ALSA's messages go to one handler for the whole process. Other users of
// the library in this process (libout123's ALSA output module) install theirs
// and may leave it pointing into a module they have since unloaded: a message
// from a failed reopen would then jump there. So every call here installs
// this one first; the device reports through its result codes instead.
void ignoreAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

void ownAlsaMessages() { snd_lib_error_set_handler(&ignoreAlsaMessage); }

std::vector<snd_mixer_selem_channel_id_t> playbackChannels(snd_mixer_elem_t *elem)
{
    std::vector<snd_mixer_selem_channel_id_t> list;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (snd_mixer_selem_has_playback_channel(elem, ch))
            list.push_back(ch);
    }
    if (snd_mixer_selem_is_playback_mono(elem) || list.empty())
        list.assign(1, SND_MIXER_SCHN_MONO);
    return list;
}

class AlsaMixerDevice : public QObject, public MixerDevice {
public:
    ~AlsaMixerDevice() override { close(); }

    MMRESULT open(int deviceId, bool midiOut, Callbacks callbacks) override
    {
        ownAlsaMessages();
        close();
        std::string name;
        if ((midiOut && deviceId == -1) || (!midiOut && deviceId == 0))
            name = "default";
        else if (midiOut && deviceId >= 0)
            name = "hw:" + std::to_string(deviceId);
        else if (!midiOut && deviceId > 0)
            name = "hw:" + std::to_string(deviceId - 1);
        else
            return MMSYSERR_BADDEVICEID;

        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return MMSYSERR_NOMEM;
        }
        if (snd_mixer_attach(m_mixer, name.c_str()) < 0) {
            closeHandle();
            return name == "default" ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        }
        if (snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(m_mixer) < 0) {
            closeHandle();
            return MMSYSERR_NODRIVER;
        }
        m_callbacks = std::move(callbacks);
        m_productName = cardName(name);
        findElements();
        watch();
        return MMSYSERR_NOERROR;
    }

    MMRESULT getDevCaps(MixerCaps &caps) override
    {
        ownAlsaMessages();
        if (!m_mixer)
            return MMSYSERR_INVALHANDLE;
        caps.productName = m_productName.substr(0, kMaxProductName);
        caps.destinations = 1;
        return MMSYSERR_NOERROR;
    }

    MMRESULT getLineInfo(MixerLine &line, LineInfoBy by) override
    {
        ownAlsaMessages();
        if (!m_mixer)
            return MMSYSERR_INVALHANDLE;
        if (line.destination != 0)
            return MIXERR_INVALLINE;
        const bool synth = by == LineInfoBy::Source;
        if (synth && (line.source != 0 || !m_synth.elem))
            return MIXERR_INVALLINE;
        const Line &l = synth ? m_synth : m_speakers;
        line.lineId = synth ? kSynthLine : kSpeakersLine;
        line.componentType = synth ? MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        line.channels = l.elem ? uint32_t(l.channels.size()) : 1;
        line.connections = synth ? 0 : (m_synth.elem ? 1 : 0);
        line.controls = uint32_t(std::count_if(m_controls.begin(), m_controls.end(),
                                               [&](const Control &c) { return c.lineId == line.lineId; }));
        line.name = l.elem ? snd_mixer_selem_get_name(l.elem) : "Master";
        return MMSYSERR_NOERROR;
    }

    MMRESULT getLineControl(uint32_t lineId, uint32_t controlType, uint32_t, MixerControl &control) override
    {
        ownAlsaMessages();
        if (!m_mixer)
            return MMSYSERR_INVALHANDLE;
        if (lineId != kSpeakersLine && (lineId != kSynthLine || !m_synth.elem))
            return MIXERR_INVALLINE;
        for (const Control &c : m_controls) {
            if (c.lineId != lineId || c.type != controlType)
                continue;
            control = {};
            control.controlId = c.id;
            control.controlType = c.type;
            control.maximum = uint32_t(c.rawMax - c.rawMin);
            control.name = snd_mixer_selem_get_name(c.elem);
            const bool joined = c.kind == Kind::Volume ? snd_mixer_selem_has_playback_volume_joined(c.elem)
                                                       : snd_mixer_selem_has_playback_switch_joined(c.elem);
            if (joined || snd_mixer_selem_is_playback_mono(c.elem))
                control.flags = MIXERCONTROL_CONTROLF_UNIFORM;
            return MMSYSERR_NOERROR;
        }
        return MIXERR_INVALCONTROL;
    }

    // What a details call needs first: an open mixer, a known control and
    // room for the channels asked for.
    MMRESULT checkDetails(uint32_t controlId, uint32_t channels, size_t room, const Control *&c) const
    {
        if (!m_mixer)
            return MMSYSERR_INVALHANDLE;
        c = find(controlId);
        if (!c)
            return MIXERR_INVALCONTROL;
        if (channels == 0 || channels > room)
            return MMSYSERR_INVALPARAM;
        return MMSYSERR_NOERROR;
    }

    MMRESULT getControlDetails(uint32_t controlId, uint32_t channels, uint32_t, std::span<uint32_t> values) override
    {
        ownAlsaMessages();
        const Control *c = nullptr;
        if (const MMRESULT r = checkDetails(controlId, channels, values.size(), c); r != MMSYSERR_NOERROR)
            return r;
        const auto list = playbackChannels(c->elem);
        for (uint32_t i = 0; i < channels; ++i) {
            const auto ch = list[std::min<size_t>(i, list.size() - 1)];
            if (c->kind == Kind::Volume) {
                long raw = 0;
                if (snd_mixer_selem_get_playback_volume(c->elem, ch, &raw) < 0)
                    return MMSYSERR_ERROR;
                values[i] = uint32_t(std::clamp(raw, c->rawMin, c->rawMax) - c->rawMin);
            } else {
                int on = 1;
                if (snd_mixer_selem_get_playback_switch(c->elem, ch, &on) < 0)
                    return MMSYSERR_ERROR;
                values[i] = on ? 0 : 1;
            }
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT setControlDetails(uint32_t controlId, uint32_t channels, uint32_t,
                               std::span<const uint32_t> values) override
    {
        ownAlsaMessages();
        const Control *c = nullptr;
        if (const MMRESULT r = checkDetails(controlId, channels, values.size(), c); r != MMSYSERR_NOERROR)
            return r;
        const uint32_t range = uint32_t(c->rawMax - c->rawMin);
        for (uint32_t i = 0; i < channels; ++i)
            if (c->kind == Kind::Volume ? values[i] > range : values[i] > 1)
                return MIXERR_INVALVALUE;
        const auto list = playbackChannels(c->elem);
        int err = 0;
        if (channels == 1) {
            err = c->kind == Kind::Volume ? snd_mixer_selem_set_playback_volume_all(c->elem, c->rawMin + long(values[0]))
                                          : snd_mixer_selem_set_playback_switch_all(c->elem, values[0] ? 0 : 1);
        } else {
            for (uint32_t i = 0; i < channels && i < list.size() && err >= 0; ++i)
                err = c->kind == Kind::Volume
                          ? snd_mixer_selem_set_playback_volume(c->elem, list[i], c->rawMin + long(values[i]))
                          : snd_mixer_selem_set_playback_switch(c->elem, list[i], values[i] ? 0 : 1);
        }
        return err < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }

    void close() override
    {
        ownAlsaMessages();
        for (QSocketNotifier *n : m_notifiers) {
            n->setEnabled(false);
            n->deleteLater(); // close() may run inside the notifier's own signal
        }
        m_notifiers.clear();
        m_controls.clear();
        m_speakers = {};
        m_synth = {};
        m_callbacks = {};
        ++m_generation;
        closeHandle();
    }

private:
    void closeHandle()
    {
        if (m_mixer)
            snd_mixer_close(m_mixer);
        m_mixer = nullptr;
    }

    std::string cardName(const std::string &device)
    {
        snd_hctl_t *hctl = nullptr;
        snd_ctl_card_info_t *info = nullptr;
        std::string name = device;
        if (snd_mixer_get_hctl(m_mixer, device.c_str(), &hctl) == 0 && snd_ctl_card_info_malloc(&info) == 0) {
            if (snd_ctl_card_info(snd_hctl_ctl(hctl), info) == 0 && *snd_ctl_card_info_get_name(info))
                name = snd_ctl_card_info_get_name(info);
            snd_ctl_card_info_free(info);
        }
        return name;
    }

    snd_mixer_elem_t *element(std::initializer_list<const char *> names, bool needVolume)
    {
        for (const char *wanted : names)
            for (snd_mixer_elem_t *e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e))
                if (snd_mixer_selem_is_active(e) && std::string_view(snd_mixer_selem_get_name(e)) == wanted &&
                    (!needVolume || snd_mixer_selem_has_playback_volume(e)))
                    return e;
        return nullptr;
    }

    void addControls(uint32_t lineId, snd_mixer_elem_t *elem, bool withMute, uint32_t volumeType, uint32_t id)
    {
        long lo = 0, hi = 0;
        if (snd_mixer_selem_has_playback_volume(elem) && snd_mixer_selem_get_playback_volume_range(elem, &lo, &hi) == 0 &&
            hi > lo)
            m_controls.push_back({id, volumeType, lineId, Kind::Volume, elem, lo, hi});
        if (withMute && snd_mixer_selem_has_playback_switch(elem))
            m_controls.push_back({id + 1, MIXERCONTROL_CONTROLTYPE_MUTE, lineId, Kind::Mute, elem, 0, 1});
        snd_mixer_elem_set_callback(elem, &AlsaMixerDevice::elementEvent);
        snd_mixer_elem_set_callback_private(elem, this);
    }

    void findElements()
    {
        if ((m_speakers.elem = element({"Master"}, false))) {
            m_speakers.channels = playbackChannels(m_speakers.elem);
            addControls(kSpeakersLine, m_speakers.elem, true, MIXERCONTROL_CONTROLTYPE_VOLUME, 1);
        }
        if (snd_mixer_elem_t *bass = element({"Bass", "Tone Control - Bass"}, true))
            addControls(kSpeakersLine, bass, false, MIXERCONTROL_CONTROLTYPE_BASS, 3);
        if (snd_mixer_elem_t *treble = element({"Treble", "Tone Control - Treble"}, true))
            addControls(kSpeakersLine, treble, false, MIXERCONTROL_CONTROLTYPE_TREBLE, 5);
        if ((m_synth.elem = element({"Synth", "MIDI"}, false))) {
            m_synth.channels = playbackChannels(m_synth.elem);
            addControls(kSynthLine, m_synth.elem, true, MIXERCONTROL_CONTROLTYPE_VOLUME, 11);
        }
    }

    const Control *find(uint32_t id) const
    {
        for (const Control &c : m_controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    void watch()
    {
        const int count = snd_mixer_poll_descriptors_count(m_mixer);
        if (count <= 0)
            return;
        std::vector<pollfd> fds(static_cast<size_t>(count));
        const int n = snd_mixer_poll_descriptors(m_mixer, fds.data(), unsigned(count));
        for (int i = 0; i < n; ++i) {
            auto *notifier = new QSocketNotifier(fds[size_t(i)].fd, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, &AlsaMixerDevice::handleEvents);
            m_notifiers.push_back(notifier);
        }
    }

    static int elementEvent(snd_mixer_elem_t *elem, unsigned int mask)
    {
        auto *self = static_cast<AlsaMixerDevice *>(snd_mixer_elem_get_callback_private(elem));
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            self->m_lost = true;
            return 0;
        }
        if (mask & SND_CTL_EVENT_MASK_VALUE)
            for (const Control &c : self->m_controls)
                if (c.elem == elem)
                    self->m_changed.push_back(c.id);
        return 0;
    }

    void handleEvents()
    {
        ownAlsaMessages();
        m_changed.clear();
        m_lost = false;
        const int err = snd_mixer_handle_events(m_mixer);
        if (err < 0 || m_lost) {
            // A server that went away leaves the descriptor readable: stop
            // listening at once, and tell the owner outside this signal.
            for (QSocketNotifier *n : m_notifiers)
                n->setEnabled(false);
            const unsigned generation = m_generation;
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    // A copy: the owner closes the device, which drops the original.
                    if (auto callback = m_callbacks.deviceLost; generation == m_generation && callback)
                        callback();
                },
                Qt::QueuedConnection);
            return;
        }
        const unsigned generation = m_generation;
        const std::vector<uint32_t> changed = std::move(m_changed);
        for (uint32_t id : changed) {
            auto callback = m_callbacks.controlChange;
            if (generation != m_generation || !callback)
                break;
            callback(id);
        }
    }

    snd_mixer_t *m_mixer = nullptr;
    std::string m_productName;
    Line m_speakers;
    Line m_synth;
    std::vector<Control> m_controls;
    std::vector<QSocketNotifier *> m_notifiers;
    Callbacks m_callbacks;
    std::vector<uint32_t> m_changed;
    bool m_lost = false;
    unsigned m_generation = 0;
};

} // namespace

std::unique_ptr<MixerDevice> createAlsaMixerDevice() { return std::make_unique<AlsaMixerDevice>(); }

} // namespace mixer
