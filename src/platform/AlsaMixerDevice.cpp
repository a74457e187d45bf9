// The mixer over ALSA's simple mixer interface. Mixer device 0 and the MIDI
// mapper are ALSA's "default" control device (the desktop's sound server
// through the pulse plugin); mixer n >= 1 is card n - 1, MIDI output n card n.
//
// Destination 0 is the speakers, carried by the "Master" element (its volume,
// its playback switch as an inverted mute, and the tone elements when the card
// has them); a card without "Master" has no destination. Its one source line
// is the synthesizer, present only when the card has a "Synth" or "MIDI"
// element. Values are the element's raw range moved to start at 0.
//
// The pulse plugin waits for the sound server without a time limit, so a
// server that hangs would hang whoever calls ALSA. The ALSA handle therefore
// lives on a thread of its own (MixerWorker). The caller's side keeps what
// the last open found and the values last known: reads answer from there,
// writes change it at once and go to the worker, the latest one per control
// replacing those not yet sent. An open waits for the worker a short while; a
// write the worker has not finished in kStallMs counts as the device lost.

#include "platform/MixerDevice.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace mixer {
namespace {

constexpr uint32_t kSpeakersLine = 0;
constexpr uint32_t kSynthLine = 1;
// How long an open may keep its caller waiting for the worker.
constexpr int kOpenWaitMs = 500;
// A write the server has not taken by then: it counts as gone.
constexpr int kStallMs = 2000;

enum class Kind { Volume, Mute };

// A control as the caller's side knows it.
struct Control {
    uint32_t id;
    uint32_t type;
    uint32_t lineId;
    Kind kind;
    long rawMin;
    long rawMax;
    bool uniform;
    std::string name;
    std::vector<uint32_t> values; // one per playback channel, as last known
};

struct Line {
    bool present = false;
    uint32_t channels = 1;
    std::string name;
};

// What an open found.
struct Layout {
    std::string productName;
    Line speakers;
    Line synth;
    std::vector<Control> controls;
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

class AlsaMixerDevice;

// What the worker and the caller's side share; it outlives both, as a worker
// stuck in the server may outlive the device.
struct Link {
    std::mutex mutex;
    AlsaMixerDevice *front = nullptr; // null once the device is gone
    std::atomic<int> jobs{0};         // posted to the worker and not yet done

    // Runs `f` on the device's thread, unless the device is gone by then.
    template <typename F> void toFront(F f);
};

// An open the caller waits for, or gave up on.
struct OpenRequest {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    MMRESULT result = MMSYSERR_NOERROR;
    Layout layout;
};

// Owns the ALSA handle; every call of it runs on the worker's thread.
class MixerWorker : public QObject {
public:
    explicit MixerWorker(std::shared_ptr<Link> link) : m_link(std::move(link)) {}
    ~MixerWorker() override { close(); }

    MMRESULT open(const std::string &name, unsigned generation, Layout &layout)
    {
        ownAlsaMessages();
        close();
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return MMSYSERR_NOMEM;
        }
        if (snd_mixer_attach(m_mixer, name.c_str()) < 0) {
            close();
            return name == "default" ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        }
        if (snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(m_mixer) < 0) {
            close();
            return MMSYSERR_NODRIVER;
        }
        m_generation = generation;
        layout = {};
        layout.productName = cardName(name);
        findElements(layout);
        watch();
        return MMSYSERR_NOERROR;
    }

    void close()
    {
        ownAlsaMessages();
        for (QSocketNotifier *n : m_notifiers)
            delete n;
        m_notifiers.clear();
        m_elements.clear();
        if (m_mixer)
            snd_mixer_close(m_mixer);
        m_mixer = nullptr;
    }

