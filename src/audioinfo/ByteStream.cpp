#include "audioinfo/ByteStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::int32_t dosTimeOf(const struct timespec &mtime)
{
    struct tm local {};
    const time_t seconds = mtime.tv_sec;
    if (!localtime_r(&seconds, &local))
        return -1;
    return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec);
}

} // namespace

EFOpenError::EFOpenError(const std::string &path) : EStreamError("Cannot open file " + path) {}

EReadError::EReadError() : EStreamError("Stream read error") {}

std::int32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980 || year > 2107)
        return -1;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) | (static_cast<std::uint32_t>(month) << 5) |
                               static_cast<std::uint32_t>(day);
    // A leap second (60) still fits the five-bit field as 30.
    const std::uint32_t time = (static_cast<std::uint32_t>(hour) << 11) | (static_cast<std::uint32_t>(minute) << 5) |
                               static_cast<std::uint32_t>(second / 2);
    return static_cast<std::int32_t>((date << 16) | time);
}

void TByteStream::readBuffer(std::uint8_t *buffer, std::size_t length)
{
    if (length == 0)
        return;
    if (readAt(m_position, buffer, length) != length)
        throw EReadError();
    m_position += static_cast<std::int64_t>(length);
}

std::size_t TMemoryByteStream::readAt(std::int64_t offset, std::uint8_t *buffer, std::size_t length)
{
    if (offset < 0 || offset >= size())
        return 0;
    const std::size_t n = std::min(length, m_bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, m_bytes.data() + offset, n);
    return n;
}

TFileByteStream::TFileByteStream(const std::string &path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        throw EFOpenError(path);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw EFOpenError(path);
    }
    m_size = st.st_size;
    m_dosTime = dosTimeOf(st.st_mtim);
    m_mode = static_cast<std::int32_t>(st.st_mode);
}

TFileByteStream::~TFileByteStream()
{
    ::close(m_fd);
}

std::size_t TFileByteStream::preadFully(std::int64_t offset, std::uint8_t *buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t TFileByteStream::readAt(std::int64_t offset, std::uint8_t *buffer, std::size_t length)
{
    if (offset < 0 || offset >= m_size)
        return 0;
    length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), m_size - offset));
    if (length >= kBlockSize)
        return preadFully(offset, buffer, length);
    // Small reads are served from two blocks, the one used less recently
    // being read again at the first read that neither holds; a block that
    // would run past the end of the file ends there. The reader's reads
    // cluster at the start (the header search, the next frame, the Xing
    // header, an ID3v2 tag) and at the end (the ID3v1 tag, an APE tag): one
    // system call for each end.
    const std::int64_t end = offset + static_cast<std::int64_t>(length);
    const auto holds = [&](const Block &b) {
        return b.bytes && offset >= b.start && end <= b.start + static_cast<std::int64_t>(b.size);
    };
    Block *block = holds(m_blocks[0]) ? &m_blocks[0] : holds(m_blocks[1]) ? &m_blocks[1] : nullptr;
    if (!block) {
        block = &m_blocks[m_recent == &m_blocks[0] ? 1 : 0];
        if (!block->bytes)
            block->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
        const auto most = static_cast<std::int64_t>(kBlockSize);
        block->start = offset;
        block->size = preadFully(block->start, block->bytes.get(),
                                 static_cast<std::size_t>(std::min(most, m_size - block->start)));
    }
    m_recent = block;
    // Shorter only when the file was cut since it was opened.
    const std::int64_t blockEnd = block->start + static_cast<std::int64_t>(block->size);
    if (offset >= blockEnd)
        return 0;
    const auto n = static_cast<std::size_t>(std::min(end, blockEnd) - offset);
    std::memcpy(buffer, block->bytes.get() + (offset - block->start), n);
    return n;
}
