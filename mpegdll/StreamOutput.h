#pragma once
// The PCM stream output: raw s16le samples over TCP to a listening server,
// such as a Snapcast tcp source in server mode, which timestamps what it
// reads and hands it to its clients. Such a server reads in real time and
// takes whatever comes as the music of that moment, so the output paces
// itself by a clock of its own (absolute deadlines on a timerfd), a little
// ahead of the server: enough to bridge a track change, little enough that
// a pause or a skip is heard soon. One connection carries every track; what
// went out cannot be taken back, so a pause resumes after the last sample
// sent rather than going back to the one being heard.
#include "Output.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace mpegdll {

// How far the stream runs ahead of the server's reading: it covers the
// time from a track's last write to the next track's first (the end
// callback, an Open, a Play), and is what a Pause or a Next still plays.
constexpr auto kStreamLead = std::chrono::milliseconds(200);

class StreamSink final : public Sink {
public:
    // `address` is HOST:PORT ([v6]:PORT for an IPv6 literal); nothing
    // connects before the first write.
    explicit StreamSink(std::string address);
    ~StreamSink() override;
    StreamSink(const StreamSink &) = delete;
    StreamSink &operator=(const StreamSink &) = delete;

    const std::string &address() const { return m_address; }
    // The format of the track about to play; another one than the last
    // starts the stream's clock again.
    void setFormat(long rate, int channels);
    // From any thread: a write waiting for its time or for the server
    // returns false at once, until resume().
    void interrupt();
    void resume();
    bool connected() const { return m_fd >= 0; }

    // Blocks until the data's time has come (less the lead), connecting
    // first when not connected; false when interrupted, or when the server
    // refuses, does not answer within kOpenTimeout, goes away or takes
    // nothing for kStallTimeout: the connection is then closed, and the
    // next write tries a fresh one.
    bool write(const unsigned char *data, size_t bytes) override;
    // What went out is the server's.
    void drop() override {}
    // Paced: by the time the last write returns everything is out.
    bool drain() override { return true; }
    // What is heard is what was sent: a pause or a seek takes nothing back.
    bool live() const override { return false; }
    uint64_t taken() const override { return m_taken; }

private:
    bool connect();
    void disconnect();
    // Waits for `events` on the socket (0: none, only the time) until
    // `deadline`; false on interruption (when `interruptible`), a timeout
    // when events were asked for, or the server closing or failing.
    bool wait(short events, Clock::time_point deadline, bool interruptible);

    std::string m_address;
    int m_fd = -1;
    int m_wake = -1;
    int m_timer = -1;
    std::atomic<bool> m_interrupted{false};
    long m_rate = 0;
    int m_channels = 0;
    size_t m_frameBytes = 4;
    // When the stream's sample 0 is due at the server, and how many frames
    // have gone out since: sample n is due at m_t0 + n / rate.
    bool m_clockOn = false;
    Clock::time_point m_t0;
    int64_t m_sent = 0;
    uint64_t m_taken = 0;
};

} // namespace mpegdll