    // The values of one control, one per channel (one for all when there is
    // one); an ALSA error code when the server refused.
    int write(uint32_t controlId, const std::vector<uint32_t> &values)
    {
        ownAlsaMessages();
        const Element *e = find(controlId);
        if (!e)
            return -ENODEV;
        if (values.size() == 1)
            return e->kind == Kind::Volume ? snd_mixer_selem_set_playback_volume_all(e->elem, e->rawMin + long(values[0]))
                                           : snd_mixer_selem_set_playback_switch_all(e->elem, values[0] ? 0 : 1);
        const auto list = playbackChannels(e->elem);
        int err = 0;
        for (size_t i = 0; i < values.size() && i < list.size() && err >= 0; ++i)
            err = e->kind == Kind::Volume ? snd_mixer_selem_set_playback_volume(e->elem, list[i], e->rawMin + long(values[i]))
                                          : snd_mixer_selem_set_playback_switch(e->elem, list[i], values[i] ? 0 : 1);
        return err;
    }

    // Runs `f` on the device's thread, unless the device is gone by then.
    template <typename F> void answer(F f) { m_link->toFront(std::move(f)); }

private:
    struct Element {
        uint32_t id;
        Kind kind;
        snd_mixer_elem_t *elem;
        long rawMin;
    };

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

    static Line lineOf(snd_mixer_elem_t *elem)
    {
        return {true, uint32_t(playbackChannels(elem).size()), snd_mixer_selem_get_name(elem)};
    }

    void addControls(Layout &layout, uint32_t lineId, snd_mixer_elem_t *elem, bool withMute, uint32_t volumeType,
                     uint32_t id)
    {
        long lo = 0, hi = 0;
        const std::string name = snd_mixer_selem_get_name(elem);
        const bool mono = snd_mixer_selem_is_playback_mono(elem);
        if (snd_mixer_selem_has_playback_volume(elem) && snd_mixer_selem_get_playback_volume_range(elem, &lo, &hi) == 0 &&
            hi > lo) {
            const bool uniform = mono || snd_mixer_selem_has_playback_volume_joined(elem);
            layout.controls.push_back({id, volumeType, lineId, Kind::Volume, lo, hi, uniform, name, {}});
            m_elements.push_back({id, Kind::Volume, elem, lo});
        }
        if (withMute && snd_mixer_selem_has_playback_switch(elem)) {
            const bool uniform = mono || snd_mixer_selem_has_playback_switch_joined(elem);
            layout.controls.push_back({id + 1, MIXERCONTROL_CONTROLTYPE_MUTE, lineId, Kind::Mute, 0, 1, uniform, name, {}});
            m_elements.push_back({id + 1, Kind::Mute, elem, 0});
        }
        snd_mixer_elem_set_callback(elem, &MixerWorker::elementEvent);
        snd_mixer_elem_set_callback_private(elem, this);
    }

    void findElements(Layout &layout)
    {
        if (snd_mixer_elem_t *master = element({"Master"}, false)) {
            layout.speakers = lineOf(master);
            addControls(layout, kSpeakersLine, master, true, MIXERCONTROL_CONTROLTYPE_VOLUME, 1);
            if (snd_mixer_elem_t *bass = element({"Bass", "Tone Control - Bass"}, true))
                addControls(layout, kSpeakersLine, bass, false, MIXERCONTROL_CONTROLTYPE_BASS, 3);
            if (snd_mixer_elem_t *treble = element({"Treble", "Tone Control - Treble"}, true))
                addControls(layout, kSpeakersLine, treble, false, MIXERCONTROL_CONTROLTYPE_TREBLE, 5);
            if (snd_mixer_elem_t *synth = element({"Synth", "MIDI"}, false)) {
                layout.synth = lineOf(synth);
                addControls(layout, kSynthLine, synth, true, MIXERCONTROL_CONTROLTYPE_VOLUME, 11);
            }
        }
        for (Control &c : layout.controls)
            c.values = values(*find(c.id));
    }

    const Element *find(uint32_t id) const
    {
        for (const Element &e : m_elements)
            if (e.id == id)
                return &e;
        return nullptr;
    }

