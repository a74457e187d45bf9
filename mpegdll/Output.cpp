#include "Output.h"
#include "PulseStream.h"

#include <out123.h>
#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace mpegdll {

namespace {

// How long the output of a track that played to its end stays open for the
// next one once what was written has played: the next track is asked for
// as the last sample is written, a buffer's time before, and normally comes
// in long before this. Not longer, since a server may keep back the end of
// a stream that runs dry until it closes (PipeWire keeps what is short of
// one period), and that end would then be heard late.
constexpr auto kParkedFor = std::chrono::milliseconds(10);
// How long a stopped output stays open for the next stream: a skip opens
// and plays the next track at once, a user may press Play a little later.
constexpr auto kStoppedParkedFor = std::chrono::milliseconds(1000);
// A piece whose write took this long waited for the server to make room:
// one into a stream with room takes well under a millisecond.
constexpr auto kWaited = std::chrono::milliseconds(5);

} // namespace

Retired &retired()
{
    static Retired *r = new Retired;
    return *r;
}

bool Retired::waitClosed(Clock::time_point until, bool (*stopped)())
{
    std::unique_lock lk(mu);
    for (;;) {
        if (stopped())
            return false;
        const auto now = Clock::now();
        const auto latest = closing.empty() ? now : *std::max_element(closing.begin(), closing.end());
        if (latest <= now || until <= now)
            return true;
        cv.wait_until(lk, std::min(latest, until));
    }
}

void pinLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (::dladdr(reinterpret_cast<void *>(&pinLibrary), &info) && info.dli_fname)
            ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
    });
}

// ---------------------------------------------------------------- sound server

struct ServerSink::Shared {
    std::mutex mu;
    std::condition_variable cv;
    Job job = Job::None;
    bool ok = false;
    // Atomic, since a wait for the server asks them without mu.
    std::atomic<bool> interrupted{false};
    std::atomic<bool> yielding{false};
    // Let go of after a call overran: nothing it holds is wanted any more.
    std::atomic<bool> abandoned{false};
    bool overran = false;
    bool quit = false;
    bool parked = false;
    // what is queued is to be dropped before anything else
    bool dropPending = false;
    // a call to the server under way in play(), since when
    bool inCall = false;
    Clock::time_point callSince;
    // when a write that waited for room last got it: the server's last sign
    // of life while the stream was full
    Clock::time_point roomMadeAt;
    // play() waits for the next call to the server to start
    bool awaitingCall = false;
    std::function<void(Sink &)> work;
    // its entry in retired().closing once let go of
    std::list<Clock::time_point>::iterator closing;
    // when a parked output closes
    Clock::time_point closeAt;
    long rate = 0;
    int channels = 0;
    // The device, one of the two; set and reset under mu, by the output's
    // own thread only.
    std::unique_ptr<PulseStream> pulse;
    out123_handle *alsa = nullptr;
    // Only the output's own thread touches these: what the stream took
    // before its first wait for room, once known, and what it has taken so
    // far until then.
    bool fillKnown = false;
    size_t fill = 0;
    size_t freshBytes = 0;

    bool hasDevice() const { return pulse || alsa; }
    // What the server holds is given up only for an output abandoned.
    PulseStream::GiveUp ifAbandoned()
    {
        return [this] { return abandoned.load(); };
    }
    // Wakes a wait for the server under way; called under mu, which keeps
    // the device.
    void wakeDevice()
    {
        if (pulse)
            pulse->wake();
    }

    // Only the output's own thread calls these.
    bool openDevice();
    void dropDevice();
    void closeDevice(bool drop);
};

