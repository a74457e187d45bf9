#pragma once
// The outputs a stream is written to: the desktop's sound server through
// libout123, whose calls run on a thread of their own, and a WAV file.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace mpegdll {

using Clock = std::chrono::steady_clock;

class Sink {
public:
    virtual ~Sink() = default;
    // How much to write next, at most `most`: an output that takes what
    // comes gives `most` at once, the sound server's waits until its stream
    // has room for one write worth making and gives that room. false when
    // the output has failed or was interrupted; true with 0 when asked to
    // yield (ServerSink::yield()), so that a pause or a seek waits for no
    // server.
    virtual bool room(size_t most, size_t &bytes)
    {
        bytes = most;
        return true;
    }
    // false when the output has failed (server gone, disk full) or was
    // interrupted
    virtual bool write(const unsigned char *data, size_t bytes) = 0;
    // throws away what is queued but not yet heard
    virtual void drop() = 0;
    // waits until everything written has been played
    virtual bool drain() = 0;
    // a live output plays in real time; a file takes data as fast as it comes
    virtual bool live() const = 0;
    // Bytes taken so far, for an output that cannot take them back (not
    // live), where a pause resumes after them.
    virtual uint64_t taken() const { return 0; }
    // One fresh connection in place of one that failed; false when none
    // is to be had.
    virtual bool reopen() { return false; }

    // What the last write() showed of the server: at `at` it held at least
    // `bytes` still to be played, besides what was written after. The
    // sound server's stream says what it holds after each write; on ALSA,
    // a piece that had to wait for room went in once the stream was about
    // full again. None (bytes 0) when it showed nothing (on ALSA: no piece
    // waited, or the stream was not yet full once).
    struct Held {
        Clock::time_point at;
        size_t bytes = 0;
    };
    virtual Held held() const { return {}; }
};

// How long a sound server may take to answer before it counts as gone: an
// open normally takes a few milliseconds, a wait for room one step of the
// sink (about 100 ms).
constexpr auto kOpenTimeout = std::chrono::milliseconds(1000);
constexpr auto kStallTimeout = std::chrono::milliseconds(2500);
// How long taking up a kept output may wait for the stream before to let go
// of it: a stopped stream returns at once (on ALSA after the piece being
// written), so only a stalled server takes longer.
constexpr auto kUnparkTimeout = std::chrono::milliseconds(250);
// libout123's ALSA output, which cannot be woken in a write, is written in
// pieces of at most this (52 ms of 44.1 kHz stereo), so that a stop, pause
// or seek waits for no more than one.
constexpr size_t kWritePiece = 9216;

// Outputs let go of and still closing, each on its own thread: until they
// have closed, a new stream waits (the old one would be heard over it), but
// for each only until its deadline: one stuck in a stalled server holds up
// no other output. Never freed, since a stalled output may finish after the
// library's statics are gone.
struct Retired {
    std::mutex mu;
    std::condition_variable cv;
    // the deadline of each output still closing
    std::list<Clock::time_point> closing;

    // Returns once each output has closed or passed its deadline, or at
    // `until`; false, at once, when stopped() holds.
    bool waitClosed(Clock::time_point until, bool (*stopped)());
};
Retired &retired();

// A thread left behind runs this library's code: it must stay mapped even
// when the host unloads it.
void pinLibrary();

// The desktop's sound server: a PulseAudio stream of our own (PulseStream,
// PipeWire's server too), or libout123's ALSA output when no server
// answers. A call to the server may wait for as long as the server does,
// and a stopped server never answers. So the output lives on a thread of
// its own, which also decodes while a stream plays (play()): decoding and
// writing on one thread cost less than handing each block over. Whoever
// started the stream watches that thread's calls to the server with a
// deadline and can interrupt them; an output let go of finishes, drops what
// is queued and closes on that thread whenever the server answers.
//
// Each output is a connection of its own to the server, so one is kept from
// a track to the next rather than closed: a stopped one too, with what it
// holds dropped. PulseAudio 16 with shared memory aborts when a client
// that goes away leaves blocks behind that are still on their way to a
// recording client (a level meter on the monitor), which a new connection
// per skip made likely.
class ServerSink final {
public:
    ServerSink();
    ~ServerSink();
    // false when the server refuses or does not answer by `deadline`, and
    // at once when stopped() holds: a stop elsewhere, which then calls
    // interrupt() to wake it.
    bool open(long rate, int channels, Clock::time_point deadline, bool (*stopped)());
    bool matches(long rate, int channels) const;
    // Kept open for the next stream; one not taken up by the time what was
    // written has played (`dryAt`) closes itself, which lets that play out.
    void park(Clock::time_point dryAt);
    // Stopped: what is queued is dropped, on the output's own thread, and
    // it is kept open for a while for the next stream.
    void parkStopped();
    // Takes it up for a new stream once the call under way and the drop are
    // done; false when that takes past `deadline`, or when it has closed or
    // failed meanwhile, and at once when stopped() holds, as for open().
    bool unpark(Clock::time_point deadline, bool (*stopped)());
    // Whether unpark() would now wait only for what a stop cut short, on a
    // server that made room less than kUnparkTimeout ago: the drop of what
    // the stream holds (or on ALSA the piece being written), which the
    // server finishes with its next cycle (up to about 100 ms). A Play need
    // not wait for that; the playback thread takes the output up. A server
    // silent for longer may have stalled.
    bool finishingWrite() const;
    // Runs `work` on the output's own thread, with a Sink there that writes
    // to the server directly. true once work has returned; false at once
    // when interrupted, and when one of its calls to the server has taken
    // longer than kStallTimeout: the output has stalled and is let go.
    // work may then still be running, so it must own what it uses.
    bool play(std::function<void(Sink &)> work);
    // From any thread: a call to the server under way in play() returns
    // false at once (on ALSA after the piece being written), and so does
    // play(); open() and unpark() look at their stopped() again.
    void interrupt();
    // From any thread: a wait for room under way in play() returns at once,
    // with none (Sink::room()), for the work to look at what it was asked.
    void yield();

private:
    enum class Job { None, Open, Play };
    struct Shared;
    class Here;

    static void run(std::shared_ptr<Shared> s);

    std::shared_ptr<Shared> m_s;
};

// 16-bit PCM WAV; the sizes in the header are filled in when it closes.
class WavSink final : public Sink {
public:
    ~WavSink() override;
    bool open(const std::string &name, long rate, int channels);
    bool write(const unsigned char *data, size_t bytes) override;
    void drop() override {}
    bool drain() override { return finish(); }
    bool live() const override { return false; }
    uint64_t taken() const override { return m_dataBytes; }

private:
    bool writeHeader(uint64_t dataBytes);
    bool finish();

    std::FILE *m_file = nullptr;
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    uint64_t m_dataBytes = 0;
    bool m_finished = false;
};

} // namespace mpegdll