    // What the element holds now, moved to start at 0 (a mute is its switch inverted).
    static std::vector<uint32_t> values(const Element &e)
    {
        std::vector<uint32_t> list;
        for (const auto ch : playbackChannels(e.elem)) {
            if (e.kind == Kind::Volume) {
                long raw = 0, lo = 0, hi = 0;
                snd_mixer_selem_get_playback_volume(e.elem, ch, &raw);
                snd_mixer_selem_get_playback_volume_range(e.elem, &lo, &hi);
                list.push_back(uint32_t(std::clamp(raw, lo, hi) - lo));
            } else {
                int on = 1;
                snd_mixer_selem_get_playback_switch(e.elem, ch, &on);
                list.push_back(on ? 0 : 1);
            }
        }
        return list;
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
            connect(notifier, &QSocketNotifier::activated, this, &MixerWorker::handleEvents);
            m_notifiers.push_back(notifier);
        }
    }

    static int elementEvent(snd_mixer_elem_t *elem, unsigned int mask)
    {
        auto *self = static_cast<MixerWorker *>(snd_mixer_elem_get_callback_private(elem));
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            self->m_lost = true;
            return 0;
        }
        if (mask & SND_CTL_EVENT_MASK_VALUE)
            for (const Element &e : self->m_elements)
                if (e.elem == elem)
                    self->m_changed.push_back(e.id);
        return 0;
    }

    void handleEvents();

    std::shared_ptr<Link> m_link;
    snd_mixer_t *m_mixer = nullptr;
    unsigned m_generation = 0;
    std::vector<Element> m_elements;
    std::vector<QSocketNotifier *> m_notifiers;
    std::vector<uint32_t> m_changed;
    bool m_lost = false;
};

class AlsaMixerDevice : public QObject, public MixerDevice {
public:
    AlsaMixerDevice() : m_link(std::make_shared<Link>()), m_thread(new QThread), m_worker(new MixerWorker(m_link))
    {
        m_link->front = this;
        m_thread->setObjectName("mixer");
        m_worker->moveToThread(m_thread);
        m_thread->start();
        m_stall.setSingleShot(true);
        m_stall.setInterval(kStallMs);
        connect(&m_stall, &QTimer::timeout, this, [this] {
            m_stuck = true;
            lost(m_generation);
        });
    }

    ~AlsaMixerDevice() override
    {
        close();
        {
            std::lock_guard lock(m_link->mutex);
            m_link->front = nullptr;
        }
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker] {
                worker->close();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        // A worker stuck in a server that hangs is left to the end of the process.
        if (m_thread->wait(kOpenWaitMs)) {
            delete m_worker;
            delete m_thread;
        }
    }