bool ServerSink::Shared::openDevice()
{
    fillKnown = false;
    fill = 0;
    freshBytes = 0;
    auto stream = std::make_unique<PulseStream>();
    if (stream->open("Jubilo", rate, channels, ifAbandoned())) {
        std::lock_guard lk(mu);
        pulse = std::move(stream);
        roomMadeAt = {};
        return true;
    }
    stream.reset();
    if (abandoned.load())
        return false;
    // No sound server answers: ALSA, through libout123.
    out123_handle *handle = out123_new();
    if (!handle)
        return false;
    {
        std::lock_guard lk(mu);
        alsa = handle;
        roomMadeAt = {};
    }
    out123_param_int(handle, OUT123_ADD_FLAGS, OUT123_QUIET);
    out123_param_float(handle, OUT123_DEVICEBUFFER, 0.2);
    out123_param_string(handle, OUT123_NAME, "Jubilo");
    if (out123_open(handle, "alsa", nullptr) != OUT123_OK)
        return false;
    return out123_start(handle, rate, channels, MPG123_ENC_SIGNED_16) == OUT123_OK;
}

void ServerSink::Shared::dropDevice()
{
    if (pulse)
        pulse->drop(ifAbandoned());
    else if (alsa)
        out123_drop(alsa);
}

void ServerSink::Shared::closeDevice(bool drop)
{
    std::unique_ptr<PulseStream> stream;
    out123_handle *handle = nullptr;
    {
        std::lock_guard lk(mu);
        std::swap(stream, pulse);
        std::swap(handle, alsa);
    }
    // What is queued plays out before the device closes; a stream closed
    // without is dropped by the server.
    if (stream && !drop)
        stream->drain(ifAbandoned());
    stream.reset();
    if (handle) {
        if (drop)
            out123_drop(handle);
        else
            out123_drain(handle);
        out123_del(handle);
    }
}

// The output as play()'s work sees it on the output's own thread: each call
// to the server is marked, so that play() can tell one that stalls.
class ServerSink::Here final : public Sink {
public:
    explicit Here(Shared &s) : m_s(s) {}

    bool ok() const { return m_ok; }

    bool room(size_t most, size_t &bytes) override
    {
        bytes = 0;
        if (!begin())
            return false;
        if (!m_s.pulse) {
            // libout123 waits in its writes instead.
            bytes = std::min(most, kWritePiece);
            return end(true);
        }
        const auto since = Clock::now();
        bytes = m_s.pulse->room(most, [this] {
            return m_s.interrupted.load() || m_s.abandoned.load() || m_s.yielding.exchange(false);
        });
        const auto now = Clock::now();
        // Given up or yielding, it is still fine.
        if (bytes == 0)
            return end(!m_s.pulse->failed()) && !m_s.interrupted.load();
        return end(true, now - since >= kWaited ? now : Clock::time_point{});
    }

    bool write(const unsigned char *data, size_t bytes) override
    {
        m_held = {};
        if (m_s.pulse) {
            if (!begin())
                return false;
            const bool ok = m_s.pulse->write(data, bytes, [this] {
                return m_s.interrupted.load() || m_s.abandoned.load();
            });
            if (!end(!m_s.pulse->failed()) || !ok)
                return false;
            const PulseStream::Unplayed unplayed = m_s.pulse->unplayed();
            m_held = {unplayed.at, unplayed.bytes};
            return true;
        }
        for (size_t at = 0; at < bytes; at += kWritePiece) {
            if (!begin())
                return false;
            const size_t piece = std::min(kWritePiece, bytes - at);
            const auto since = Clock::now();
            // libout123 takes the samples as non-const and only reads them.
            const bool ok = out123_play(m_s.alsa, const_cast<unsigned char *>(data) + at, piece) == piece
                && out123_errcode(m_s.alsa) == OUT123_OK;
            const auto now = Clock::now();
            const bool waited = now - since >= kWaited;
            if (!end(ok, waited ? now : Clock::time_point{}))
                return false;
            noteFill(piece, waited, now);
        }
        return true;
    }

    Held held() const override { return m_held; }

    void drop() override
    {
        if (begin()) {
            m_s.dropDevice();
            end(true);
        }
    }

    bool drain() override
    {
        if (!begin())
            return false;
        if (m_s.pulse)
            return end(m_s.pulse->drain(m_s.ifAbandoned()));
        out123_drain(m_s.alsa);
        return end(out123_errcode(m_s.alsa) == OUT123_OK);
    }

    bool live() const override { return true; }

