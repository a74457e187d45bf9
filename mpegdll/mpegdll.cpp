// The decoding library: one stream, one playback thread.
//
// Locking: every entry that changes state holds g.api for its whole run, so
// those never interleave. The getters read atomics and take no lock, so a
// stream callback may call them and a host polling every millisecond pays
// little; the position being heard has a small lock of its own. The
// playback thread and the entries share the decoder under g.m; the thread
// holds it only while it decodes a block, never while the output blocks,
// so Stop, Pause and Seek are answered within one block; a stop also makes
// the reader give up, so a long stretch of junk cannot hold it. The
// output's own calls run on a thread of their own (Out123Sink): a sound
// server that stops answering holds up neither the entries nor the
// playback thread, and is then treated as gone.
// LastError is per thread, like errno: a getter called from a callback on
// the playback thread cannot overwrite the code of the host's last call.
#include "mpegdll.h"

#include <mpg123.h>
#include <out123.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Samples per channel decoded per block: about 100 ms at 44.1 kHz, small
// enough for prompt Stop and Pause, large enough to keep wake-ups rare.
constexpr size_t kBlockFrames = 4608;
// How far libmpg123 searches for the next frame after damage.
constexpr long kResyncLimit = 64 * 1024;

// ---------------------------------------------------------------- outputs

class Sink {
public:
    virtual ~Sink() = default;
    // false when the output has failed (server gone or stalled, disk full)
    // or interrupt() was called
    virtual bool write(const unsigned char *data, size_t bytes) = 0;
    // throws away what is queued but not yet heard
    virtual void drop() = 0;
    // waits until everything written has been played
    virtual bool drain() = 0;
    // a live output plays in real time; a file takes data as fast as it comes
    virtual bool live() const = 0;
    // From any thread: a write under way returns false at once.
    virtual void interrupt() {}
    // Closing drops what is queued instead of letting it play out.
    virtual void dropWhenClosed() {}
};

// How long a sound server may take to answer before it counts as gone: a
// write normally blocks for one block's time (about 100 ms), an open for a
// few milliseconds.
constexpr auto kOpenTimeout = std::chrono::milliseconds(1000);
constexpr auto kStallTimeout = std::chrono::milliseconds(2500);
// How long the output of a track that played to its end stays open for the
// next one once what was written has played: a next track asked for only
// kEndLead before comes in meanwhile. Not longer, since a server may keep
// back the end of a stream that runs dry until it closes (PipeWire keeps
// what is short of one period), and that end would then be heard late.
constexpr auto kParkedFor = std::chrono::milliseconds(10);

// Outputs let go of while a call of theirs was still under way: until they
// have finished, a new stream must not start (the old one would be heard
// over it), and those that overran a deadline mean the server is stalled.
// Never freed, since a stalled output may finish after the library's
// statics are gone.
struct Retired {
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;
    int stalled = 0;
};
Retired &retired()
{
    static Retired *r = new Retired;
    return *r;
}

// A thread left behind runs this library's code: it must stay mapped even
// when the host unloads it.
void pinLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (::dladdr(reinterpret_cast<void *>(&pinLibrary), &info) && info.dli_fname)
            ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
    });
}

