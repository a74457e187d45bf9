#include "StreamReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <unistd.h>

namespace mpegdll {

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

} // namespace mpegdll