    bool reopen() override
    {
        if (!begin())
            return false;
        m_s.closeDevice(true);
        return end(m_s.openDevice());
    }

private:
    // On ALSA, a fresh stream takes about its buffer's worth before a piece
    // has to wait for room, and after each wait it is about that full
    // again. The pieces are large, so that worth is counted short rather
    // than over.
    void noteFill(size_t piece, bool waited, Clock::time_point now)
    {
        if (waited) {
            if (!m_s.fillKnown) {
                m_s.fill = m_s.freshBytes;
                m_s.fillKnown = true;
            }
            m_held = {now, m_s.fill};
        } else if (!m_s.fillKnown) {
            m_s.freshBytes += piece;
        }
    }

    // false when interrupted or with no device
    bool begin()
    {
        std::lock_guard lk(m_s.mu);
        if (m_s.interrupted || !m_s.hasDevice())
            return false;
        m_s.inCall = true;
        m_s.callSince = Clock::now();
        if (m_s.awaitingCall)
            m_s.cv.notify_all();
        return true;
    }
    bool end(bool ok, Clock::time_point roomMadeAt = {})
    {
        std::lock_guard lk(m_s.mu);
        m_s.inCall = false;
        if (ok && roomMadeAt != Clock::time_point{})
            m_s.roomMadeAt = roomMadeAt;
        m_ok = ok;
        return ok;
    }

    Shared &m_s;
    bool m_ok = true;
    Held m_held;
};

ServerSink::ServerSink() : m_s(std::make_shared<Shared>())
{
    std::thread(run, m_s).detach();
}

ServerSink::~ServerSink()
{
    // Counted until its thread has closed the device, which may wait for a
    // call still under way; one that overran a deadline is stalled, so it
    // is not waited for, and what it holds would be heard late.
    pinLibrary();
    {
        std::lock_guard rl(retired().mu);
        std::lock_guard lk(m_s->mu);
        m_s->quit = true;
        m_s->abandoned = m_s->overran;
        m_s->wakeDevice();
        const auto deadline = m_s->overran ? Clock::now() : Clock::now() + kStallTimeout;
        m_s->closing = retired().closing.insert(retired().closing.end(), deadline);
    }
    m_s->cv.notify_all();
}

bool ServerSink::open(long rate, int channels, Clock::time_point deadline, bool (*stopped)())
{
    std::unique_lock lk(m_s->mu);
    m_s->rate = rate;
    m_s->channels = channels;
    m_s->job = Job::Open;
    m_s->cv.notify_all();
    if (!m_s->cv.wait_until(lk, deadline, [&] { return m_s->job == Job::None || stopped(); })) {
        m_s->overran = true;
        return false;
    }
    // Cut short by a stop, it is not overrun: a server that answers soon
    // makes it an output the next stream can take up.
    return m_s->job == Job::None && m_s->ok;
}

bool ServerSink::matches(long rate, int channels) const { return m_s->rate == rate && m_s->channels == channels; }

void ServerSink::park(Clock::time_point dryAt)
{
    {
        std::lock_guard lk(m_s->mu);
        m_s->parked = true;
        m_s->closeAt = dryAt + kParkedFor;
    }
    m_s->cv.notify_all();
}

void ServerSink::parkStopped()
{
    {
        std::lock_guard lk(m_s->mu);
        m_s->parked = true;
        m_s->dropPending = true;
        m_s->closeAt = Clock::now() + kStoppedParkedFor;
    }
    m_s->cv.notify_all();
}

bool ServerSink::unpark(Clock::time_point deadline, bool (*stopped)())
{
    std::unique_lock lk(m_s->mu);
    m_s->parked = false;
    const auto free = [this] { return m_s->job == Job::None && !m_s->dropPending; };
    // Until the stream cut short by a stop has returned, it must stay cut short.
    if (!m_s->cv.wait_until(lk, deadline, [&] { return free() || stopped(); }) || !free())
        return false;
    m_s->interrupted = false;
    m_s->yielding = false;
    return m_s->hasDevice() && m_s->ok && !m_s->overran;
}

