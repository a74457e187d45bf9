#include "Engine.h"
#include "Gain.h"

#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mpegdll {

namespace {

// Samples per channel decoded per block for an output that takes what
// comes: about 100 ms at 44.1 kHz, small enough for prompt Stop and Pause,
// large enough to keep wake-ups rare. The sound server's stream is written
// what it has room for instead, once per step of its sink, up to four times
// this.
constexpr size_t kBlockFrames = 4608;
constexpr size_t kMostFrames = 4 * kBlockFrames;

} // namespace

// Never destroyed: a thread let go of may still be ending when the host
// exits.
Engine &g = *new Engine;
thread_local int32_t t_lastError = 0;
thread_local bool t_inEndCallback = false;

bool readsGiveUp() { return g.stopping.load(std::memory_order_relaxed); }

namespace {

bool stopRequested() { return g.stopping.load(); }

} // namespace

void setError(int32_t code) { t_lastError = code; }

void storeEnded(unsigned char *p, unsigned char v)
{
    if (p)
        std::atomic_ref<unsigned char>(*p).store(v, std::memory_order_release);
}

namespace {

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

} // namespace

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

namespace {

// Waits until the outputs let go of earlier have closed, so that nothing of
// an old stream is heard once this one starts; one stuck in a stalled
// server only until its deadline. false on a stop.
bool waitForRetired()
{
    return retired().waitClosed(Clock::time_point::max(), stopRequested);
}

// What became of a track on the playback thread.
struct Outcome {
    bool reachedEnd = false;
    bool outputFailed = false;
};

// Decodes and writes to `sink` until the track ends, fails or is stopped,
// or the playback thread has let go of it (`letGoAt` is what
// g.tracksLetGo was when it started); returns with lk (on g.m) held. Runs
// on the output's own thread for the sound server: once let go of, it
// touches nothing of the engine and sink may be gone.
Outcome playTrack(std::unique_lock<std::mutex> &lk, Sink &sink, uint64_t letGoAt)
{
    bool reachedEnd = false;
    bool outputFailed = !waitForRetired();
    lk.lock();
    const auto letGo = [&] { return g.stopRequest || g.tracksLetGo != letGoAt; };
    if (letGo())
        return {};
    g.threadId.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    applyPriority(g.threadId.load(), g.priority.load());
    const size_t frameBytes = static_cast<size_t>(g.channels) * 2;
    const size_t most = (sink.live() ? kMostFrames : kBlockFrames) * frameBytes;
    std::vector<unsigned char> buffer(most);
    bool reused = g.sinkReused;
    int badBlocks = 0;
    GainStage gain;
    bool pauseHandled = false;
    // everything is written
    bool tail = false;
    // Where an output that cannot take back what it got has got to: the
    // track's frame takenAt, once sink.taken() was takenFrom.
    int64_t takenAt = mpg123_tell(g.mh);
    uint64_t takenFrom = sink.taken();

    while (!outputFailed) {
        if (letGo())
            break;
        if (g.seekRequest >= 0) {
            // The output may take its time: a stop must get through meanwhile.
            lk.unlock();
            sink.drop();
            lk.lock();
            if (letGo())
                break;
            const int64_t at = g.seekRequest;
            g.seekRequest = -1;
            mpg123_seek(g.mh, at, SEEK_SET);
            g.pos.reset(at, sink.live(), g.rate);
            takenAt = at;
            takenFrom = sink.taken();
            pauseHandled = false;
            tail = false;
        }
        if (g.pauseRequest) {
            if (!pauseHandled) {
                // What is queued would play on after the pause; drop it and
                // go back to the sample being heard, so resuming loses nothing.
                // An output that cannot take back what it got goes on after
                // the last sample it took, which need not end a block.
                const int64_t at = sink.live() ? g.pos.heard()
                                               : takenAt + static_cast<int64_t>((sink.taken() - takenFrom) / frameBytes);
                lk.unlock();
                sink.drop();
                lk.lock();
                if (letGo())
                    break;
                mpg123_seek(g.mh, at, SEEK_SET);
                g.pos.reset(at, sink.live(), g.rate);
                takenAt = at;
                takenFrom = sink.taken();
                pauseHandled = true;
                tail = false;
            }
            g.cv.wait(lk, [&] { return !g.pauseRequest || letGo() || g.seekRequest >= 0; });
            continue;
        }
        pauseHandled = false;
        // The end of a track on a live output is reported as soon as its
        // last sample is written, while the output still holds a buffer's
        // worth: the next track, written to the same output, comes in behind
        // it before the server has rendered that much, so not one sample is
        // lost or put between them. Waiting until the output has nearly run
        // dry leaves the server rendering silence ahead of the stream, which
        // a late write can no longer fill.
        if (tail) {
            reachedEnd = true;
            break;
        }

        // Decoded only once the output has room for it, and just that much,
        // so that the sound server's stream takes it in one write. A pause
        // or a seek makes the wait give up at once (ServerSink::yield()).
        size_t room = 0;
        lk.unlock();
        bool ok = sink.room(most, room);
        // The output kept from the last track may have lost its server
        // meanwhile: one fresh try.
        if (!ok && reused && !g.stopping.load() && sink.reopen())
            ok = sink.room(most, room);
        reused = false;
        lk.lock();
        if (letGo())
            break;
        if (!ok) {
            outputFailed = true;
            break;
        }
        if (room == 0 || g.seekRequest >= 0 || g.pauseRequest)
            continue;

        size_t done = 0;
        const int err = mpg123_read(g.mh, buffer.data(), std::min(room, most), &done);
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
        if (done > 0 && !letGo()) {
            gain.apply(reinterpret_cast<int16_t *>(buffer.data()), done / frameBytes, g.channels, g.rate,
                       gainFactor(g.gain.load(std::memory_order_relaxed)));
            g.pos.start();
            lk.unlock();
            ok = sink.write(buffer.data(), done);
            lk.lock();
            if (letGo())
                break;
            if (!ok) {
                outputFailed = true;
                break;
            }
            // A seek or a pause asked for meanwhile supersedes what was
            // written: the position is already theirs.
            if (g.seekRequest < 0 && !g.pauseRequest) {
                g.pos.add(static_cast<int64_t>(done / frameBytes));
                const Sink::Held held = sink.held();
                if (held.bytes > 0)
                    g.pos.holds(held.at, static_cast<int64_t>(held.bytes / frameBytes));
            }
        }
        if (last)
            tail = true;
    }

    if (reachedEnd && !sink.live() && !letGo()) {
        lk.unlock();
        if (!sink.drain())
            outputFailed = true;
        lk.lock();
    }
    return {reachedEnd, outputFailed};
}

// Takes up the output that Play left to this thread, as Play does without
// SetAsyncOpen: the one kept from the last track when it is free in time,
// else a new one. false when none answers by the deadline, or on a stop.
// Called and returns with lk held.
bool takeUpOutput(std::unique_lock<std::mutex> &lk)
{
    const Engine::TakeUp how = std::exchange(g.takeUp, Engine::TakeUp::None);
    ServerSink *output = g.output.get();
    const long rate = g.rate;
    const int channels = g.channels;
    const Clock::time_point deadline = g.openDeadline;
    lk.unlock();
    if (how == Engine::TakeUp::Kept) {
        if (output->unpark(std::min(deadline, Clock::now() + kUnparkTimeout), stopRequested) || stopRequested()) {
            lk.lock();
            return !stopRequested();
        }
        // It closed or failed meanwhile. The new one is g.output at once, so
        // that a stop interrupts its open.
        auto fresh = std::make_unique<ServerSink>();
        output = fresh.get();
        lk.lock();
        std::swap(g.output, fresh);
        g.sinkReused = false;
        g.pos.playsFromNow();
        lk.unlock();
        fresh.reset();
    }
    const bool opened = output->open(rate, channels, deadline, stopRequested);
    lk.lock();
    return opened;
}

// Plays the track on its output: a file here, the sound server on the
// output's own thread, watched from here. Returns with lk held, unless it
// throws (no memory for a block or the like).
Outcome playOnOutput(std::unique_lock<std::mutex> &lk)
{
    lk.lock();
    const uint64_t letGoAt = g.tracksLetGo;
    if (g.file) {
        WavSink &file = *g.file;
        lk.unlock();
        return playTrack(lk, file, letGoAt);
    }
    if (g.streamPlays) {
        // Paced by the stream's own clock, on this thread.
        StreamSink &stream = *g.stream;
        lk.unlock();
        return playTrack(lk, stream, letGoAt);
    }
    if (g.takeUp != Engine::TakeUp::None && !takeUpOutput(lk))
        return {false, true};
    ServerSink &output = *g.output;
    lk.unlock();
    // Written under g.m once the track is done, perhaps after this has
    // stopped waiting for it.
    auto result = std::make_shared<Outcome>();
    const bool finished = output.play([result, letGoAt](Sink &sink) {
        std::unique_lock l(g.m, std::defer_lock);
        Outcome outcome;
        try {
            outcome = playTrack(l, sink, letGoAt);
        } catch (...) {
            outcome = {false, true};
        }
        if (!l.owns_lock())
            l.lock();
        *result = outcome;
    });
    lk.lock();
    // Interrupted by a stop, or the server stalled.
    return finished ? *result : Outcome{false, true};
}

void playbackThread() noexcept
{
    std::unique_lock lk(g.m, std::defer_lock);
    Outcome outcome;
    try {
        outcome = playOnOutput(lk);
    } catch (...) {
        // The track ends as when its output fails.
        outcome = {false, true};
    }
    if (!lk.owns_lock())
        lk.lock();
    // From here on the track, if still on the output's thread, gives up.
    ++g.tracksLetGo;
    const bool stopped = g.stopRequest;
    if (stopped)
        outcome = {};
    // A live output is kept for the next stream, one stopped as well: the
    // server connection outlives a skip.
    if (g.output && (stopped || (outcome.reachedEnd && !outcome.outputFailed))) {
        g.spare = std::move(g.output);
        if (stopped) {
            g.spare->parkStopped();
            g.spareDryAt = Clock::now();
        } else {
            g.spareDryAt = g.pos.doneAt();
            g.spare->park(g.spareDryAt);
        }
    }
    // Releasing the output here lets the sound server forget the stream and
    // a WAV file be complete before the end is signalled. It never blocks:
    // the output closes on its own thread.
    g.output.reset();
    g.file.reset();
    g.threadId.store(0);
    TEndCallback callback = nullptr;
    void *user = nullptr;
    if ((outcome.reachedEnd || outcome.outputFailed) && !g.stopRequest) {
        g.mode.store(MPEGDLL_MODE_IDLE);
        g.endError.store(outcome.outputFailed ? MPEGDLL_ERR_OUTPUT : MPEGDLL_OK);
        storeEnded(g.ended, 1);
        callback = g.endCb;
        user = g.endUser;
    }
    // From here on this thread touches nothing of the engine but the count
    // of callbacks running, so whoever ends it need not wait for the
    // callback, which may call any entry.
    g.threadDone = true;
    g.threadCallsBack = callback != nullptr;
    g.endCallsRunning += callback ? 1 : 0;
    lk.unlock();
    g.cv.notify_all();
    if (callback) {
        t_inEndCallback = true;
        callback(user);
        t_inEndCallback = false;
        // Notified under the lock: once it is released this thread touches
        // nothing of the engine, which the host may then unload.
        lk.lock();
        --g.endCallsRunning;
        g.cv.notify_all();
    }
}

} // namespace

