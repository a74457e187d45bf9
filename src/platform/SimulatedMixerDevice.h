#pragma once
// A mixer held in memory: tests lay out its lines, controls and values, choose
// the result code of every call, fire change notifications and a lost device,
// and read back what was written.

#include "platform/MixerDevice.h"

#include <map>
#include <memory>
#include <vector>

namespace mixer {

class SimulatedMixerDevice : public MixerDevice {
public:
    struct Control {
        MixerControl control;
        std::vector<uint32_t> values; // one per channel
    };
    struct Line {
        MixerLine line;
        std::vector<Control> controls;
        std::vector<Line> sources; // for destinations
    };
    enum class Call { Open, GetDevCaps, GetLineInfo, GetLineControls, GetControlDetails, SetControlDetails };
    struct Write {
        uint32_t controlId;
        uint32_t channels;
        std::vector<uint32_t> values; // the first `channels` values sent

        bool operator==(const Write &) const = default;
    };

    // The layout; edit before open or between calls.
    MixerCaps caps;
    std::vector<Line> destinations;
    // A result other than 0 makes the call fail with it.
    std::map<Call, MMRESULT> results;
    // Runs inside close(), before the callbacks are dropped.
    std::function<void()> onClose;

    // What happened.
    bool isOpen = false;
    int openedId = 0;
    bool openedMidiOut = false;
    int opens = 0;
    int closes = 0;
    int reads = 0;
    std::vector<Write> writes;

    // A stereo card: speakers (volume 0..65535 id 1, mute id 2) and, when
    // asked, a synthesizer source feeding them (volume id 11, mute id 12).
    static std::unique_ptr<SimulatedMixerDevice> card(const std::string &name, bool withSynth);
    // A speakers destination (line id 0) with `channels` channels; the master
    // volume runs 0..`maximum`.
    static Line speakers(uint32_t channels, uint32_t maximum);
    static Line synthesizer(uint32_t channels, uint32_t maximum);
    static Control control(uint32_t id, uint32_t type, uint32_t minimum, uint32_t maximum,
                           std::vector<uint32_t> values, uint32_t flags = 0);

    // The stored values of a control, or null.
    Control *find(uint32_t controlId);
    // Sets a control's values as another program would, and notifies.
    void change(uint32_t controlId, std::vector<uint32_t> values);
    void fireChange(uint32_t controlId);
    void fireLost();

    MMRESULT open(int deviceId, bool midiOut, Callbacks callbacks) override;
    MMRESULT getDevCaps(MixerCaps &caps) override;
    MMRESULT getLineInfo(MixerLine &line, LineInfoBy by) override;
    MMRESULT getLineControl(uint32_t lineId, uint32_t controlType, uint32_t controlCount,
                            MixerControl &control) override;
    MMRESULT getControlDetails(uint32_t controlId, uint32_t channels, uint32_t multipleItems,
                               std::span<uint32_t> values) override;
    MMRESULT setControlDetails(uint32_t controlId, uint32_t channels, uint32_t multipleItems,
                               std::span<const uint32_t> values) override;
    void close() override;

private:
    MMRESULT result(Call call) const;
    Line *findLine(uint32_t lineId);

    Callbacks m_callbacks;
};

} // namespace mixer