// libout123 blocks in its calls for as long as the sound server does, and a
// stopped server holds them forever. So its handle lives on a thread of its
// own; each call waits with a deadline and can be interrupted, and an output
// let go of finishes, drops what is queued and closes on that thread
// whenever the server answers.
class Out123Sink final : public Sink {
public:
    Out123Sink() : m_s(std::make_shared<Shared>())
    {
        std::thread(run, m_s).detach();
    }
    ~Out123Sink() override
    {
        // Counted until its thread has closed the device, which may wait
        // for a call still under way.
        pinLibrary();
        {
            std::lock_guard rl(retired().mu);
            std::lock_guard lk(m_s->mu);
            m_s->quit = true;
            m_s->dropOnQuit = m_dropOnQuit;
            m_s->stalled = m_s->overran;
            ++retired().pending;
            retired().stalled += m_s->stalled ? 1 : 0;
        }
        m_s->cv.notify_all();
    }
    // false when the server refuses or does not answer in time
    bool open(long rate, int channels)
    {
        {
            std::lock_guard lk(retired().mu);
            if (retired().stalled > 0)
                return false;
        }
        m_s->rate = rate;
        m_s->channels = channels;
        return call(Job::Open, kOpenTimeout);
    }
    bool matches(long rate, int channels) const { return m_s->rate == rate && m_s->channels == channels; }
    // Kept open for the next stream; one not taken up by the time what was
    // written has played (`dryAt`) closes itself, which lets that play out.
    void park(Clock::time_point dryAt)
    {
        {
            std::lock_guard lk(m_s->mu);
            m_s->parked = true;
            m_s->dryAt = dryAt;
        }
        m_s->cv.notify_all();
    }
    // false when it has closed meanwhile
    bool unpark()
    {
        std::lock_guard lk(m_s->mu);
        m_s->parked = false;
        return m_s->ao != nullptr && m_s->ok;
    }
    bool write(const unsigned char *data, size_t bytes) override
    {
        return call(Job::Write, kStallTimeout, data, bytes);
    }
    void drop() override { call(Job::Drop, kStallTimeout); }
    bool drain() override { return call(Job::Drain, kStallTimeout); }
    bool live() const override { return true; }
    void interrupt() override
    {
        {
            std::lock_guard lk(m_s->mu);
            m_s->interrupted = true;
        }
        m_s->cv.notify_all();
    }
    void dropWhenClosed() override { m_dropOnQuit = true; }

private:
    enum class Job { None, Open, Write, Drop, Drain };
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        Job job = Job::None;
        bool ok = false;
        bool interrupted = false;
        bool overran = false;
        bool quit = false;
        bool dropOnQuit = false;
        bool stalled = false;
        bool parked = false;
        Clock::time_point dryAt;
        long rate = 0;
        int channels = 0;
        std::vector<unsigned char> data;
        out123_handle *ao = nullptr;
    };

    // The data are copied: the output's thread may still need them when
    // this call has given up.
    bool call(Job job, std::chrono::milliseconds timeout, const unsigned char *data = nullptr, size_t bytes = 0)
    {
        const auto deadline = Clock::now() + timeout;
        std::unique_lock lk(m_s->mu);
        const auto idle = [this] { return m_s->job == Job::None || m_s->interrupted; };
        if (!m_s->cv.wait_until(lk, deadline, idle) || m_s->interrupted || m_s->overran)
            return false;
        if (data)
            m_s->data.assign(data, data + bytes);
        m_s->job = job;
        m_s->cv.notify_all();
        if (!m_s->cv.wait_until(lk, deadline, idle)) {
            m_s->overran = true;
            return false;
        }
        return !m_s->interrupted && m_s->ok;
    }

    static bool perform(Shared &s, Job job)
    {
        switch (job) {
        case Job::Open:
            s.ao = out123_new();
            if (!s.ao)
                return false;
            out123_param_int(s.ao, OUT123_ADD_FLAGS, OUT123_QUIET);
            out123_param_float(s.ao, OUT123_DEVICEBUFFER, 0.2);
            out123_param_string(s.ao, OUT123_NAME, "Jubilo");
            // An explicit list: libout123's default ends on a driver that
            // accepts everything and plays nothing when no sound server runs.
            if (out123_open(s.ao, "pulse,alsa", nullptr) != OUT123_OK)
                return false;
            return out123_start(s.ao, s.rate, s.channels, MPG123_ENC_SIGNED_16) == OUT123_OK;
        case Job::Write: {
            if (!s.ao)
                return false;
            const size_t done = out123_play(s.ao, s.data.data(), s.data.size());
            return done == s.data.size() && out123_errcode(s.ao) == OUT123_OK;
        }
        case Job::Drop:
            if (s.ao)
                out123_drop(s.ao);
            return true;
        case Job::Drain:
            if (!s.ao)
                return false;
            out123_drain(s.ao);
            return out123_errcode(s.ao) == OUT123_OK;
        case Job::None:
            break;
        }
        return true;
    }

    static void run(std::shared_ptr<Shared> s)
    {
        std::unique_lock lk(s->mu);
        for (;;) {
            const auto pending = [&] { return s->job != Job::None || s->quit; };
            if (s->parked && s->ao && !pending()) {
                if (!s->cv.wait_until(lk, s->dryAt + kParkedFor, [&] { return pending() || !s->parked; })) {
                    // What is queued plays out as the device closes.
                    out123_handle *ao = s->ao;
                    s->ao = nullptr;
                    lk.unlock();
                    out123_del(ao);
                    lk.lock();
                }
                continue;
            }
            // Woken by park() too, so that a parked output closes in time.
            s->cv.wait(lk, [&] { return pending() || (s->parked && s->ao); });
            if (!pending())
                continue;
            if (s->job == Job::None)
                break;
            const Job job = s->job;
            lk.unlock();
            const bool ok = perform(*s, job);
            lk.lock();
            s->ok = ok;
            s->job = Job::None;
            s->cv.notify_all();
        }
        const bool drop = s->dropOnQuit;
        const bool wasStalled = s->stalled;
        lk.unlock();
        if (s->ao) {
            if (drop)
                out123_drop(s->ao);
            out123_del(s->ao);
        }
        {
            std::lock_guard rl(retired().mu);
            --retired().pending;
            retired().stalled -= wasStalled ? 1 : 0;
        }
        retired().cv.notify_all();
    }

    std::shared_ptr<Shared> m_s;
    bool m_dropOnQuit = false;
};

