// The decoding library on bytes from outside: open, decode, seek and stop in
// file mode and in stream mode with a seekable and a non-seekable source.
// The PCM file output goes to /dev/null, so no sound server is needed.
//
// A watchdog turns a hang into a crash with the input saved: a track that
// neither ends nor moves its position for kStall, or an entry that does not
// return within kStall.
#include "mpegdll.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStall = std::chrono::seconds(3);

std::string g_path;
// The library writes the end flag until the stream is closed.
unsigned char g_ended = 0;
std::atomic<Clock::rep> g_deadline{0}; // 0: no entry is being watched
std::atomic<const char *> g_what{""};

void watch(const char *what)
{
    g_what.store(what);
    g_deadline.store((Clock::now() + kStall).time_since_epoch().count());
}

void unwatch() { g_deadline.store(0); }

void watchdog()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Clock::rep deadline = g_deadline.load();
        if (deadline != 0 && Clock::now().time_since_epoch().count() > deadline) {
            std::fprintf(stderr, "==%d== HANG: %s (position %d ms, mode %d)\n", int(::getpid()), g_what.load(),
                         int(GetCurrentPos()), int(GetPlayerMode()));
            std::abort();
        }
    }
}

struct Source {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool nonseekable = false;
};

void MPEGDLL_CALL srcOpen(void *user, mpegdll_bool *nonseekable, void **context)
{
    auto *s = static_cast<Source *>(user);
    s->pos = 0;
    *nonseekable = s->nonseekable;
    *context = s;
}

void MPEGDLL_CALL srcClose(void *, void *) {}

void MPEGDLL_CALL srcRestart(void *, void *context, mpegdll_bool *res)
{
    static_cast<Source *>(context)->pos = 0;
    *res = 1;
}

void MPEGDLL_CALL srcRead(void *, void *context, void *buffer, std::int32_t toRead, std::int32_t *bytesRead,
                          mpegdll_bool *res)
{
    auto *s = static_cast<Source *>(context);
    const std::size_t n = std::min<std::size_t>(std::max(toRead, 0), s->size - s->pos);
    if (n > 0)
        std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    *bytesRead = static_cast<std::int32_t>(n);
    *res = 1;
}

void MPEGDLL_CALL srcSeek(void *, void *context, std::int32_t distance, std::int32_t moveMethod, std::int32_t *res)
{
    auto *s = static_cast<Source *>(context);
    const std::int64_t base = moveMethod == 0 ? 0 : moveMethod == 1 ? std::int64_t(s->pos) : std::int64_t(s->size);
    const std::int64_t to = base + distance;
    if (s->nonseekable || moveMethod < 0 || moveMethod > 2 || to < 0 || to > std::int64_t(s->size)) {
        *res = -1;
        return;
    }
    s->pos = static_cast<std::size_t>(to);
    *res = static_cast<std::int32_t>(to);
}

void MPEGDLL_CALL srcSize(void *, void *context, std::int32_t *res)
{
    *res = static_cast<std::int32_t>(static_cast<Source *>(context)->size);
}

// Plays to the end (or to a failure), seeking once on the way when seekMs is
// not negative.
void playThrough(const char *mode, std::int32_t seekMs)
{
    watch("Play");
    const std::int32_t failed = Play(0, 0, &g_ended);
    unwatch();
    if (failed != 0)
        return;
    if (seekMs >= 0) {
        watch("Seek");
        Seek(seekMs);
        unwatch();
    }
    std::int32_t last = GetCurrentPos();
    auto moved = Clock::now();
    while (!__atomic_load_n(&g_ended, __ATOMIC_ACQUIRE) && GetPlayerMode() == MPEGDLL_MODE_PLAYING) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::int32_t now = GetCurrentPos();
        if (now != last) {
            last = now;
            moved = Clock::now();
        } else if (Clock::now() - moved > kStall) {
            std::fprintf(stderr, "==%d== HANG: playing a %s, neither ended nor advancing (position %d ms)\n",
                         int(::getpid()), mode, int(now));
            std::abort();
        }
    }
}

void stopAndClose()
{
    watch("Stop");
    Stop();
    watch("Close");
    Close();
    unwatch();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = std::getenv("TMPDIR");
    g_path = std::string(dir && *dir ? dir : "/tmp") + "/jubilo-fuzz-mpegdll-" + std::to_string(::getpid()) + ".mp3";
    std::atexit([] { ::unlink(g_path.c_str()); });
    if (!init())
        std::abort();
    SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, "/dev/null");
    std::thread(watchdog).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Where to seek: a byte of the input, in tenths of a second.
    const std::int32_t seekMs = size > 0 ? data[size / 2] * 100 : 0;

    std::FILE *f = std::fopen(g_path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    watch("Open (file)");
    Open(g_path.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    unwatch();
    if (LastError() == MPEGDLL_OK)
        playThrough("file", seekMs);
    stopAndClose();

    for (bool nonseekable : {false, true}) {
        Source source{data, size, 0, nonseekable};
        const char *mode = nonseekable ? "non-seekable stream" : "seekable stream";
        watch(mode);
        Open(nullptr, 1, srcOpen, srcClose, srcRestart, srcRead, srcSeek, srcSize, &source);
        unwatch();
        if (LastError() == MPEGDLL_OK)
            playThrough(mode, nonseekable ? -1 : seekMs);
        stopAndClose();
    }
    return 0;
}
