#include "audio/LoudnessMeter.h"

#include <ebur128.h>
#include <mpg123.h>

#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle *h) const
    {
        mpg123_close(h);
        mpg123_delete(h);
    }
};
struct MeterDeleter {
    void operator()(ebur128_state *s) const { ebur128_destroy(&s); }
};
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<double> MeasureLoudness(const std::string &path, const std::atomic<bool> &cancel)
{
    // As the decoding library opens files: never block on a FIFO or device.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> mh(mpg123_new(nullptr, &err));
    if (!mh)
        return std::nullopt;
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.);
    // Float samples straight from the synthesis: no rounding to 16 bits, and
    // what a loud master clips at 16 bits is still counted.
    mpg123_format_none(mh.get());
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_fd(mh.get(), file.fd) != MPG123_OK)
        return std::nullopt;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1
        || channels > 2)
        return std::nullopt;
    // Later frames of another format are converted to this one.
    mpg123_format_none(mh.get());
    mpg123_format(mh.get(), rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);

    std::unique_ptr<ebur128_state, MeterDeleter> meter(
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I));
    if (!meter)
        return std::nullopt;
    if (channels == 1)
        ebur128_set_channel(meter.get(), 0, EBUR128_DUAL_MONO);

    std::vector<float> block(static_cast<size_t>(4608 * channels));
    int badBlocks = 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        size_t done = 0;
        const int rc = mpg123_read(mh.get(), block.data(), block.size() * sizeof(float), &done);
        const size_t frames = done / (sizeof(float) * static_cast<size_t>(channels));
        if (frames > 0 && ebur128_add_frames_float(meter.get(), block.data(), frames) != EBUR128_SUCCESS)
            return std::nullopt;
        if (rc == MPG123_DONE)
            break;
        // Damage libmpg123 cannot skip by itself ends the measurement where
        // playing would end the track.
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0 && ++badBlocks > 16)
            break;
        if (done > 0)
            badBlocks = 0;
    }
    double lufs = 0;
    if (ebur128_loudness_global(meter.get(), &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
        return std::nullopt;
    return lufs;
}