    MMRESULT open(int deviceId, bool midiOut, Callbacks callbacks) override
    {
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
        // Still waiting for the server since an earlier call: not again.
        if (m_stuck)
            return MMSYSERR_NOTENABLED;

        auto request = std::make_shared<OpenRequest>();
        post([request, name, generation = m_generation](MixerWorker &worker) {
            Layout layout;
            const MMRESULT result = worker.open(name, generation, layout);
            std::lock_guard lock(request->mutex);
            if (request->abandoned) {
                worker.close();
                return;
            }
            request->done = true;
            request->result = result;
            request->layout = std::move(layout);
            request->answered.notify_one();
        });
        std::unique_lock lock(request->mutex);
        if (!request->answered.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs), [&] { return request->done; })) {
            request->abandoned = true;
            m_stuck = true;
            return MMSYSERR_NOTENABLED;
        }
        if (request->result != MMSYSERR_NOERROR)
            return request->result;
        m_layout = std::move(request->layout);
        m_callbacks = std::move(callbacks);
        m_open = true;
        return MMSYSERR_NOERROR;
    }

    MMRESULT getDevCaps(MixerCaps &caps) override
    {
        if (!m_open)
            return MMSYSERR_INVALHANDLE;
        caps.productName = m_layout.productName.substr(0, kMaxProductName);
        caps.destinations = m_layout.speakers.present ? 1 : 0;
        return MMSYSERR_NOERROR;
    }

    MMRESULT getLineInfo(MixerLine &line, LineInfoBy by) override
    {
        if (!m_open)
            return MMSYSERR_INVALHANDLE;
        if (line.destination != 0 || !m_layout.speakers.present)
            return MIXERR_INVALLINE;
        const bool synth = by == LineInfoBy::Source;
        if (synth && (line.source != 0 || !m_layout.synth.present))
            return MIXERR_INVALLINE;
        const Line &l = synth ? m_layout.synth : m_layout.speakers;
        line.lineId = synth ? kSynthLine : kSpeakersLine;
        line.componentType = synth ? MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        line.channels = l.channels;
        line.connections = synth ? 0 : (m_layout.synth.present ? 1 : 0);
        line.controls = uint32_t(std::count_if(m_layout.controls.begin(), m_layout.controls.end(),
                                               [&](const Control &c) { return c.lineId == line.lineId; }));
        line.name = l.name;
        return MMSYSERR_NOERROR;
    }

    MMRESULT getLineControl(uint32_t lineId, uint32_t controlType, uint32_t, MixerControl &control) override
    {
        if (!m_open)
            return MMSYSERR_INVALHANDLE;
        if (!(lineId == kSpeakersLine && m_layout.speakers.present) && !(lineId == kSynthLine && m_layout.synth.present))
            return MIXERR_INVALLINE;
        for (const Control &c : m_layout.controls) {
            if (c.lineId != lineId || c.type != controlType)
                continue;
            control = {};
            control.controlId = c.id;
            control.controlType = c.type;
            control.maximum = uint32_t(c.rawMax - c.rawMin);
            control.name = c.name;
            if (c.uniform)
                control.flags = MIXERCONTROL_CONTROLF_UNIFORM;
            return MMSYSERR_NOERROR;
        }
        return MIXERR_INVALCONTROL;
    }

    MMRESULT getControlDetails(uint32_t controlId, uint32_t channels, uint32_t, std::span<uint32_t> values) override
    {
        Control *c = nullptr;
        if (const MMRESULT r = checkDetails(controlId, channels, values.size(), c); r != MMSYSERR_NOERROR)
            return r;
        for (uint32_t i = 0; i < channels; ++i)
            values[i] = c->values[std::min<size_t>(i, c->values.size() - 1)];
        return MMSYSERR_NOERROR;
    }

    MMRESULT setControlDetails(uint32_t controlId, uint32_t channels, uint32_t,
                               std::span<const uint32_t> values) override
    {
        Control *c = nullptr;
        if (const MMRESULT r = checkDetails(controlId, channels, values.size(), c); r != MMSYSERR_NOERROR)
            return r;
        const uint32_t top = c->kind == Kind::Volume ? uint32_t(c->rawMax - c->rawMin) : 1;
        if (std::any_of(values.begin(), values.begin() + channels, [&](uint32_t v) { return v > top; }))
            return MIXERR_INVALVALUE;
        // One value sets every channel; more set as many channels.
        std::vector<uint32_t> sent(values.begin(), values.begin() + std::min<size_t>(channels, c->values.size()));
        for (size_t i = 0; i < c->values.size(); ++i)
            if (sent.size() == 1 || i < sent.size())
                c->values[i] = sent[std::min(i, sent.size() - 1)];
        m_unsent[controlId] = std::move(sent);
        sendNext();
        return MMSYSERR_NOERROR;
    }

    void close() override
    {
        if (m_open)
            post([](MixerWorker &worker) { worker.close(); });
        m_open = false;
        m_layout = {};
        m_callbacks = {};
        m_unsent.clear();
        m_sending = 0;
        m_stall.stop();
        ++m_generation;
    }

    // Answers from the worker, on this device's thread.

    void changed(unsigned generation, uint32_t controlId, std::vector<uint32_t> values)
    {
        Control *c = m_open && generation == m_generation ? find(controlId) : nullptr;
        // A write of ours not yet done decides what the control holds.
        if (!c || m_sending == controlId || m_unsent.count(controlId) || values.empty())
            return;
        c->values = std::move(values);
        if (auto callback = m_callbacks.controlChange)
            callback(controlId);
    }

    void written(unsigned generation, int err)
    {
        if (!m_open || generation != m_generation)
            return;
        m_sending = 0;
        m_stall.stop();
        if (err < 0)
            lost(generation);
        else
            sendNext();
    }

    void lost(unsigned generation)
    {
        if (!m_open || generation != m_generation)
            return;
        const auto callback = m_callbacks.deviceLost;
        close();
        if (callback)
            callback();
    }

    void idle()
    {
        if (m_link->jobs == 0)
            m_stuck = false;
    }

