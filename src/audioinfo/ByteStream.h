#pragma once
// The byte sources the readers parse: a file or a block of memory, with
// the file layer's failures.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

// Failures of the file layer. what() is the message shown to the user.
class EStreamError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "Cannot open file <path>": missing, unreadable, or not a regular file.
class EFOpenError : public EStreamError
{
public:
    explicit EFOpenError(const std::string &path);
};

// The stream delivered fewer bytes than its size promised.
class EReadError : public EStreamError
{
public:
    EReadError();
};

// A seekable byte source: the parsers' only view of a file. Implementations
// answer size() and readAt(); the position is kept here.
class TByteStream
{
public:
    virtual ~TByteStream() = default;

    virtual std::int64_t size() const = 0;
    // Up to length bytes at offset; fewer only at the end of the data.
    virtual std::size_t readAt(std::int64_t offset, std::uint8_t *buffer, std::size_t length) = 0;

    std::int64_t position() const { return m_position; }
    void seek(std::int64_t position) { m_position = position; }
    // Exactly length bytes from the position, or EReadError.
    void readBuffer(std::uint8_t *buffer, std::size_t length);

private:
    std::int64_t m_position = 0;
};

class TMemoryByteStream : public TByteStream
{
public:
    explicit TMemoryByteStream(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::size_t readAt(std::int64_t offset, std::uint8_t *buffer, std::size_t length) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// A regular file opened read-only. Opening never blocks (O_NONBLOCK) and
// refuses anything that is not a regular file, so a FIFO or a device named
// ".mp3" cannot hang or feed the reader.
class TFileByteStream : public TByteStream
{
public:
    explicit TFileByteStream(const std::string &path);
    ~TFileByteStream() override;
    TFileByteStream(const TFileByteStream &) = delete;
    TFileByteStream &operator=(const TFileByteStream &) = delete;

    // The size the file had when it was opened: nothing past it is read.
    std::int64_t size() const override { return m_size; }
    std::size_t readAt(std::int64_t offset, std::uint8_t *buffer, std::size_t length) override;

    // The last-write time as a packed DOS date-time in local time, -1 when
    // the date lies outside 1980-2107.
    std::int32_t dosTime() const { return m_dosTime; }
    std::int32_t mode() const { return m_mode; }

private:
    // A page: the first frame, the one after it, the Xing header and a short
    // ID3v2 tag lie within the first; a header search through a longer tag
    // reads on a page at a time.
    static constexpr std::size_t kBlockSize = 4096;
    struct Block
    {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::int64_t start = 0;
        std::size_t size = 0;
    };
    std::size_t preadFully(std::int64_t offset, std::uint8_t *buffer, std::size_t length);

    int m_fd = -1;
    std::int64_t m_size = 0;
    Block m_blocks[2]; // what small reads near the start and near the end are served from
    const Block *m_recent = nullptr;
    std::int32_t m_dosTime = -1;
    std::int32_t m_mode = -1;
};

// Packs a broken-down local time as a DOS date-time (date in the high 16
// bits, two-second time in the low 16); -1 outside 1980-2107.
std::int32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);
