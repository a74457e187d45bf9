#include "PulseStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace mpegdll {

namespace {

class Locked {
public:
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

PulseStream::~PulseStream()
{
    if (!m_loop)
        return;
    {
        Locked lk(m_loop);
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_started_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

bool PulseStream::open(const char *appName, long rate, int channels, const GiveUp &giveUp)
{
    m_frameBytes = static_cast<size_t>(channels) * 2;
    const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate), static_cast<uint8_t>(channels)};
    if (!pa_sample_spec_valid(&format))
        return false;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), appName);
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(m_loop) < 0)
        return false;
    Locked lk(m_loop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || giveUp())
            return false;
        waitLocked();
    }
    m_stream = pa_stream_new(m_context, "Playback", &format, nullptr);
    if (!m_stream)
        return false;
    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_stream_set_write_callback(m_stream, onWrite, this);
    pa_stream_set_started_callback(m_stream, onStarted, this);
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
    // The server's own buffering, as libpulse's simple API asks for it,
    // without its timing updates, each a round trip that wakes both threads.
    if (pa_stream_connect_playback(m_stream, nullptr, nullptr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        return false;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || giveUp())
            return false;
        waitLocked();
    }
    const pa_buffer_attr *attr = pa_stream_get_buffer_attr(m_stream);
    m_buffer = attr ? attr->tlength : 0;
    m_free = pa_stream_writable_size(m_stream);
    return true;
}

size_t PulseStream::room(size_t most, const GiveUp &giveUp)
{
    most -= most % m_frameBytes;
    Locked lk(m_loop);
    for (;;) {
        if (!goodLocked() || giveUp())
            return 0;
        size_t free = pa_stream_writable_size(m_stream);
        if (free == static_cast<size_t>(-1)) {
            m_failed = true;
            return 0;
        }
        free -= free % m_frameBytes;
        // While it plays, the half still queued bridges the wait for the
        // other half; a sink's steps smaller than that (PipeWire's) are
        // gathered into one write, a larger one is written whole.
        const size_t want = m_playing ? std::clamp(m_buffer / 2, m_frameBytes, std::max(most, m_frameBytes))
                                      : m_frameBytes;
        if (free >= want)
            return std::min(free, most);
        m_want = want;
        waitLocked();
        m_want = 0;
    }
}

bool PulseStream::write(const unsigned char *data, size_t bytes, const GiveUp &giveUp)
{
    Locked lk(m_loop);
    while (bytes > 0) {
        if (!goodLocked())
            return false;
        size_t free = pa_stream_writable_size(m_stream);
        if (free == static_cast<size_t>(-1)) {
            m_failed = true;
            return false;
        }
        free -= free % m_frameBytes;
        if (free == 0) {
            if (giveUp())
                return false;
            m_want = m_frameBytes;
            waitLocked();
            m_want = 0;
            continue;
        }
        const size_t n = std::min(free, bytes);
        // libpulse copies the samples.
        if (pa_stream_write(m_stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            m_failed = true;
            return false;
        }
        m_free = pa_stream_writable_size(m_stream);
        data += n;
        bytes -= n;
    }
    return true;
}

PulseStream::Unplayed PulseStream::unplayed() const
{
    Locked lk(m_loop);
    return m_unplayed;
}

bool PulseStream::drop(const GiveUp &giveUp)
{
    // The stream stays started: it has all its buffer's room now, and runs
    // dry (an underflow) only if nothing comes.
    Locked lk(m_loop);
    const bool ok = runOp(Op::Flush, giveUp);
    if (goodLocked())
        m_free = pa_stream_writable_size(m_stream);
    m_unplayed = {};
    return ok;
}

bool PulseStream::drain(const GiveUp &giveUp)
{
    Locked lk(m_loop);
    return runOp(Op::Drain, giveUp);
}

namespace {

struct OpResult {
    pa_threaded_mainloop *loop;
    bool done = false;
    bool ok = false;
};

void onOpDone(pa_stream *, int success, void *user)
{
    auto *r = static_cast<OpResult *>(user);
    r->done = true;
    r->ok = success != 0;
    pa_threaded_mainloop_signal(r->loop, 0);
}

} // namespace

bool PulseStream::runOp(Op op, const GiveUp &giveUp)
{
    if (!goodLocked())
        return false;
    OpResult result{m_loop};
    pa_operation *o = op == Op::Flush ? pa_stream_flush(m_stream, onOpDone, &result)
                                      : pa_stream_drain(m_stream, onOpDone, &result);
    if (!o)
        return false;
    while (!result.done && pa_operation_get_state(o) == PA_OPERATION_RUNNING) {
        if (!goodLocked() || giveUp())
            break;
        waitLocked();
    }
    // Its callback must not run once `result` is gone.
    if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
        pa_operation_cancel(o);
    pa_operation_unref(o);
    return result.done && result.ok;
}

bool PulseStream::failed() const
{
    if (!m_loop)
        return true;
    Locked lk(m_loop);
    return !goodLocked();
}

void PulseStream::wake()
{
    if (!m_loop)
        return;
    Locked lk(m_loop);
    pa_threaded_mainloop_signal(m_loop, 0);
}

bool PulseStream::goodLocked() const
{
    return !m_failed && m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY && m_stream
        && pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

void PulseStream::waitLocked() { pa_threaded_mainloop_wait(m_loop); }

void PulseStream::onContextState(pa_context *, void *self)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream *>(self)->m_loop, 0);
}

void PulseStream::onStreamState(pa_stream *, void *self)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream *>(self)->m_loop, 0);
}

void PulseStream::onWrite(pa_stream *, size_t bytes, void *self)
{
    // The server asks for more after each step of the sink: only the
    // request that makes the room waited for wakes the writer.
    auto *me = static_cast<PulseStream *>(self);
    // What the sink has just taken plays from now on, after the rest of
    // the buffer: what the writer had left there.
    if (me->m_playing && bytes > me->m_free && me->m_free < me->m_buffer)
        me->m_unplayed = {std::chrono::steady_clock::now(), me->m_buffer - me->m_free};
    me->m_free = bytes;
    if (me->m_want > 0 && bytes >= me->m_want)
        pa_threaded_mainloop_signal(me->m_loop, 0);
}

void PulseStream::onStarted(pa_stream *, void *self) { static_cast<PulseStream *>(self)->m_playing = true; }

void PulseStream::onUnderflow(pa_stream *, void *self)
{
    auto *me = static_cast<PulseStream *>(self);
    me->m_playing = false;
    me->m_unplayed = {};
    if (me->m_want > 0)
        pa_threaded_mainloop_signal(me->m_loop, 0);
}

} // namespace mpegdll
