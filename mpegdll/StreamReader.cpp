#include "StreamReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace mpegdll {

namespace {

constexpr size_t kReadAhead = 64 * 1024;

ssize_t readFile(int fd, void *buffer, size_t bytes)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

mpg123_ssize_t readAhead(Input &in, void *buffer, size_t bytes)
{
    auto *to = static_cast<unsigned char *>(buffer);
    const size_t got = std::min(bytes, in.aheadEnd - in.aheadAt);
    if (got > 0) {
        std::memcpy(to, in.ahead.data() + in.aheadAt, got);
        in.aheadAt += got;
    }
    if (got == bytes)
        return static_cast<mpg123_ssize_t>(got);
    // What is asked for past the buffer: a large read goes straight to the
    // caller, a small one refills the buffer.
    if (bytes - got >= kReadAhead) {
        const ssize_t n = readFile(in.fd, to + got, bytes - got);
        if (n < 0)
            return got > 0 ? static_cast<mpg123_ssize_t>(got) : -1;
        return static_cast<mpg123_ssize_t>(got + static_cast<size_t>(n));
    }
    in.ahead.resize(kReadAhead);
    const ssize_t n = readFile(in.fd, in.ahead.data(), kReadAhead);
    in.aheadAt = 0;
    in.aheadEnd = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0 && got == 0)
        return -1;
    const size_t more = std::min(bytes - got, in.aheadEnd);
    std::memcpy(to + got, in.ahead.data(), more);
    in.aheadAt = more;
    return static_cast<mpg123_ssize_t>(got + more);
}

} // namespace

mpg123_ssize_t inputRead(void *handle, void *buffer, size_t bytes)
{
    auto *in = static_cast<Input *>(handle);
    if (readsGiveUp())
        return -1;
    if (!in->stream)
        return readAhead(*in, buffer, bytes);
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
    if (!in->stream) {
        // The file's own offset is ahead of the reader's by what is buffered.
        const off_t buffered = static_cast<off_t>(in->aheadEnd - in->aheadAt);
        if (whence == SEEK_CUR)
            offset -= buffered;
        const off_t at = ::lseek(in->fd, offset, whence);
        if (at >= 0)
            in->aheadAt = in->aheadEnd = 0;
        return at;
    }
    if (in->nonseekable || !in->seekCb || offset > INT32_MAX || offset < INT32_MIN)
        return -1;
    int32_t res = -1;
    in->seekCb(in->user, in->context, static_cast<int32_t>(offset), whence, &res);
    return res;
}

} // namespace mpegdll
