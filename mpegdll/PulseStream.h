#pragma once
// One playback stream on a PulseAudio server (or PipeWire's), on libpulse's
// threaded mainloop. Written to once per request of the server: the sink
// renders in steps (about 100 ms on an idle one), and each write wakes
// libpulse's thread once more, so the writer waits for a step's worth of
// room and decodes just that much (room()), rather than writing pieces of a
// fixed size. No timing updates are asked for: the position comes from the
// library's own clock. Every wait for the server can be given up from
// another thread (wake()), which a pause, a seek or a stop does.
#include <chrono>
#include <cstddef>
#include <functional>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace mpegdll {

class PulseStream {
public:
    // Asked again whenever a wait wakes: true gives the wait up.
    using GiveUp = std::function<bool()>;

    PulseStream() = default;
    // Never waits for the server: what it still holds is dropped.
    ~PulseStream();
    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    // Connects (never starting a server) and creates the stream: 16-bit
    // samples, the server's own buffering. false when no server answers or
    // it refuses, or when given up.
    bool open(const char *appName, long rate, int channels, const GiveUp &giveUp);
    // Waits until the stream has room for a write worth making and returns
    // it, in whole frames and at most `most`: before the stream plays, any
    // room (it starts once it has its prebuffer); while it plays, half its
    // buffer or `most`, so that one write follows each step of the sink.
    // 0 when given up or failed (failed() tells).
    size_t room(size_t most, const GiveUp &giveUp);
    // Writes all of it, waiting for room if it has to; false when it failed
    // or was given up.
    bool write(const unsigned char *data, size_t bytes, const GiveUp &giveUp);
    // What the server's last request showed: at `at` it had `bytes` of the
    // stream still to play, what its buffer held and what its sink had just
    // taken from it. None (bytes 0) before the stream plays, after a drop and
    // after an underflow.
    struct Unplayed {
        std::chrono::steady_clock::time_point at;
        size_t bytes = 0;
    };
    Unplayed unplayed() const;
    // Throws away what the server holds of the stream; returns once the
    // server has done so, which shows it still answers.
    bool drop(const GiveUp &giveUp);
    // Returns once what was written has played.
    bool drain(const GiveUp &giveUp);
    bool failed() const;
    // From any thread: a wait under way asks its GiveUp again.
    void wake();

private:
    enum class Op { Flush, Drain };
    bool runOp(Op op, const GiveUp &giveUp);
    bool goodLocked() const;
    void waitLocked();

    static void onContextState(pa_context *c, void *self);
    static void onStreamState(pa_stream *s, void *self);
    static void onWrite(pa_stream *s, size_t bytes, void *self);
    static void onStarted(pa_stream *s, void *self);
    static void onUnderflow(pa_stream *s, void *self);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    size_t m_frameBytes = 4;
    size_t m_buffer = 0;
    // The rest are under the mainloop's lock.
    // whether the server plays the stream, or waits for its prebuffer
    bool m_playing = false;
    // the room a waiting room() or write() needs to be woken for; 0: none waits
    size_t m_want = 0;
    bool m_failed = false;
    // the room as last seen, and what the last request that made more showed
    size_t m_free = 0;
    Unplayed m_unplayed;
};

} // namespace mpegdll