bool ServerSink::finishingWrite() const
{
    std::lock_guard lk(m_s->mu);
    // On ALSA a write cut short returns after its piece; on the sound
    // server the stream is dropped, which the server answers with its
    // next cycle.
    return ((m_s->job == Job::Play && m_s->interrupted) || m_s->dropPending) && !m_s->overran
        && Clock::now() - m_s->roomMadeAt < kUnparkTimeout;
}

bool ServerSink::play(std::function<void(Sink &)> work)
{
    Shared &s = *m_s;
    std::unique_lock lk(s.mu);
    if (s.job != Job::None || s.interrupted || s.overran || !s.hasDevice())
        return false;
    s.work = std::move(work);
    s.job = Job::Play;
    s.cv.notify_all();
    for (;;) {
        if (s.job == Job::None)
            return true;
        if (s.interrupted)
            return false;
        if (s.inCall) {
            const auto deadline = s.callSince + kStallTimeout;
            if (Clock::now() >= deadline) {
                s.overran = true;
                return false;
            }
            s.cv.wait_until(lk, deadline);
        } else {
            // Decoding, paused or between calls: nothing can stall until
            // the next call starts, which wakes this.
            s.awaitingCall = true;
            s.cv.wait(lk);
            s.awaitingCall = false;
        }
    }
}

void ServerSink::interrupt()
{
    {
        std::lock_guard lk(m_s->mu);
        m_s->interrupted = true;
        m_s->wakeDevice();
    }
    m_s->cv.notify_all();
}

void ServerSink::yield()
{
    std::lock_guard lk(m_s->mu);
    m_s->yielding = true;
    m_s->wakeDevice();
}

void ServerSink::run(std::shared_ptr<Shared> s)
{
    std::unique_lock lk(s->mu);
    for (;;) {
        const auto pending = [&] { return s->job != Job::None || s->quit; };
        if (s->dropPending && !pending()) {
            if (s->hasDevice()) {
                lk.unlock();
                s->dropDevice();
                lk.lock();
            }
            s->dropPending = false;
            s->cv.notify_all();
            continue;
        }
        if (s->parked && s->hasDevice() && !pending()) {
            // The clock that set closeAt runs a little ahead of the server,
            // so what is queued plays out as the device closes.
            if (!s->cv.wait_until(lk, s->closeAt, [&] { return pending() || !s->parked; })) {
                lk.unlock();
                s->closeDevice(false);
                lk.lock();
            }
            continue;
        }
        // Woken by park() too, so that a parked output closes in time.
        s->cv.wait(lk, [&] { return pending() || s->dropPending || (s->parked && s->hasDevice()); });
        if (!pending())
            continue;
        if (s->job == Job::None)
            break;
        bool ok = false;
        if (s->job == Job::Open) {
            lk.unlock();
            ok = s->openDevice();
        } else {
            auto work = std::move(s->work);
            s->work = nullptr;
            lk.unlock();
            Here here(*s);
            work(here);
            ok = here.ok();
        }
        lk.lock();
        s->ok = ok;
        s->job = Job::None;
        s->cv.notify_all();
    }
    const bool drop = s->abandoned || s->dropPending;
    const auto closing = s->closing;
    lk.unlock();
    s->closeDevice(drop);
    {
        std::lock_guard rl(retired().mu);
        retired().closing.erase(closing);
    }
    retired().cv.notify_all();
}

// ---------------------------------------------------------------- WAV file

namespace {

void put16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

} // namespace

WavSink::~WavSink()
{
    if (m_file) {
        finish();
        std::fclose(m_file);
    }
}

bool WavSink::open(const std::string &name, long rate, int channels)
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

bool WavSink::write(const unsigned char *data, size_t bytes)
{
    if (std::fwrite(data, 1, bytes, m_file) != bytes)
        return false;
    m_dataBytes += bytes;
    return true;
}

bool WavSink::writeHeader(uint64_t dataBytes)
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

bool WavSink::finish()
{
    if (m_finished)
        return true;
    m_finished = true;
    if (std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0)
        return false;
    bool ok = writeHeader(m_dataBytes);
    return std::fflush(m_file) == 0 && ok;
}

} // namespace mpegdll