void waitForEndCallbacks()
{
    if (t_inEndCallback)
        return;
    std::unique_lock lk(g.m);
    g.cv.wait(lk, [] { return g.endCallsRunning == 0; });
}

// Ends the playback thread, if any; leaves the mode to the caller. Never
// waits for the output: a write under way is interrupted and the output
// left to close on its own thread, nor for the end callback.
void joinThread()
{
    g.stopping.store(true);
    {
        std::lock_guard lk(g.m);
        g.stopRequest = true;
        g.pauseRequest = false;
        if (g.output)
            g.output->interrupt();
        if (g.stream)
            g.stream->interrupt();
    }
    g.cv.notify_all();
    {
        std::lock_guard rl(retired().mu);
    }
    retired().cv.notify_all();
    std::unique_lock lk(g.m);
    if (g.thread.joinable()) {
        g.cv.wait(lk, [] { return g.threadDone; });
        if (g.threadCallsBack) {
            // In its end callback, perhaps the caller itself: it is let go
            // and ends by itself, and it runs this library's code until then.
            pinLibrary();
            g.thread.detach();
        } else {
            lk.unlock();
            g.thread.join();
            lk.lock();
        }
    }
    g.stopping.store(false);
    g.stopRequest = false;
    g.seekRequest = -1;
    g.takeUp = Engine::TakeUp::None;
    g.streamPlays = false;
    g.output.reset();
    g.file.reset();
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
    g.endError.store(MPEGDLL_OK);
    g.pos.reset(0, false, g.rate);
}

