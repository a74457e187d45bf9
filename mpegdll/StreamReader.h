#pragma once
// The reader libmpg123 is given in place of its own: it reads a file
// descriptor or the host's stream callbacks.
#include "mpegdll.h"

#include <mpg123.h>

#include <cstddef>
#include <vector>
#include <sys/types.h>

namespace mpegdll {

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

    // Read ahead from fd: libmpg123 asks for each frame's header and body
    // apart, a few hundred bytes at a time, and a system call for each
    // is most of what reading costs.
    std::vector<unsigned char> ahead;
    size_t aheadAt = 0;
    size_t aheadEnd = 0;
};

// true while a stop is under way (the engine's): reads then fail at once.
bool readsGiveUp();

mpg123_ssize_t inputRead(void *handle, void *buffer, size_t bytes);
off_t inputSeek(void *handle, off_t offset, int whence);

} // namespace mpegdll
