#include "StreamOutput.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace mpegdll {

namespace {

struct Address {
    sockaddr_storage addr{};
    socklen_t length = 0;
    bool ok = false;
};

// HOST:PORT or [HOST]:PORT into its parts; false when there is no port.
bool split(const std::string &address, std::string &host, std::string &port)
{
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 >= address.size())
        return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return !host.empty();
}

Address resolve(const std::string &host, const std::string &port, int flags)
{
    Address result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list)
        return result;
    std::copy_n(reinterpret_cast<const unsigned char *>(list->ai_addr), list->ai_addrlen,
                reinterpret_cast<unsigned char *>(&result.addr));
    result.length = list->ai_addrlen;
    result.ok = true;
    ::freeaddrinfo(list);
    return result;
}

timespec toTimespec(Clock::time_point t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts;
    ts.tv_sec = static_cast<time_t>(std::max<int64_t>(ns, 1) / 1000000000);
    ts.tv_nsec = static_cast<long>(std::max<int64_t>(ns, 1) % 1000000000);
    return ts;
}

} // namespace

StreamSink::StreamSink(std::string address)
    : m_address(std::move(address))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    // steady_clock is CLOCK_MONOTONIC, so its time points are the timer's.
    , m_timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
}

StreamSink::~StreamSink()
{
    disconnect();
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_timer >= 0)
        ::close(m_timer);
}

void StreamSink::setFormat(long rate, int channels)
{
    if (rate != m_rate || channels != m_channels)
        m_clockOn = false;
    m_rate = rate;
    m_channels = channels;
    m_frameBytes = static_cast<size_t>(std::max(channels, 1)) * 2;
}

void StreamSink::interrupt()
{
    m_interrupted.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
}

void StreamSink::resume()
{
    uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(m_wake, &count, sizeof count);
    m_interrupted.store(false);
}

void StreamSink::disconnect()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_clockOn = false;
}

bool StreamSink::wait(short events, Clock::time_point deadline, bool interruptible)
{
    const timespec at = toTimespec(deadline);
    itimerspec alarm{};
    alarm.it_value = at;
    if (m_wake < 0 || m_timer < 0 || ::timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &alarm, nullptr) != 0)
        return false;
    for (;;) {
        if (interruptible && m_interrupted.load())
            return false;
        // POLLRDHUP: a server that goes away is noticed while waiting, not
        // only at the next write.
        pollfd fds[3] = {{m_wake, POLLIN, 0}, {m_timer, POLLIN, 0}, {m_fd, static_cast<short>(events | POLLRDHUP), 0}};
        // An interruption already seen stays readable: not polled again.
        pollfd *first = interruptible ? fds : fds + 1;
        const int n = ::poll(first, static_cast<nfds_t>((m_fd >= 0 ? 3 : 2) - (first - fds)), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (interruptible && fds[0].revents)
            return false;
        if (m_fd >= 0 && fds[2].revents) {
            if (fds[2].revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))
                return false;
            if (fds[2].revents & POLLIN) {
                // A source server sends nothing; whatever comes is read away.
                char junk[256];
                const auto got = ::recv(m_fd, junk, sizeof junk, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    return false;
            }
            if (fds[2].revents & events & ~POLLIN)
                return true;
        }
        if (fds[1].revents) {
            uint64_t expirations = 0;
            [[maybe_unused]] const auto r = ::read(m_timer, &expirations, sizeof expirations);
            return events == 0;
        }
    }
}

bool StreamSink::connect()
{
    const auto deadline = Clock::now() + kOpenTimeout;
    std::string host;
    std::string port;
    if (!split(m_address, host, port))
        return false;
    Address addr = resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV);
    if (!addr.ok) {
        // A name may take the resolver any time; it runs on a thread of its
        // own, so that a stop does not wait for it.
        pinLibrary();
        auto task = std::make_shared<std::packaged_task<Address()>>([host, port] { return resolve(host, port, 0); });
        auto result = task->get_future();
        std::thread([task] { (*task)(); }).detach();
        while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (m_interrupted.load() || Clock::now() >= deadline)
                return false;
        }
        addr = result.get();
        if (!addr.ok)
            return false;
    }
    m_fd = ::socket(addr.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    // Each write is a block of about 100 ms: it goes out at once.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&addr.addr), addr.length) != 0) {
        if (errno != EINPROGRESS || !wait(POLLOUT, deadline, true)) {
            disconnect();
            return false;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            disconnect();
            return false;
        }
    }
    m_clockOn = false;
    return true;
}

bool StreamSink::write(const unsigned char *data, size_t bytes)
{
    if (m_interrupted.load() || m_rate <= 0)
        return false;
    if (m_fd < 0 && !connect())
        return false;
    const auto now = Clock::now();
    const auto due = [this](int64_t frames) {
        return m_t0 + std::chrono::nanoseconds(frames * 1000000000 / m_rate);
    };
    // Run dry (a pause, a first write, a track that came late): the server
    // has played everything, and this block is the music of now.
    if (!m_clockOn || due(m_sent) < now) {
        m_clockOn = true;
        m_t0 = now;
        m_sent = 0;
    }
    if (!wait(0, due(m_sent) - kStreamLead, true)) {
        if (!m_interrupted.load())
            disconnect();
        return false;
    }
    size_t at = 0;
    while (at < bytes) {
        const auto n = ::send(m_fd, data + at, bytes - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket: the server reads slower than this clock runs (a
        // remote one whose clock is slower), or has stopped reading. A
        // block once begun goes out whole, even past a stop: a piece of a
        // frame would shift every sample after it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, Clock::now() + kStallTimeout, false))
            continue;
        disconnect();
        return false;
    }
    m_sent += static_cast<int64_t>(bytes / m_frameBytes);
    m_taken += bytes;
    return true;
}

} // namespace mpegdll