// 16-bit PCM WAV; the sizes in the header are filled in when it closes.
class WavSink final : public Sink {
public:
    ~WavSink() override
    {
        if (m_file) {
            finish();
            std::fclose(m_file);
        }
    }
    bool open(const std::string &name, long rate, int channels)
    {
        if (name.empty())
            return false;
        m_file = std::fopen(name.c_str(), "wbe");
        if (!m_file)
            return false;
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
        m_rate = static_cast<uint32_t>(rate);
        m_channels = static_cast<uint16_t>(channels);
        return writeHeader(0) && std::fflush(m_file) == 0;
    }
    bool write(const unsigned char *data, size_t bytes) override
    {
        if (std::fwrite(data, 1, bytes, m_file) != bytes)
            return false;
        m_dataBytes += bytes;
        return true;
    }
    void drop() override {}
    bool drain() override { return finish(); }
    bool live() const override { return false; }

private:
    static void put16(unsigned char *p, uint16_t v)
    {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
    static void put32(unsigned char *p, uint32_t v)
    {
        put16(p, static_cast<uint16_t>(v));
        put16(p + 2, static_cast<uint16_t>(v >> 16));
    }
    bool writeHeader(uint64_t dataBytes)
    {
        const uint32_t data = dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
        unsigned char h[44];
        std::memcpy(h, "RIFF", 4);
        put32(h + 4, 36 + data);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(h + 16, 16);
        put16(h + 20, 1);
        put16(h + 22, m_channels);
        put32(h + 24, m_rate);
        put32(h + 28, m_rate * m_channels * 2u);
        put16(h + 32, static_cast<uint16_t>(m_channels * 2u));
        put16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(h + 40, data);
        return std::fwrite(h, 1, sizeof h, m_file) == sizeof h;
    }
    bool finish()
    {
        if (m_finished)
            return true;
        m_finished = true;
        if (std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0)
            return false;
        bool ok = writeHeader(m_dataBytes);
        return std::fflush(m_file) == 0 && ok;
    }

    std::FILE *m_file = nullptr;
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    uint64_t m_dataBytes = 0;
    bool m_finished = false;
};

// ---------------------------------------------------------------- input

// What libmpg123's replaceable reader reads from: a file descriptor or the
// host's callbacks.
struct Input {
    bool stream = false;
    int fd = -1;
    bool nonseekable = false;
    void *user = nullptr;
    void *context = nullptr;
    TOpenStreamCallback openCb = nullptr;
    TCloseStreamCallback closeCb = nullptr;
    TRestartStreamCallback restartCb = nullptr;
    TReadStreamCallback readCb = nullptr;
    TSeekStreamCallback seekCb = nullptr;
    TGetStreamSizeCallback sizeCb = nullptr;
};

bool readsGiveUp();

mpg123_ssize_t inputRead(void *handle, void *buffer, size_t bytes)
{
    auto *in = static_cast<Input *>(handle);
    if (readsGiveUp())
        return -1;
    if (!in->stream) {
        for (;;) {
            ssize_t n = ::read(in->fd, buffer, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
    }
    if (!in->readCb)
        return -1;
    int32_t got = 0;
    mpegdll_bool ok = 0;
    const int32_t want = static_cast<int32_t>(std::min<size_t>(bytes, INT32_MAX));
    in->readCb(in->user, in->context, buffer, want, &got, &ok);
    if (!ok || got < 0 || got > want)
        return -1;
    return got;
}

off_t inputSeek(void *handle, off_t offset, int whence)
{
    auto *in = static_cast<Input *>(handle);
    if (!in->stream)
        return ::lseek(in->fd, offset, whence);
    if (in->nonseekable || !in->seekCb || offset > INT32_MAX || offset < INT32_MIN)
        return -1;
    int32_t res = -1;
    in->seekCb(in->user, in->context, static_cast<int32_t>(offset), whence, &res);
    return res;
}

// ---------------------------------------------------------------- state

// What is being heard: samples handed to the output since `base`, limited
// for a live output by the time it has been playing.
struct Position {
    std::mutex mu;
    int64_t base = 0;
    int64_t written = 0;
    bool clockOn = false;
    Clock::time_point t0;
    bool live = false;
    long rate = 0;

    void reset(int64_t at, bool isLive, long sampleRate)
    {
        std::lock_guard lk(mu);
        rate = sampleRate;
        base = at;
        written = 0;
        clockOn = false;
        live = isLive;
    }
    // The clock starts as the first write is handed over: a write that
    // fills the output's buffer returns only once part of it has played.
    void start()
    {
        std::lock_guard lk(mu);
        if (!clockOn) {
            clockOn = true;
            t0 = Clock::now();
        }
    }
    void add(int64_t frames)
    {
        std::lock_guard lk(mu);
        if (!clockOn) {
            clockOn = true;
            t0 = Clock::now();
        }
        written += frames;
    }
    int64_t heard()
    {
        std::lock_guard lk(mu);
        return heardLocked();
    }
    int32_t heardMs()
    {
        std::lock_guard lk(mu);
        if (rate <= 0)
            return 0;
        return static_cast<int32_t>(std::min<int64_t>(heardLocked() * 1000 / rate, INT32_MAX));
    }
    bool isLive()
    {
        std::lock_guard lk(mu);
        return live;
    }
    // When a live output will have played the last sample written.
    Clock::time_point doneAt()
    {
        std::lock_guard lk(mu);
        if (!clockOn || rate <= 0)
            return Clock::now();
        return t0 + std::chrono::microseconds(written * 1000000 / rate);
    }

private:
    int64_t heardLocked() const
    {
        if (!live || !clockOn)
            return base + (live ? 0 : written);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        const int64_t played = elapsed * rate / 1000000;
        return base + std::min(written, played);
    }
};

struct Engine {
    std::mutex api;
    std::mutex m;
    std::condition_variable cv;

    mpg123_handle *mh = nullptr;
    Input input;
    bool opened = false;
    long rate = 0;
    int channels = 0;
    int64_t lengthFrames = 0;
    std::atomic<int> layer{0};
    std::atomic<int> bitrate{0};
    // copies for the getters, which take no lock
    std::atomic<int32_t> lengthMs{0};
    std::atomic<int32_t> frequency{0};

    int device = MPEGDLL_DEVICE_DEFAULT;
    std::string outFile;
    std::atomic<int> priority{0};
    std::atomic<pid_t> threadId{0};

    std::thread thread;
    std::unique_ptr<Sink> sink;
    // The live output of the last track that played to its end, kept open
    // for the next stream of the same format: no new server stream between
    // two tracks, so no hole.
    std::unique_ptr<Out123Sink> spare;
    bool sinkReused = false;
    // Set while a stop is under way: reads give up, so a stop never waits
    // for the decoder to get through a long stretch of junk.
    std::atomic<bool> stopping{false};
    std::atomic<int> mode{MPEGDLL_MODE_IDLE};
    unsigned char *ended = nullptr;
    // under m
    TEndCallback endCb = nullptr;
    void *endUser = nullptr;
    int32_t startMs = 0;
    int64_t endFrame = 0;
    // where a Seek on a stream not playing put the decoder, -1 for none
    int64_t seekedTo = -1;

    // requests to the playback thread, under m
    bool stopRequest = false;
    bool pauseRequest = false;
    int64_t seekRequest = -1;

    Position pos;
};

Engine g;
thread_local int32_t t_lastError = 0;

bool readsGiveUp() { return g.stopping.load(std::memory_order_relaxed); }

void setError(int32_t code) { t_lastError = code; }

void storeEnded(unsigned char *p, unsigned char v)
{
    if (p)
        std::atomic_ref<unsigned char>(*p).store(v, std::memory_order_release);
}

int niceFor(int priority)
{
    switch (priority) {
    case -15: return 19;
    case -2: return 10;
    case -1: return 5;
    case 1: return -5;
    case 2: return -10;
    case 15: return -20;
    default: return 0;
    }
}

void applyPriority(pid_t tid, int priority)
{
    // Raising priority needs privileges; without them the thread stays at
    // the normal level, which plays fine.
    if (tid > 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(priority));
}

int64_t msToFrames(int64_t ms) { return g.rate > 0 ? ms * g.rate / 1000 : 0; }
int32_t framesToMs(int64_t frames)
{
    if (g.rate <= 0 || frames <= 0)
        return 0;
    return static_cast<int32_t>(std::min<int64_t>(frames * 1000 / g.rate, INT32_MAX));
}

void updateFrameInfo()
{
    mpg123_frameinfo fi;
    if (mpg123_info(g.mh, &fi) == MPG123_OK) {
        g.bitrate.store(fi.bitrate * 1000, std::memory_order_relaxed);
        g.layer.store(fi.layer, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------- thread

// How long before a live output has played the last sample of a track the
// end is reported: the next stream, written to the same output, comes in
// before it runs dry.
constexpr auto kEndLead = std::chrono::milliseconds(8);
// A new server stream loses about its first 18 ms (seen on the null sink's
// monitor), so its first track ends that much earlier than the clock says.
constexpr auto kNewStreamLead = std::chrono::milliseconds(20);

// Waits until the outputs let go of earlier have closed, so that nothing of
// an old stream is heard once this one starts. false on a stop, or when
// they take so long that the server counts as stalled.
bool waitForRetired()
{
    std::unique_lock rl(retired().mu);
    const bool done = retired().cv.wait_for(rl, kStallTimeout, [] { return retired().pending == 0 || g.stopping.load(); });
    return done && !g.stopping.load();
}

void playbackThread()
{
    g.threadId.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    applyPriority(g.threadId.load(), g.priority.load());

    const size_t frameBytes = static_cast<size_t>(g.channels) * 2;
    std::vector<unsigned char> buffer(kBlockFrames * frameBytes);
    Sink *sink = g.sink.get();
    bool reused = g.sinkReused;
    bool reachedEnd = false;
    bool outputFailed = !waitForRetired();
    int badBlocks = 0;
    bool pauseHandled = false;
    // everything is written; a live output is still playing it
    bool tail = false;
    const auto request = [] { return g.stopRequest || g.pauseRequest || g.seekRequest >= 0; };
    const auto endLead = kEndLead + (reused ? std::chrono::milliseconds(0) : kNewStreamLead);

    std::unique_lock lk(g.m);
    while (!outputFailed) {
        if (g.stopRequest)
            break;
        if (g.seekRequest >= 0) {
            // The output may take its time: a stop must get through meanwhile.
            lk.unlock();
            sink->drop();
            lk.lock();
            if (g.stopRequest)
                break;
            const int64_t at = g.seekRequest;
            g.seekRequest = -1;
            mpg123_seek(g.mh, at, SEEK_SET);
            g.pos.reset(at, sink->live(), g.rate);
            pauseHandled = false;
            tail = false;
        }
        if (g.pauseRequest) {
            if (!pauseHandled) {
                // What is queued would play on after the pause; drop it and
                // go back to the sample being heard, so resuming loses nothing.
                const int64_t at = g.pos.heard();
                lk.unlock();
                sink->drop();
                lk.lock();
                if (sink->live())
                    mpg123_seek(g.mh, at, SEEK_SET);
                g.pos.reset(at, sink->live(), g.rate);
                pauseHandled = true;
                tail = false;
            }
            g.cv.wait(lk, [] { return !g.pauseRequest || g.stopRequest || g.seekRequest >= 0; });
            continue;
        }
        pauseHandled = false;
        if (tail) {
            if (sink->live() && g.cv.wait_until(lk, g.pos.doneAt() - endLead, request))
                continue;
            reachedEnd = true;
            break;
        }

        size_t done = 0;
        const int err = mpg123_read(g.mh, buffer.data(), buffer.size(), &done);
        const int64_t before = mpg123_tell(g.mh) - static_cast<int64_t>(done / frameBytes);
        if (done > 0)
            updateFrameInfo();
        bool last = false;
        if (err == MPG123_DONE) {
            last = true;
        } else if (err != MPG123_OK && err != MPG123_NEW_FORMAT) {
            // Damage that libmpg123 could not skip by itself: give it a few
            // chances to resync before the track counts as finished.
            if (done == 0 && ++badBlocks > 16)
                last = true;
        } else if (done > 0) {
            badBlocks = 0;
        }
        if (g.endFrame > 0 && before + static_cast<int64_t>(done / frameBytes) >= g.endFrame) {
            done = before < g.endFrame ? static_cast<size_t>(g.endFrame - before) * frameBytes : 0;
            last = true;
        }
        if (done > 0 && !g.stopRequest) {
            if (g.seekRequest < 0 && !g.pauseRequest)
                g.pos.start();
            lk.unlock();
            bool ok = sink->write(buffer.data(), done);
            if (!ok && reused && !g.stopping.load()) {
                // The output kept from the last track may have lost its
                // server meanwhile: one fresh try.
                auto fresh = std::make_unique<Out123Sink>();
                if (fresh->open(g.rate, g.channels)) {
                    lk.lock();
                    g.sink = std::move(fresh);
                    sink = g.sink.get();
                    lk.unlock();
                    ok = sink->write(buffer.data(), done);
                }
            }
            reused = false;
            lk.lock();
            if (!ok) {
                outputFailed = true;
                break;
            }
            // A seek or pause that came in while writing supersedes this block.
            if (g.seekRequest < 0 && !g.pauseRequest)
                g.pos.add(static_cast<int64_t>(done / frameBytes));
        }
        if (last)
            tail = true;
    }

    if (reachedEnd && !sink->live()) {
        lk.unlock();
        if (!sink->drain())
            outputFailed = true;
        lk.lock();
    }
    if (g.stopRequest) {
        reachedEnd = false;
        outputFailed = false;
        sink->dropWhenClosed();
    }
    if (reachedEnd && !outputFailed && sink->live()) {
        // Only a live sink is an Out123Sink.
        g.spare.reset(static_cast<Out123Sink *>(g.sink.release()));
        g.spare->park(g.pos.doneAt());
    }
    // Releasing the output here lets the sound server forget the stream and
    // a WAV file be complete before the end is signalled. It never blocks:
    // the output closes on its own thread.
    g.sink.reset();
    g.threadId.store(0);
    if ((reachedEnd || outputFailed) && !g.stopRequest) {
        g.mode.store(MPEGDLL_MODE_IDLE);
        storeEnded(g.ended, 1);
        if (g.endCb)
            g.endCb(g.endUser);
    }
}

// Ends the playback thread, if any; leaves the mode to the caller. Never
// waits for the output: a write under way is interrupted and the output
// left to close on its own thread.
void joinThread()
{
    g.stopping.store(true);
    {
        std::lock_guard lk(g.m);
        g.stopRequest = true;
        g.pauseRequest = false;
        if (g.sink)
            g.sink->interrupt();
    }
    g.cv.notify_all();
    {
        std::lock_guard rl(retired().mu);
    }
    retired().cv.notify_all();
    if (g.thread.joinable())
        g.thread.join();
    g.stopping.store(false);
    std::lock_guard lk(g.m);
    g.stopRequest = false;
    g.seekRequest = -1;
    g.sink.reset();
}

void closeLocked()
{
    joinThread();
    if (g.opened) {
        mpg123_close(g.mh);
        if (g.input.stream) {
            if (g.input.closeCb)
                g.input.closeCb(g.input.user, g.input.context);
        } else if (g.input.fd >= 0) {
            ::close(g.input.fd);
        }
    }
    g.input = Input();
    g.opened = false;
    g.rate = 0;
    g.channels = 0;
    g.lengthFrames = 0;
    g.lengthMs.store(0);
    g.frequency.store(0);
    g.seekedTo = -1;
    g.layer.store(0);
    g.bitrate.store(0);
    g.mode.store(MPEGDLL_MODE_IDLE);
    g.pos.reset(0, false, g.rate);
}

// Opens the decoder on g.input and sets g.rate and g.channels. Every opening
// starts from the full set of formats: one narrowed to the last stream's
// rate makes libmpg123 spin on a non-seekable stream opened again.
bool openDecoder()
{
    // The decoder gives 16-bit samples at the stream's own rate and channels.
    mpg123_format_none(g.mh);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(g.mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_handle(g.mh, &g.input) != MPG123_OK)
        return false;
    if (g.input.stream && g.input.sizeCb) {
        int32_t size = -1;
        g.input.sizeCb(g.input.user, g.input.context, &size);
        if (size > 0)
            mpg123_set_filesize(g.mh, size);
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(g.mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1
        || channels > 2) {
        mpg123_close(g.mh);
        return false;
    }
    // Frames of another rate or channel count later in the file are
    // converted to this format instead of changing the output mid-track.
    mpg123_format_none(g.mh);
    mpg123_format(g.mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    g.rate = rate;
    g.channels = channels;
    return true;
}

// Opens the output, puts the decoder at startMs (or where a Seek before
// the start put it) and starts the thread.
int32_t startLocked(int32_t startMs, int32_t endMs, bool fromStart)
{
    joinThread();
    std::unique_ptr<Sink> sink;
    std::unique_ptr<Out123Sink> spare = std::move(g.spare);
    bool reused = false;
    if (g.device == MPEGDLL_DEVICE_PCMFILE) {
        auto wav = std::make_unique<WavSink>();
        if (wav->open(g.outFile, g.rate, g.channels))
            sink = std::move(wav);
    } else if (spare && spare->matches(g.rate, g.channels) && spare->unpark()) {
        sink = std::move(spare);
        reused = true;
    } else {
        spare.reset();
        auto out = std::make_unique<Out123Sink>();
        if (out->open(g.rate, g.channels))
            sink = std::move(out);
    }
    if (!sink) {
        g.mode.store(MPEGDLL_MODE_IDLE);
        return MPEGDLL_ERR_OUTPUT;
    }
    int64_t at = msToFrames(std::max<int32_t>(startMs, 0));
    if (startMs <= 0 && !fromStart && g.seekedTo >= 0)
        at = g.seekedTo;
    g.seekedTo = -1;
    if (mpg123_tell(g.mh) != at) {
        if (g.input.stream && g.input.nonseekable && at == 0 && g.input.restartCb) {
            mpegdll_bool ok = 0;
            g.input.restartCb(g.input.user, g.input.context, &ok);
            if (!ok)
                return MPEGDLL_ERR_NONSEEKABLE;
            const long rate = g.rate;
            const int channels = g.channels;
            mpg123_close(g.mh);
            if (!openDecoder() || g.rate != rate || g.channels != channels)
                return MPEGDLL_ERR_INPUT;
        } else if (mpg123_seek(g.mh, at, SEEK_SET) < 0) {
            return g.input.nonseekable ? MPEGDLL_ERR_NONSEEKABLE : MPEGDLL_ERR_INPUT;
        }
    }
    g.startMs = startMs;
    g.endFrame = endMs > 0 ? msToFrames(endMs) : 0;
    g.pos.reset(at, sink->live(), g.rate);
    g.sink = std::move(sink);
    g.sinkReused = reused;
    g.stopRequest = false;
    g.pauseRequest = false;
    g.seekRequest = -1;
    storeEnded(g.ended, 0);
    g.mode.store(MPEGDLL_MODE_PLAYING);
    try {
        g.thread = std::thread(playbackThread);
    } catch (...) {
        g.sink.reset();
        g.mode.store(MPEGDLL_MODE_IDLE);
        return MPEGDLL_ERR_DECODER;
    }
    return MPEGDLL_OK;
}

int32_t openLocked(const char *name, int32_t streamFlag, const Input &callbacks)
{
    closeLocked();
    if (!g.mh)
        return MPEGDLL_ERR_DECODER;

    g.input = callbacks;
    g.input.stream = streamFlag != 0;
    if (g.input.stream) {
        mpegdll_bool nonseekable = 0;
        g.input.context = nullptr;
        if (g.input.openCb)
            g.input.openCb(g.input.user, &nonseekable, &g.input.context);
        g.input.nonseekable = nonseekable != 0 || !g.input.seekCb;
    } else {
        if (!name || !*name)
            return MPEGDLL_ERR_INPUT;
        // O_NONBLOCK so that a FIFO or a device cannot hang the open; only
        // regular files are played.
        const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return MPEGDLL_ERR_INPUT;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return MPEGDLL_ERR_INPUT;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        g.input.fd = fd;
    }

    auto fail = [](int32_t code) {
        if (g.input.stream) {
            if (g.input.closeCb)
                g.input.closeCb(g.input.user, g.input.context);
        } else if (g.input.fd >= 0) {
            ::close(g.input.fd);
        }
        g.input = Input();
        return code;
    };

    if (mpg123_replace_reader_handle(g.mh, inputRead, inputSeek, nullptr) != MPG123_OK || !openDecoder())
        return fail(MPEGDLL_ERR_INPUT);
    const off_t len = mpg123_length(g.mh);
    g.lengthFrames = len > 0 ? len : 0;
    g.lengthMs.store(framesToMs(g.lengthFrames));
    g.frequency.store(static_cast<int32_t>(g.rate));
    updateFrameInfo();
    g.opened = true;
    g.mode.store(MPEGDLL_MODE_IDLE);
    g.pos.reset(0, false, g.rate);
    return MPEGDLL_OK;
}

} // namespace

// ---------------------------------------------------------------- entries

extern "C" {

MPEGDLL_API mpegdll_bool MPEGDLL_CALL init(void)
{
    std::lock_guard api(g.api);
    if (g.mh) {
        setError(MPEGDLL_OK);
        return 1;
    }
    int err = MPG123_OK;
    g.mh = mpg123_new(nullptr, &err);
    if (!g.mh) {
        setError(MPEGDLL_ERR_DECODER);
        return 0;
    }
    // ADD_FLAGS keeps the defaults, gapless decoding among them.
    // The host reads tags itself. Skipping ID3v2 also keeps libmpg123 from
    // allocating whatever size a damaged tag header claims.
    mpg123_param(g.mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.);
    mpg123_param(g.mh, MPG123_RESYNC_LIMIT, kResyncLimit, 0.);
    setError(MPEGDLL_OK);
    return 1;
}

MPEGDLL_API mpegdll_bool MPEGDLL_CALL deinit(void)
{
    std::lock_guard api(g.api);
    closeLocked();
    g.spare.reset();
    // Outputs closing on their own threads get a moment to finish: a host
    // that unloads and exits would otherwise cut their server streams off
    // with data in flight. A stalled server is not waited for.
    {
        std::unique_lock rl(retired().mu);
        retired().cv.wait_for(rl, kOpenTimeout, [] { return retired().pending == retired().stalled; });
    }
    if (g.mh) {
        mpg123_delete(g.mh);
        g.mh = nullptr;
    }
    g.ended = nullptr;
    {
        std::lock_guard lk(g.m);
        g.endCb = nullptr;
        g.endUser = nullptr;
    }
    g.device = MPEGDLL_DEVICE_DEFAULT;
    g.outFile.clear();
    setError(MPEGDLL_OK);
    return 1;
}

MPEGDLL_API void MPEGDLL_CALL Open(const char *name, int32_t streamFlag, TOpenStreamCallback openCb,
                                   TCloseStreamCallback closeCb, TRestartStreamCallback restartCb,
                                   TReadStreamCallback readCb, TSeekStreamCallback seekCb,
                                   TGetStreamSizeCallback sizeCb, void *user)
{
    std::lock_guard api(g.api);
    Input cb;
    cb.openCb = openCb;
    cb.closeCb = closeCb;
    cb.restartCb = restartCb;
    cb.readCb = readCb;
    cb.seekCb = seekCb;
    cb.sizeCb = sizeCb;
    cb.user = user;
    const int32_t code = openLocked(name, streamFlag, cb);
    setError(code);
}

MPEGDLL_API int32_t MPEGDLL_CALL Play(int32_t startPos, int32_t endPos, unsigned char *ended)
{
    std::lock_guard api(g.api);
    if (!g.mh) {
        setError(MPEGDLL_ERR_DECODER);
        return 1;
    }
    const int mode = g.mode.load();
    if (!g.opened || mode == MPEGDLL_MODE_PLAYING || mode == MPEGDLL_MODE_PAUSED) {
        setError(MPEGDLL_ERR_MODE);
        return 1;
    }
    g.ended = ended;
    storeEnded(g.ended, 0);
    const int32_t code = startLocked(startPos, endPos, false);
    setError(code);
    return code == MPEGDLL_OK ? 0 : 1;
}

MPEGDLL_API void MPEGDLL_CALL Restart(void)
{
    std::lock_guard api(g.api);
    if (!g.opened) {
        setError(MPEGDLL_ERR_MODE);
        return;
    }
    storeEnded(g.ended, 0);
    setError(startLocked(g.startMs, g.endFrame > 0 ? framesToMs(g.endFrame) : 0, true));
}

MPEGDLL_API void MPEGDLL_CALL Pause(mpegdll_bool resume)
{
    std::lock_guard api(g.api);
    if (!g.opened) {
        setError(MPEGDLL_ERR_MODE);
        return;
    }
    // On a track that has just ended there is nothing left to pause: that
    // is not an error, since the host may not have seen the end yet.
    {
        std::lock_guard lk(g.m);
        const int mode = g.mode.load();
        if (!resume && mode == MPEGDLL_MODE_PLAYING) {
            // The position stops here at once; the thread then drops what
            // is queued and goes back to it.
            g.pos.reset(g.pos.heard(), g.pos.isLive(), g.rate);
            g.pauseRequest = true;
            g.mode.store(MPEGDLL_MODE_PAUSED);
        } else if (resume && mode == MPEGDLL_MODE_PAUSED) {
            g.pauseRequest = false;
            g.mode.store(MPEGDLL_MODE_PLAYING);
        }
    }
    g.cv.notify_all();
    setError(MPEGDLL_OK);
}

MPEGDLL_API void MPEGDLL_CALL Stop(void)
{
    std::lock_guard api(g.api);
    if (!g.opened) {
        setError(MPEGDLL_ERR_MODE);
        return;
    }
    joinThread();
    g.mode.store(MPEGDLL_MODE_STOPPED);
    setError(MPEGDLL_OK);
}

MPEGDLL_API void MPEGDLL_CALL Close(void)
{
    std::lock_guard api(g.api);
    closeLocked();
    setError(MPEGDLL_OK);
}

MPEGDLL_API void MPEGDLL_CALL SetPriority(int32_t priority)
{
    std::lock_guard api(g.api);
    g.priority.store(priority);
    applyPriority(g.threadId.load(), priority);
    setError(MPEGDLL_OK);
}

MPEGDLL_API void MPEGDLL_CALL SetOutputDevice(int32_t device, const char *fileName)
{
    std::lock_guard api(g.api);
    if (device != MPEGDLL_DEVICE_DEFAULT && device != MPEGDLL_DEVICE_PCMFILE) {
        setError(MPEGDLL_ERR_OUTPUT);
        return;
    }
    g.device = device;
    g.outFile = fileName ? fileName : "";
    setError(MPEGDLL_OK);
}

MPEGDLL_API void MPEGDLL_CALL Seek(int32_t positionMs)
{
    std::lock_guard api(g.api);
    if (!g.opened) {
        setError(MPEGDLL_ERR_MODE);
        return;
    }
    if (g.input.nonseekable) {
        setError(MPEGDLL_ERR_NONSEEKABLE);
        return;
    }
    int64_t at = msToFrames(std::max<int32_t>(positionMs, 0));
    if (g.lengthFrames > 0)
        at = std::min(at, g.lengthFrames);
    int32_t code = MPEGDLL_OK;
    {
        std::lock_guard lk(g.m);
        const int mode = g.mode.load();
        if (g.thread.joinable() && (mode == MPEGDLL_MODE_PLAYING || mode == MPEGDLL_MODE_PAUSED)) {
            g.seekRequest = at;
            g.pos.reset(at, g.pos.isLive(), g.rate);
        } else if (mpg123_seek(g.mh, at, SEEK_SET) < 0) {
            code = MPEGDLL_ERR_INPUT;
        } else {
            g.seekedTo = at;
            g.pos.reset(at, false, g.rate);
        }
    }
    g.cv.notify_all();
    setError(code);
}

MPEGDLL_API int32_t MPEGDLL_CALL GetCurrentPos(void)
{
    setError(MPEGDLL_OK);
    return g.pos.heardMs();
}

MPEGDLL_API int32_t MPEGDLL_CALL GetLength(void)
{
    setError(MPEGDLL_OK);
    return g.lengthMs.load();
}

MPEGDLL_API int32_t MPEGDLL_CALL GetBitrate(void)
{
    setError(MPEGDLL_OK);
    return g.bitrate.load(std::memory_order_relaxed);
}

MPEGDLL_API int32_t MPEGDLL_CALL GetFrequency(void)
{
    setError(MPEGDLL_OK);
    return g.frequency.load();
}

MPEGDLL_API int32_t MPEGDLL_CALL GetPlayerMode(void)
{
    setError(MPEGDLL_OK);
    return g.mode.load();
}

MPEGDLL_API int32_t MPEGDLL_CALL GetLayer(void)
{
    setError(MPEGDLL_OK);
    return g.layer.load(std::memory_order_relaxed);
}

MPEGDLL_API void MPEGDLL_CALL ResetPlayerMode(void)
{
    std::lock_guard api(g.api);
    const int mode = g.mode.load();
    if (mode != MPEGDLL_MODE_PLAYING && mode != MPEGDLL_MODE_PAUSED)
        g.mode.store(MPEGDLL_MODE_IDLE);
    setError(MPEGDLL_OK);
}

MPEGDLL_API void MPEGDLL_CALL SetEndCallback(TEndCallback callback, void *user)
{
    std::lock_guard api(g.api);
    std::lock_guard lk(g.m);
    g.endCb = callback;
    g.endUser = callback ? user : nullptr;
    setError(MPEGDLL_OK);
}

MPEGDLL_API int32_t MPEGDLL_CALL LastError(void) { return t_lastError; }

} // extern "C"
