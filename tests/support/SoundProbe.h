#pragma once
// Listens to the test sound server's null sink: records its monitor with
// parec (raw s16le, 44100 Hz, stereo) into a file and analyses windows of
// what was heard. The server and sink come from PULSE_SERVER and
// JUBILO_SINK, which the test command exports.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

class SoundProbe {
public:
    static constexpr int kRate = 44100;

    struct Analysis {
        bool silent = true;
        double rms = 0;       // of the mono mix, full scale 32768
        double frequency = 0; // dominant frequency in Hz, 0 when silent
    };

    // latencyMs: what parec asks of the server. A small one makes the sink
    // render in small steps; a large one (as a desktop's idle sink) lets it
    // render far ahead of what is heard.
    explicit SoundProbe(int latencyMs = 20);
    // Listens to `sink` of the server at `server` (a PULSE_SERVER value)
    // instead, such as a PulseServer's.
    SoundProbe(int latencyMs, const QString &server, const QString &sink);
    ~SoundProbe();
    SoundProbe(const SoundProbe &) = delete;
    SoundProbe &operator=(const SoundProbe &) = delete;

    // True when the environment names a sound server and sink.
    static bool available();
    // Why start() or waitForData() failed.
    QString error() const { return m_error; }

    bool start();
    // parec's first data can come up to 2 s late: wait for it before playing.
    bool waitForData(int timeoutMs = 5000);
    void stop();

    // Frames recorded so far (one frame = one stereo sample pair).
    int64_t frames() const;
    // Waits until at least `count` frames are recorded.
    bool waitForFrames(int64_t count, int timeoutMs = 5000);

    // The mono mix of frames [from, from + count).
    std::vector<int16_t> samples(int64_t from, int64_t count) const;
    Analysis analyse(int64_t from, int64_t count) const;
    static Analysis analyse(const std::vector<int16_t> &mono, int rate);
    // First frame at or after `from` whose level exceeds `threshold`, -1 if none.
    int64_t firstSound(int64_t from, int threshold = 1000) const;
    // Last frame before `to` whose level exceeds `threshold`, -1 if none.
    int64_t lastSound(int64_t from, int64_t to, int threshold = 1000) const;

private:
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_parec;
    QString m_error;
    int m_latencyMs;
    QString m_server;
    QString m_sink;
};
