#include "SoundProbe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <cstdlib>

namespace {
constexpr int kFrameBytes = 4;
}

SoundProbe::SoundProbe(int latencyMs) : m_latencyMs(latencyMs) { m_file = m_dir.filePath("monitor.raw"); }

SoundProbe::SoundProbe(int latencyMs, const QString &server, const QString &sink)
    : m_latencyMs(latencyMs), m_server(server), m_sink(sink)
{
    m_file = m_dir.filePath("monitor.raw");
}

SoundProbe::~SoundProbe() { stop(); }

bool SoundProbe::available() { return qEnvironmentVariableIsSet("PULSE_SERVER") && qEnvironmentVariableIsSet("JUBILO_SINK"); }

bool SoundProbe::start()
{
    if (m_server.isEmpty() && !available()) {
        m_error = "PULSE_SERVER and JUBILO_SINK are not set";
        return false;
    }
    const QString device = (m_server.isEmpty() ? qEnvironmentVariable("JUBILO_SINK") : m_sink) + ".monitor";
    if (!m_server.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", m_server);
        m_parec.setProcessEnvironment(env);
    }
    m_parec.setStandardOutputFile(m_file);
    m_parec.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_parec.start("parec", {"--latency-msec=" + QString::number(m_latencyMs), "--device=" + device, "--format=s16le", "--rate=44100",
                            "--channels=2", "--raw"});
    if (!m_parec.waitForStarted(5000)) {
        m_error = "parec did not start: " + m_parec.errorString();
        return false;
    }
    return true;
}

bool SoundProbe::waitForData(int timeoutMs)
{
    if (!waitForFrames(1, timeoutMs)) {
        m_error = "parec recorded nothing";
        return false;
    }
    return true;
}

void SoundProbe::stop()
{
    if (m_parec.state() != QProcess::NotRunning) {
        m_parec.terminate();
        if (!m_parec.waitForFinished(2000)) {
            m_parec.kill();
            m_parec.waitForFinished(2000);
        }
    }
}

int64_t SoundProbe::frames() const { return QFileInfo(m_file).size() / kFrameBytes; }

bool SoundProbe::waitForFrames(int64_t count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (frames() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

std::vector<int16_t> SoundProbe::samples(int64_t from, int64_t count) const
{
    std::vector<int16_t> mono;
    QFile file(m_file);
    if (from < 0 || count <= 0 || !file.open(QIODevice::ReadOnly) || !file.seek(from * kFrameBytes))
        return mono;
    const QByteArray raw = file.read(count * kFrameBytes);
    const auto *p = reinterpret_cast<const unsigned char *>(raw.constData());
    const int64_t n = raw.size() / kFrameBytes;
    mono.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const auto left = static_cast<int16_t>(p[4 * i] | (p[4 * i + 1] << 8));
        const auto right = static_cast<int16_t>(p[4 * i + 2] | (p[4 * i + 3] << 8));
        mono.push_back(static_cast<int16_t>((left + right) / 2));
    }
    return mono;
}

SoundProbe::Analysis SoundProbe::analyse(int64_t from, int64_t count) const
{
    return analyse(samples(from, count), kRate);
}

SoundProbe::Analysis SoundProbe::analyse(const std::vector<int16_t> &mono, int rate)
{
    Analysis result;
    if (mono.empty())
        return result;
    double sum = 0;
    int peak = 0;
    for (int16_t s : mono) {
        sum += double(s) * s;
        peak = std::max(peak, std::abs(int(s)));
    }
    result.rms = std::sqrt(sum / double(mono.size()));
    result.silent = peak < 200;
    if (result.silent)
        return result;
    // Rising zero crossings, placed between samples by linear interpolation:
    // exact enough for the pure tones the tests play. A crossing counts only
    // on a full swing, from below -swing to above +swing, so the small ripples
    // a resampler leaves around a tone's start and end count for nothing.
    const int swing = peak / 4;
    double first = -1, last = -1, crossing = -1;
    bool low = false; // below -swing since the last counted crossing
    int crossings = 0;
    for (size_t i = 1; i < mono.size(); ++i) {
        if (mono[i] < -swing) {
            low = true;
            crossing = -1;
        } else if (low && mono[i - 1] < 0 && mono[i] >= 0) {
            crossing = double(i - 1) + double(-mono[i - 1]) / double(mono[i] - mono[i - 1]);
        }
        if (crossing >= 0 && mono[i] > swing) {
            if (first < 0)
                first = crossing;
            last = crossing;
            ++crossings;
            low = false;
            crossing = -1;
        }
    }
    if (crossings >= 2)
        result.frequency = double(crossings - 1) * rate / (last - first);
    return result;
}

int64_t SoundProbe::firstSound(int64_t from, int threshold) const
{
    const int64_t total = frames();
    const auto mono = samples(from, total - from);
    for (size_t i = 0; i < mono.size(); ++i)
        if (std::abs(int(mono[i])) > threshold)
            return from + int64_t(i);
    return -1;
}

int64_t SoundProbe::lastSound(int64_t from, int64_t to, int threshold) const
{
    const auto mono = samples(from, to - from);
    for (size_t i = mono.size(); i-- > 0;)
        if (std::abs(int(mono[i])) > threshold)
            return from + int64_t(i);
    return -1;
}
