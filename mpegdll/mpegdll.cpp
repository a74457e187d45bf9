// The entries: each one a thin layer over the engine (Engine.h).
#include "mpegdll.h"
#include "Engine.h"

#include <algorithm>
#include <mutex>

using namespace mpegdll;

namespace {

void deinitLocked()
{
    closeLocked();
    g.spare.reset();
    // Outputs closing on their own threads get a moment to finish: a host
    // that unloads and exits would otherwise cut their server streams off
    // with data in flight. A stalled server is not waited for.
    retired().waitClosed(Clock::now() + kOpenTimeout, [] { return false; });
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
    g.stream.reset();
    g.streamAddress.clear();
    g.streamRate = 0;
    g.gain.store(0);
    g.asyncOpen.store(false);
}

// Nothing thrown inside may leave an entry: a C host cannot catch it. What
// can be thrown (no memory, no thread) is an internal error; the entry
// returns its failure value, and its locks are released on the way out.
template <typename Body> void guarded(Body &&body) noexcept
{
    try {
        body();
    } catch (...) {
        setError(MPEGDLL_ERR_DECODER);
    }
}

template <typename R, typename Body> R guarded(R failed, Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        setError(MPEGDLL_ERR_DECODER);
        return failed;
    }
}

} // namespace

// ---------------------------------------------------------------- entries

extern "C" {

MPEGDLL_API mpegdll_bool MPEGDLL_CALL init(void) MPEGDLL_NOEXCEPT
{
    return guarded<mpegdll_bool>(0, [&] {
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
    });
}

MPEGDLL_API mpegdll_bool MPEGDLL_CALL deinit(void) MPEGDLL_NOEXCEPT
{
    return guarded<mpegdll_bool>(0, [&] {
        {
            std::lock_guard api(g.api);
            deinitLocked();
        }
        // Without the lock: a callback still running may call an entry.
        waitForEndCallbacks();
        setError(MPEGDLL_OK);
        return 1;
    });
}

MPEGDLL_API void MPEGDLL_CALL Open(const char *name, int32_t streamFlag, TOpenStreamCallback openCb,
                                   TCloseStreamCallback closeCb, TRestartStreamCallback restartCb,
                                   TReadStreamCallback readCb, TSeekStreamCallback seekCb,
                                   TGetStreamSizeCallback sizeCb, void *user) MPEGDLL_NOEXCEPT
{
    guarded([&] {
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
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL Play(int32_t startPos, int32_t endPos, unsigned char *ended) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(1, [&] {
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
    });
}

MPEGDLL_API void MPEGDLL_CALL Restart(void) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        if (!g.opened) {
            setError(MPEGDLL_ERR_MODE);
            return;
        }
        storeEnded(g.ended, 0);
        setError(startLocked(g.startMs, g.endFrame > 0 ? framesToMs(g.endFrame) : 0, true));
    });
}