namespace {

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
    // A stream server takes one format: stereo, and its rate when it has
    // one, which libmpg123 resamples to.
    const bool toStream = !g.streamAddress.empty();
    const int layouts = toStream ? MPG123_STEREO : MPG123_MONO | MPG123_STEREO;
    for (size_t i = 0; i < count; ++i)
        if (!toStream || g.streamRate <= 0 || rates[i] == g.streamRate)
            mpg123_format(g.mh, rates[i], layouts, MPG123_ENC_SIGNED_16);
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

} // namespace

// Opens the output, puts the decoder at startMs (or where a Seek before
// the start put it) and starts the thread.
int32_t startLocked(int32_t startMs, int32_t endMs, bool fromStart)
{
    joinThread();
    g.endError.store(MPEGDLL_OK);
    std::unique_ptr<WavSink> file;
    std::unique_ptr<ServerSink> output;
    std::unique_ptr<ServerSink> spare = std::move(g.spare);
    bool reused = false;
    auto takeUp = Engine::TakeUp::None;
    // One second in all for a server that does not answer.
    const auto deadline = Clock::now() + kOpenTimeout;
    const bool toStream = !g.streamAddress.empty() && g.device != MPEGDLL_DEVICE_PCMFILE;
    if (!toStream || (g.stream && g.stream->address() != g.streamAddress))
        g.stream.reset();
    if (toStream) {
        // Its connection, if any, carries on from the last track.
        spare.reset();
        if (!g.stream)
            g.stream = std::make_unique<StreamSink>(g.streamAddress);
        g.stream->resume();
        g.stream->setFormat(g.rate, g.channels);
    } else if (g.device == MPEGDLL_DEVICE_PCMFILE) {
        file = std::make_unique<WavSink>();
        if (!file->open(g.outFile, g.rate, g.channels))
            file.reset();
    } else if (g.asyncOpen.load()) {
        // The playback thread waits for the server, as below.
        reused = spare && spare->matches(g.rate, g.channels);
        takeUp = reused ? Engine::TakeUp::Kept : Engine::TakeUp::New;
        output = reused ? std::move(spare) : std::make_unique<ServerSink>();
    } else if (spare && spare->matches(g.rate, g.channels) && spare->finishingWrite()) {
        // Stopped while it waited for room: the playback thread takes it up
        // once that write returns, so that a skip does not wait for it.
        reused = true;
        takeUp = Engine::TakeUp::Kept;
        output = std::move(spare);
    } else {
        if (spare && spare->matches(g.rate, g.channels) && spare->unpark(Clock::now() + kUnparkTimeout, stopRequested)) {
            output = std::move(spare);
            reused = true;
        } else {
            spare.reset();
            output = std::make_unique<ServerSink>();
            if (!output->open(g.rate, g.channels, deadline, stopRequested))
                output.reset();
        }
    }
    if (!file && !output && !toStream) {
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
    g.pos.reset(at, output != nullptr, g.rate, reused ? g.spareDryAt : Clock::time_point{});
    {
        // A track let go of may still look at the requests.
        std::lock_guard lk(g.m);
        g.output = std::move(output);
        g.file = std::move(file);
        g.sinkReused = reused;
        g.streamPlays = toStream;
        g.takeUp = takeUp;
        g.openDeadline = deadline;
        g.stopRequest = false;
        g.pauseRequest = false;
        g.seekRequest = -1;
    }
    storeEnded(g.ended, 0);
    g.mode.store(MPEGDLL_MODE_PLAYING);
    g.threadDone = false;
    g.threadCallsBack = false;
    try {
        g.thread = std::thread(playbackThread);
    } catch (...) {
        std::lock_guard lk(g.m);
        g.takeUp = Engine::TakeUp::None;
        g.streamPlays = false;
        g.output.reset();
        g.file.reset();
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

} // namespace mpegdll
