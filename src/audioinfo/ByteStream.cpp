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
    const auto aheadEnd = m_aheadStart + static_cast<std::int64_t>(m_ahead.size());
    const bool inBlock = offset >= m_aheadStart && offset < aheadEnd;
    // A small read that goes on where the last one ended is a scan (the
    // header search past a leading ID3v2 tag): fetch one block ahead, so
    // the scan costs a few system calls instead of one per chunk. Reads at
    // scattered places go straight to the file.
    if (!inBlock && offset == m_lastEnd && length < kReadAhead) {
        m_ahead.resize(kReadAhead);
        m_ahead.resize(preadFully(offset, m_ahead.data(), m_ahead.size()));
        m_aheadStart = offset;
    }
    std::size_t n;
    if (offset >= m_aheadStart && offset + static_cast<std::int64_t>(length) <= m_aheadStart +
                                                                                   static_cast<std::int64_t>(m_ahead.size())) {
        n = length;
        std::memcpy(buffer, m_ahead.data() + (offset - m_aheadStart), n);
    } else {
        n = preadFully(offset, buffer, length);
    }
    m_lastEnd = offset + static_cast<std::int64_t>(n);
    return n;
}
