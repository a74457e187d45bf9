#pragma once
// The sound card's mixer in the shape of the Windows mixer calls the mixer
// component was designed around: one open device, its destination lines and
// their source lines, controls found by type, values read and written per
// channel, result codes instead of exceptions, and a change callback.
// AlsaMixerDevice speaks ALSA's simple mixer; SimulatedMixerDevice serves tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace mixer {

using MMRESULT = uint32_t;

// Result codes, numbered as on Windows so the messages read the same.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
constexpr MMRESULT MIXERR_INVALVALUE = 1026;

constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;

constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_BASS = 0x50030002;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_TREBLE = 0x50030003;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;

constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 0x1;
constexpr uint32_t MIXERCONTROL_CONTROLF_MULTIPLE = 0x2;

// The product name holds at most this many characters.
constexpr size_t kMaxProductName = 31;

struct MixerCaps {
    std::string productName;
    uint32_t destinations = 0;
};

struct MixerLine {
    uint32_t destination = 0; // index, given
    uint32_t source = 0;      // index, given for source lines
    uint32_t componentType = 0;
    uint32_t lineId = 0;
    uint32_t channels = 0;
    uint32_t connections = 0; // source lines of a destination
    uint32_t controls = 0;
    std::string name;
};

struct MixerControl {
    uint32_t controlId = 0;
    uint32_t controlType = 0;
    uint32_t flags = 0;
    uint32_t multipleItems = 0;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    std::string name;

    bool operator==(const MixerControl &) const = default;
};

enum class LineInfoBy { Destination, Source };

class MixerDevice {
public:
    struct Callbacks {
        // A control changed its value (by us or by another program).
        std::function<void(uint32_t controlId)> controlChange;
        // The device stopped answering (its sound server went away, or did
        // not take a write in time) and is closed. The owner may open it again
        // later; nothing more is reported.
        std::function<void()> deviceLost;
    };

    virtual ~MixerDevice() = default;

    // mixerOpen of a mixer device (0 the system's default one) or, with
    // `midiOut`, of the mixer serving a MIDI output device (-1 the mapper).
    // Callbacks run on the thread that opened the device, from its event loop.
    // MMSYSERR_NOTENABLED: the device's server did not answer in time.
    virtual MMRESULT open(int deviceId, bool midiOut, Callbacks callbacks) = 0;
    // mixerGetDevCaps
    virtual MMRESULT getDevCaps(MixerCaps &caps) = 0;
    // mixerGetLineInfo: fills `line` from its destination (and source) index.
    virtual MMRESULT getLineInfo(MixerLine &line, LineInfoBy by) = 0;
    // mixerGetLineControls with ONEBYTYPE: the line's control of that type.
    virtual MMRESULT getLineControl(uint32_t lineId, uint32_t controlType, uint32_t controlCount,
                                    MixerControl &control) = 0;
    // mixerGetControlDetails: one value per channel into `values`. A device
    // may answer from the values it last knew (its own writes included).
    virtual MMRESULT getControlDetails(uint32_t controlId, uint32_t channels, uint32_t multipleItems,
                                       std::span<uint32_t> values) = 0;
    // mixerSetControlDetails: one value per channel from `values`. A device
    // may send it later; one that then fails is lost (deviceLost).
    virtual MMRESULT setControlDetails(uint32_t controlId, uint32_t channels, uint32_t multipleItems,
                                       std::span<const uint32_t> values) = 0;
    // mixerClose; closing a closed device does nothing.
    virtual void close() = 0;
};

// The platform's mixer: ALSA's simple mixer.
std::unique_ptr<MixerDevice> createAlsaMixerDevice();

} // namespace mixer
