#pragma once
// The decoding library's state: one stream, one playback thread.
//
// Locking: every entry that changes state holds g.api for its whole run, so
// those never interleave. The getters read atomics and take no lock, so a
// stream callback may call them and a host polling every millisecond pays
// little; the position being heard has a small lock of its own. The
// thread that decodes and the entries share the decoder under g.m; it is
// held only while a block is decoded, never while the output blocks, so
// Stop, Pause and Seek never wait for the output, and a wait for the sound
// server's room gives up at once for them (on ALSA, the piece being written
// goes out first); a stop also makes the reader give up, so a long stretch
// of junk cannot hold it. The sound
// server's calls run on a thread of their own, the output's, which also
// decodes (ServerSink::play): the playback thread only watches it, so a
// server that stops answering holds up neither the entries nor the
// playback thread, and is then treated as gone. With SetAsyncOpen on, the
// playback thread also opens the output, so Play does not wait for the
// server either.
// LastError is per thread, like errno: a getter called from a callback on
// the playback thread cannot overwrite the code of the host's last call.
#include "mpegdll.h"
#include "Output.h"
#include "StreamOutput.h"
#include "StreamReader.h"

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace mpegdll {

// How far libmpg123 searches for the next frame after damage.
constexpr long kResyncLimit = 64 * 1024;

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

    // `playsFrom`: on an output that still holds the last track's end,
    // when that end will have played.
    void reset(int64_t at, bool isLive, long sampleRate, Clock::time_point playsFrom = {})
    {
        std::lock_guard lk(mu);
        rate = sampleRate;
        base = at;
        shown = at;
        written = 0;
        clockOn = false;
        live = isLive;
        from = playsFrom;
    }
    // The clock starts as the first write is handed over (a write that
    // fills the output's buffer returns only once part of it has played),
    // or once what the output held before has played; holds() puts it back
    // when the server took the stream up later.
    void start()
    {
        std::lock_guard lk(mu);
        startLocked();
    }
    void add(int64_t frames)
    {
        std::lock_guard lk(mu);
        startLocked();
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
    // The output is a new one after all, not the one holding the last
    // track's end.
    void playsFromNow()
    {
        std::lock_guard lk(mu);
        from = {};
    }
    bool isLive()
    {
        std::lock_guard lk(mu);
        return live;
    }
    // A write that had to wait showed that at `at` the output still held
    // `frames` to play. A clock that has them played sooner started too
    // early: the server held the stream's start back (a sink that had
    // rendered silence further ahead than it can take back when the stream
    // came, by up to 2 s), and is put back. Ahead of the server, it let the
    // kept output close before the next track came.
    void holds(Clock::time_point at, int64_t frames)
    {
        std::lock_guard lk(mu);
        if (!live || !clockOn || rate <= 0)
            return;
        const auto floor = at + std::chrono::microseconds(frames * 1000000 / rate);
        const auto done = t0 + std::chrono::microseconds(written * 1000000 / rate);
        if (done < floor)
            t0 += floor - done;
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
    Clock::time_point from;
    // The most heard so far: a clock put back holds the position until it
    // catches up, rather than going back.
    int64_t shown = 0;

    void startLocked()
    {
        if (!clockOn) {
            clockOn = true;
            t0 = std::max(Clock::now(), from);
        }
    }
    int64_t heardLocked()
    {
        if (!live || !clockOn)
            return shown = std::max(shown, base + (live ? 0 : written));
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        const int64_t played = std::max<int64_t>(elapsed, 0) * rate / 1000000;
        return shown = std::max(shown, base + std::min(written, played));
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
    // SetGain's gain in hundredths of a dB; the playback thread reads it
    // once a block.
    std::atomic<int32_t> gain{0};
    // SetAsyncOpen's choice, which Play reads.
    std::atomic<bool> asyncOpen{false};
    // GetEndError's code, stored before the end byte is set.
    std::atomic<int32_t> endError{0};
    std::atomic<pid_t> threadId{0};

    // SetStreamOutput's choice, which the next Open (the format) and Play
    // (the output) take: a server's address, empty for the sound server,
    // and the rate it takes, 0 for each track's own.
    std::string streamAddress;
    int32_t streamRate = 0;
    // The stream output, one connection for every track, and whether the
    // track playing goes to it (under m).
    std::unique_ptr<StreamSink> stream;
    bool streamPlays = false;

    std::thread thread;
    // the output of the stream playing: the sound server's or a file
    std::unique_ptr<ServerSink> output;
    std::unique_ptr<WavSink> file;
    // The live output of the last track that played to its end, kept open
    // for the next stream of the same format: no new server stream between
    // two tracks, so no hole.
    std::unique_ptr<ServerSink> spare;
    // when what the spare holds will have played
    Clock::time_point spareDryAt;
    bool sinkReused = false;
    // With SetAsyncOpen on, what the playback thread has to do before the
    // track plays on g.output: take up the output kept from the last track
    // (or else open a new one), or open it; by openDeadline. Under m.
    enum class TakeUp { None, Kept, New };
    TakeUp takeUp = TakeUp::None;
    Clock::time_point openDeadline;
    // Counts the tracks the playback thread has let go of. A track's
    // decoding runs on its output's thread, which a stop or a stalled
    // server may leave behind: it gives up at its next step once this has
    // moved on from the count it started with.
    uint64_t tracksLetGo = 0;
    // Set while a stop is under way: reads give up, so a stop never waits
    // for the decoder to get through a long stretch of junk.
    std::atomic<bool> stopping{false};
    std::atomic<int> mode{MPEGDLL_MODE_IDLE};
    unsigned char *ended = nullptr;
    // under m
    TEndCallback endCb = nullptr;
    void *endUser = nullptr;
    // The playback thread has let go of the engine; only its end callback
    // may still run (threadCallsBack).
    bool threadDone = false;
    bool threadCallsBack = false;
    // end callbacks running, on this thread or on ones let go of
    int endCallsRunning = 0;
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

extern Engine &g;
extern thread_local int32_t t_lastError;
// set on the playback thread while it runs the end callback
extern thread_local bool t_inEndCallback;

void setError(int32_t code);
void storeEnded(unsigned char *p, unsigned char v);
void applyPriority(pid_t tid, int priority);
int64_t msToFrames(int64_t ms);
int32_t framesToMs(int64_t frames);
void updateFrameInfo();

// Returns once no end callback runs, at once when called from one.
void waitForEndCallbacks();
void joinThread();
void closeLocked();
int32_t startLocked(int32_t startMs, int32_t endMs, bool fromStart);
int32_t openLocked(const char *name, int32_t streamFlag, const Input &callbacks);

} // namespace mpegdll
