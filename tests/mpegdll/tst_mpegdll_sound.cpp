// The decoding library playing on the desktop's sound server (device 0),
// heard on the test server's null sink monitor.
#include <QtTest>

#include "mpegdll.h"
#include "MarkedTones.h"
#include "PulseServer.h"
#include "SoundProbe.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <atomic>
#include <optional>
#include <vector>

namespace {

constexpr int kRate = SoundProbe::kRate;

bool waitPosition(int atLeastMs, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (GetCurrentPos() < atLeastMs && !deadline.hasExpired())
        QThread::msleep(1);
    return GetCurrentPos() >= atLeastMs;
}

void openFile(const char *name)
{
    const QByteArray path = QFile::encodeName(fixture(name));
    Open(path.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int64_t seconds(double s) { return int64_t(s * kRate); }

// The mono mix, as the probe gives it, of what the library decodes from
// `mp3`, written to a WAV file.
std::vector<int16_t> decodedMono(const QString &mp3, const QString &wav)
{
    SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, QFile::encodeName(wav).constData());
    Open(QFile::encodeName(mp3).constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    unsigned char ended = 0;
    if (LastError() != 0 || Play(0, 0, &ended) != 0 || !waitEnded(ended))
        return {};
    Close();
    return markedtones::monoOfWav(wav);
}

// The tracks to come, each opened and played from the end callback, after
// g_hostDelayMs as a host whose window thread is busy for that long, and
// sought to its start when g_seekToStart (as the main window's slider does).
QStringList g_nextTracks;
std::atomic<int> g_hostDelayMs{0};
std::atomic<bool> g_seekToStart{false};
void MPEGDLL_CALL playNext(void *)
{
    if (g_nextTracks.isEmpty())
        return;
    QThread::msleep(unsigned(g_hostDelayMs.load()));
    const QByteArray path = QFile::encodeName(g_nextTracks.takeFirst());
    Open(path.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    Play(0, 0, nullptr);
    if (g_seekToStart)
        Seek(0);
}

} // namespace

class TestMpegDllSound : public QObject {
    Q_OBJECT

    SoundProbe m_probe;
    unsigned char m_ended = 0;

    // Starts playing what is open on the sound server; returns the
    // monitor's frame count at that moment.
    int64_t play()
    {
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        const int64_t from = m_probe.frames();
        m_ended = 7;
        if (Play(0, 0, &m_ended) != 0 || LastError() != 0)
            return -1;
        return from;
    }
    // Lets the recording catch up with what has been played.
    void settle() { QVERIFY(m_probe.waitForFrames(m_probe.frames() + seconds(0.3))); }

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE_SOUND_SERVER();
        QVERIFY(init());
        QVERIFY2(m_probe.start(), qPrintable(m_probe.error()));
        QVERIFY2(m_probe.waitForData(), qPrintable(m_probe.error()));
    }
    void cleanupTestCase()
    {
        deinit();
        m_probe.stop();
    }
    void cleanup() { Close(); }

    void toneIsHeard_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("length");
        QTest::newRow("1000 Hz, 44.1 kHz stereo") << "player-1000-cbr.mp3" << 1000.0 << 1.0;
        QTest::newRow("660 Hz, 22.05 kHz mono") << "player-660-mpeg2-cbr.mp3" << 660.0 << 1.5;
    }
    void toneIsHeard()
    {
        QFETCH(QString, file);
        QFETCH(double, frequency);
        QFETCH(double, length);
        openFile(file.toLatin1());
        QCOMPARE(LastError(), 0);
        const int64_t from = play();
        QVERIFY(from >= 0);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_PLAYING));
        QVERIFY(waitEnded(m_ended));
        // the end is signalled once the last sample is with the server,
        // which then holds at most its buffer (0.2 s) still to play
        const int64_t atEnd = m_probe.frames();
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        settle();
        const int64_t first = m_probe.firstSound(from);
        QVERIFY(first >= 0);
        const int64_t last = m_probe.lastSound(first, m_probe.frames());
        const double heard = double(last - first) / kRate;
        QVERIFY2(std::abs(heard - length) < 0.05, qPrintable(QString::number(heard)));
        QVERIFY2(atEnd >= last - seconds(0.3), qPrintable(QString::number(double(last - atEnd) / kRate)));
        const SoundProbe::Analysis a = m_probe.analyse(first + seconds(0.1), last - first - seconds(0.2));
        QVERIFY(!a.silent);
        QVERIFY2(std::abs(a.frequency - frequency) < 3, qPrintable(QString::number(a.frequency)));
        // a 0.5 amplitude sine: rms 0.35 of full scale
        QVERIFY2(a.rms > 0.3 * 32768 && a.rms < 0.4 * 32768, qPrintable(QString::number(a.rms)));
    }

    void pauseAndResume()
    {
        openFile("player-step.mp3");
        const int64_t from = play();
        QVERIFY(from >= 0);
        QVERIFY(waitPosition(500));
        Pause(0);
        QCOMPARE(LastError(), 0);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_PAUSED));
        const int64_t pausedAt = m_probe.frames();
        const int posAtPause = GetCurrentPos();
        QVERIFY(m_probe.waitForFrames(pausedAt + seconds(0.8)));
        QCOMPARE(GetCurrentPos(), posAtPause);
        QVERIFY(m_probe.analyse(pausedAt + seconds(0.25), seconds(0.5)).silent);
        Pause(1);
        QCOMPARE(LastError(), 0);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_PLAYING));
        const int64_t resumedAt = m_probe.frames();
        QVERIFY(waitEnded(m_ended));
        settle();
        // it goes on where it stopped: the 440 Hz part, and nothing is lost
        const SoundProbe::Analysis after = m_probe.analyse(resumedAt + seconds(0.2), seconds(0.3));
        QVERIFY2(std::abs(after.frequency - 440) < 3, qPrintable(QString::number(after.frequency)));
        const int64_t first = m_probe.firstSound(from);
        const int64_t last = m_probe.lastSound(first, m_probe.frames());
        int64_t sounding = 0;
        const auto mono = m_probe.samples(first, last - first);
        for (size_t i = 0; i + 441 <= mono.size(); i += 441) {
            int peak = 0;
            for (size_t j = i; j < i + 441; ++j)
                peak = std::max(peak, std::abs(int(mono[j])));
            sounding += peak > 1000 ? 441 : 0;
        }
        const double total = double(sounding) / kRate;
        QVERIFY2(total > 2.95 && total < 3.2, qPrintable(QString::number(total)));
    }

    void seekWhilePlaying()
    {
        openFile("player-step.mp3");
        QVERIFY(play() >= 0);
        QVERIFY(waitPosition(300));
        Seek(2200);
        QCOMPARE(LastError(), 0);
        const int64_t seekedAt = m_probe.frames();
        const int pos = GetCurrentPos();
        QVERIFY2(pos >= 2200 && pos < 2250, qPrintable(QString::number(pos)));
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_PLAYING));
        QVERIFY(waitEnded(m_ended));
        settle();
        const SoundProbe::Analysis a = m_probe.analyse(seekedAt + seconds(0.2), seconds(0.3));
        QVERIFY2(std::abs(a.frequency - 880) < 3, qPrintable(QString::number(a.frequency)));
        const int64_t last = m_probe.lastSound(seekedAt, m_probe.frames());
        const double rest = double(last - seekedAt) / kRate;
        QVERIFY2(rest > 0.7 && rest < 1.0, qPrintable(QString::number(rest)));
    }

    // Four tracks of one format in a row: every decoded sample of each is
    // heard, in order, with nothing between them, also when the host takes
    // its time to go on, when it seeks the new track to where it is (its
    // start) and when the server renders far ahead (a recorder
    // at 250 ms). The null sink runs at the tracks' own rate, so the
    // monitor holds the very samples written; one of tolerance for the mono
    // mix's rounding.
    //
    // A server just started has rendered 2 s of its idle null sink ahead,
    // and a recorder that comes then only makes it render in smaller steps
    // after that: the first stream, half a second after the recorder, is
    // taken up more than a second after its first write, as behind any
    // sink that had rendered further ahead than it can take back.
    void trackChangesAreSampleExact_data()
    {
        QTest::addColumn<int>("recorderLatencyMs");
        QTest::addColumn<int>("hostDelayMs");
        QTest::addColumn<bool>("seekToStart");
        QTest::addColumn<bool>("async");
        QTest::addColumn<bool>("serverJustStarted");
        QTest::newRow("host at once") << 20 << 0 << false << false << false;
        QTest::newRow("host 60 ms later") << 20 << 60 << false << false << false;
        QTest::newRow("host 60 ms later, server rendering ahead") << 250 << 60 << false << false << false;
        QTest::newRow("host seeking each new track to its start") << 20 << 0 << true << false << false;
        // The output kept is taken up on the playback thread.
        QTest::newRow("host at once, opened on the playback thread") << 20 << 0 << false << true << false;
        QTest::newRow("host 60 ms later seeking, opened on the playback thread") << 250 << 60 << true << true << false;
        QTest::newRow("host 60 ms later, a recorder already on a sink just started")
            << 250 << 60 << false << false << true;
        QTest::newRow("host 60 ms later, a recorder already on a sink just started, opened on the playback thread")
            << 250 << 60 << false << true << true;
    }
    void trackChangesAreSampleExact()
    {
        QFETCH(int, recorderLatencyMs);
        QFETCH(int, hostDelayMs);
        QFETCH(bool, seekToStart);
        QFETCH(bool, async);
        QFETCH(bool, serverJustStarted);
        SetAsyncOpen(async ? 1 : 0);
        const auto waits = qScopeGuard([] { SetAsyncOpen(0); });
        // A server of the test's own runs at the tracks' rate.
        if (!serverJustStarted && markedtones::sinkRate() != kRate)
            QSKIP("the sink resamples, so what is heard cannot be matched sample by sample");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const markedtones::Run run = markedtones::makeRun(
            dir.path(), 4, [](const QString &mp3) { return decodedMono(mp3, mp3 + ".decoded.wav"); });
        QVERIFY2(!run.tracks.isEmpty(), "the marked tracks could not be made");
        // The sink renders in the smallest steps any recorder asks for: the
        // suite's own probe rests meanwhile.
        m_probe.stop();
        const auto restart = qScopeGuard([this] { m_probe.start() && m_probe.waitForData(); });
        // Set back before the suite's probe starts again.
        const QByteArray shared = qgetenv("PULSE_SERVER");
        const auto back = qScopeGuard([&shared] { qputenv("PULSE_SERVER", shared); });
        std::optional<PulseServer> server;
        std::optional<SoundProbe> probe;
        if (serverJustStarted) {
            server.emplace();
            QVERIFY2(server->start(), qPrintable(server->log()));
            qputenv("PULSE_SERVER", server->address().toUtf8());
            probe.emplace(recorderLatencyMs, server->address(), PulseServer::sink());
            // Its first data comes only once the sink has played what it
            // rendered ahead, so this does not wait for it.
            QVERIFY2(probe->start(), qPrintable(probe->error()));
            QThread::msleep(500);
        } else {
            probe.emplace(recorderLatencyMs);
            QVERIFY2(probe->start() && probe->waitForData(), qPrintable(probe->error()));
        }

        g_nextTracks = run.tracks.mid(1);
        g_hostDelayMs = hostDelayMs;
        g_seekToStart = seekToStart;
        SetEndCallback(playNext, nullptr);
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        Open(QFile::encodeName(run.tracks.first()).constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
             nullptr);
        const int64_t from = probe->frames();
        QCOMPARE(Play(0, 0, nullptr), 0);
        QVERIFY(probe->waitForFrames(from + int64_t(run.expected.size()) + seconds(1), 15000));
        SetEndCallback(nullptr, nullptr);
        QVERIFY(g_nextTracks.isEmpty());
        const std::vector<int16_t> heard = probe->samples(from, probe->frames() - from);

        // From the middle of the first track to the middle of the last: a
        // stream's first and last moments reach a monitor recorded at 250 ms
        // only in part, since the server renders them ahead and then again.
        const QString broken = markedtones::heardInOneRun(heard, run, size_t(seconds(0.6)),
                                                          run.junctions.back() + size_t(seconds(0.6)));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    void stopSilencesAndLeavesTheByte()
    {
        openFile("player-440-cbr.mp3");
        QVERIFY(play() >= 0);
        QVERIFY(waitPosition(300));
        Stop();
        QCOMPARE(LastError(), 0);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_STOPPED));
        QCOMPARE(endedOf(m_ended), 0);
        std::atomic_ref<unsigned char>(m_ended).store(9);
        const int64_t stoppedAt = m_probe.frames();
        QVERIFY(m_probe.waitForFrames(stoppedAt + seconds(0.6)));
        QVERIFY(m_probe.analyse(stoppedAt + seconds(0.2), seconds(0.4)).silent);
        QCOMPARE(endedOf(m_ended), 9);
        // Play after Stop starts over
        QVERIFY(play() >= 0);
        QVERIFY(waitPosition(100));
        QVERIFY(GetCurrentPos() < 1000);
    }
};

QTEST_GUILESS_MAIN(TestMpegDllSound)
#include "tst_mpegdll_sound.moc"