private:
    template <typename Job> void post(Job job)
    {
        ++m_link->jobs;
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker, link = m_link, job = std::move(job)] {
                job(*worker);
                if (--link->jobs == 0)
                    link->toFront([](AlsaMixerDevice &device) { device.idle(); });
            },
            Qt::QueuedConnection);
    }

    // One write at a time: the ones that pile up meanwhile wait, the latest per control.
    void sendNext()
    {
        if (m_sending || m_unsent.empty())
            return;
        auto next = m_unsent.begin();
        m_sending = next->first;
        post([id = next->first, values = std::move(next->second), generation = m_generation](MixerWorker &worker) {
            const int err = worker.write(id, values);
            worker.answer([generation, err](AlsaMixerDevice &device) { device.written(generation, err); });
        });
        m_unsent.erase(next);
        m_stall.start();
    }

    // What a details call needs first: an open device, a known control and
    // room for the channels asked for.
    MMRESULT checkDetails(uint32_t controlId, uint32_t channels, size_t room, Control *&c)
    {
        if (!m_open)
            return MMSYSERR_INVALHANDLE;
        c = find(controlId);
        if (!c || c->values.empty())
            return MIXERR_INVALCONTROL;
        if (channels == 0 || channels > room)
            return MMSYSERR_INVALPARAM;
        return MMSYSERR_NOERROR;
    }

    Control *find(uint32_t id)
    {
        for (Control &c : m_layout.controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    std::shared_ptr<Link> m_link;
    QThread *m_thread;
    MixerWorker *m_worker;
    bool m_open = false;
    // The worker has kept a call of ours waiting for the server: until it is
    // done, opens say so at once instead of waiting behind it.
    bool m_stuck = false;
    unsigned m_generation = 0;
    Layout m_layout;
    Callbacks m_callbacks;
    std::map<uint32_t, std::vector<uint32_t>> m_unsent;
    uint32_t m_sending = 0; // the control whose write is with the worker (ids start at 1)
    QTimer m_stall;
};

template <typename F> void Link::toFront(F f)
{
    std::lock_guard lock(mutex);
    if (front)
        QMetaObject::invokeMethod(
            static_cast<QObject *>(front), [device = front, f = std::move(f)]() mutable { f(*device); }, Qt::QueuedConnection);
}

void MixerWorker::handleEvents()
{
    ownAlsaMessages();
    m_changed.clear();
    m_lost = false;
    const unsigned generation = m_generation;
    const int err = snd_mixer_handle_events(m_mixer);
    if (err < 0 || m_lost) {
        // A server that went away leaves the descriptor readable: stop listening.
        for (QSocketNotifier *n : m_notifiers)
            n->setEnabled(false);
        m_link->toFront([generation](AlsaMixerDevice &device) { device.lost(generation); });
        return;
    }
    for (uint32_t id : m_changed)
        if (const Element *e = find(id))
            m_link->toFront([generation, id, v = values(*e)](AlsaMixerDevice &device) mutable {
                device.changed(generation, id, std::move(v));
            });
}

} // namespace

std::unique_ptr<MixerDevice> createAlsaMixerDevice() { return std::make_unique<AlsaMixerDevice>(); }

} // namespace mixer