MPEGDLL_API void MPEGDLL_CALL Pause(mpegdll_bool resume) MPEGDLL_NOEXCEPT
{
    guarded([&] {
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
                if (g.output)
                    g.output->yield();
            } else if (resume && mode == MPEGDLL_MODE_PAUSED) {
                g.pauseRequest = false;
                g.mode.store(MPEGDLL_MODE_PLAYING);
            }
        }
        g.cv.notify_all();
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL Stop(void) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        if (!g.opened) {
            setError(MPEGDLL_ERR_MODE);
            return;
        }
        joinThread();
        g.mode.store(MPEGDLL_MODE_STOPPED);
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL Close(void) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        closeLocked();
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL SetPriority(int32_t priority) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        g.priority.store(priority);
        applyPriority(g.threadId.load(), priority);
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL SetOutputDevice(int32_t device, const char *fileName) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        if (device != MPEGDLL_DEVICE_DEFAULT && device != MPEGDLL_DEVICE_PCMFILE) {
            setError(MPEGDLL_ERR_OUTPUT);
            return;
        }
        g.device = device;
        g.outFile = fileName ? fileName : "";
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL SetStreamOutput(const char *address, int32_t rate) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        const std::string to = address ? address : "";
        if (!to.empty() && (to.rfind(':') == std::string::npos || rate < 0)) {
            setError(MPEGDLL_ERR_OUTPUT);
            return;
        }
        g.streamAddress = to;
        g.streamRate = to.empty() ? 0 : rate;
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL Seek(int32_t positionMs) MPEGDLL_NOEXCEPT
{
    guarded([&] {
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
                // Already there (a new track asked for its start): what the
                // output holds follows on from here, the end of the last
                // track too, so nothing is dropped.
                if (g.seekRequest < 0 && at == g.pos.heard()) {
                    setError(MPEGDLL_OK);
                    return;
                }
                g.seekRequest = at;
                g.pos.reset(at, g.pos.isLive(), g.rate);
                if (g.output)
                    g.output->yield();
            } else if (mpg123_seek(g.mh, at, SEEK_SET) < 0) {
                code = MPEGDLL_ERR_INPUT;
            } else {
                g.seekedTo = at;
                g.pos.reset(at, false, g.rate);
            }
        }
        g.cv.notify_all();
        setError(code);
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetCurrentPos(void) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(0, [&] {
        setError(MPEGDLL_OK);
        return g.pos.heardMs();
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetLength(void) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(0, [&] {
        setError(MPEGDLL_OK);
        return g.lengthMs.load();
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetBitrate(void) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(0, [&] {
        setError(MPEGDLL_OK);
        return g.bitrate.load(std::memory_order_relaxed);
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetFrequency(void) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(0, [&] {
        setError(MPEGDLL_OK);
        return g.frequency.load();
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetPlayerMode(void) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(0, [&] {
        setError(MPEGDLL_OK);
        return g.mode.load();
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetLayer(void) MPEGDLL_NOEXCEPT
{
    return guarded<int32_t>(0, [&] {
        setError(MPEGDLL_OK);
        return g.layer.load(std::memory_order_relaxed);
    });
}

MPEGDLL_API void MPEGDLL_CALL ResetPlayerMode(void) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        std::lock_guard api(g.api);
        const int mode = g.mode.load();
        if (mode != MPEGDLL_MODE_PLAYING && mode != MPEGDLL_MODE_PAUSED)
            g.mode.store(MPEGDLL_MODE_IDLE);
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API void MPEGDLL_CALL SetEndCallback(TEndCallback callback, void *user) MPEGDLL_NOEXCEPT
{
    guarded([&] {
        {
            std::lock_guard api(g.api);
            std::lock_guard lk(g.m);
            g.endCb = callback;
            g.endUser = callback ? user : nullptr;
        }
        // The callback replaced may be running; once this returns it is not.
        waitForEndCallbacks();
        setError(MPEGDLL_OK);
    });
}

MPEGDLL_API int32_t MPEGDLL_CALL GetInterfaceVersion(void) MPEGDLL_NOEXCEPT
{
    setError(MPEGDLL_OK);
    return MPEGDLL_INTERFACE_VERSION;
}

// Takes no lock: the playback thread picks the value up at its next block.
MPEGDLL_API void MPEGDLL_CALL SetGain(int32_t hundredthsDb) MPEGDLL_NOEXCEPT
{
    g.gain.store(hundredthsDb, std::memory_order_relaxed);
    setError(MPEGDLL_OK);
}

// Takes no lock: the next Play reads it.
MPEGDLL_API void MPEGDLL_CALL SetAsyncOpen(mpegdll_bool on) MPEGDLL_NOEXCEPT
{
    g.asyncOpen.store(on != 0);
    setError(MPEGDLL_OK);
}

MPEGDLL_API int32_t MPEGDLL_CALL GetEndError(void) MPEGDLL_NOEXCEPT
{
    setError(MPEGDLL_OK);
    return g.endError.load();
}

MPEGDLL_API int32_t MPEGDLL_CALL LastError(void) MPEGDLL_NOEXCEPT { return t_lastError; }

} // extern "C"
