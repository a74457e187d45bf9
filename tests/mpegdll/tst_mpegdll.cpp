// The decoding library through its C entries, on the WAV file output
// (device 2), which runs as fast as decoding goes and needs no sound server.
#include <QtTest>

#include "mpegdll.h"
#include "SoundProbe.h"
#include "WavFile.h"
#include "TestFiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

void openFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    Open(name.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// An independent decode of the same file.
WavFile referenceDecode(const QString &mp3, const QString &wav)
{
    QProcess mpg123;
    mpg123.start("mpg123", {"-q", "-e", "s16", "-w", wav, mp3});
    if (!mpg123.waitForFinished(30000) || mpg123.exitCode() != 0)
        return {};
    return WavFile::read(wav);
}

// A host stream over a memory buffer, for stream mode.
struct MemoryStream {
    QByteArray data;
    qint64 at = 0;
    bool nonseekable = false;
    bool failReads = false;
    int opens = 0, closes = 0, restarts = 0;
};

void MPEGDLL_CALL memOpen(void *user, mpegdll_bool *nonseekable, void **context)
{
    auto *s = static_cast<MemoryStream *>(user);
    ++s->opens;
    *nonseekable = s->nonseekable;
    *context = s;
}
void MPEGDLL_CALL memClose(void *, void *context) { ++static_cast<MemoryStream *>(context)->closes; }
void MPEGDLL_CALL memRestart(void *, void *context, mpegdll_bool *res)
{
    auto *s = static_cast<MemoryStream *>(context);
    ++s->restarts;
    s->at = 0;
    *res = 1;
}
void MPEGDLL_CALL memRead(void *, void *context, void *buffer, int32_t toRead, int32_t *got, mpegdll_bool *res)
{
    auto *s = static_cast<MemoryStream *>(context);
    if (s->failReads) {
        *res = 0;
        return;
    }
    const qint64 n = std::min<qint64>(toRead, s->data.size() - s->at);
    std::memcpy(buffer, s->data.constData() + s->at, size_t(n));
    s->at += n;
    *got = int32_t(n);
    *res = 1;
}
void MPEGDLL_CALL memSeek(void *, void *context, int32_t distance, int32_t method, int32_t *res)
{
    auto *s = static_cast<MemoryStream *>(context);
    const qint64 origin = method == 0 ? 0 : method == 1 ? s->at : s->data.size();
    const qint64 to = origin + distance;
    if (s->nonseekable || to < 0 || to > s->data.size()) {
        *res = -1;
        return;
    }
    s->at = to;
    *res = int32_t(to);
}
void MPEGDLL_CALL memSize(void *, void *context, int32_t *res) { *res = int32_t(static_cast<MemoryStream *>(context)->data.size()); }

// The samples of a 16-bit WAV file.
const int16_t *pcm(const WavFile &w) { return reinterpret_cast<const int16_t *>(w.data.constData()); }

// How ours compares with ref from sample `from` on: the best factor k with
// ours = k * ref, and what is left over when each block the library plays
// (4608 frames) is fitted with a factor of its own, as a limiter may step
// down between blocks: a clipped sine leaves a third of its peak.
struct Scaled {
    double k = 0;
    double worstDeviation = 0;
    int peak = 0;
};
Scaled compareScaled(const WavFile &ours, const WavFile &ref, qsizetype from)
{
    const auto fit = [&](qsizetype a, qsizetype b) {
        double cross = 0, power = 0;
        for (qsizetype i = a; i < b; ++i) {
            cross += double(pcm(ours)[i]) * pcm(ref)[i];
            power += double(pcm(ref)[i]) * pcm(ref)[i];
        }
        return power > 0 ? cross / power : 0;
    };
    Scaled r;
    const qsizetype n = std::min(ours.data.size(), ref.data.size()) / 2;
    r.k = fit(from, n);
    const qsizetype block = 4608 * ref.channels;
    for (qsizetype a = from - from % block; a < n; a += block) {
        const qsizetype b = std::min(n, a + block);
        const double k = fit(a, b);
        for (qsizetype i = std::max(a, from); i < b; ++i) {
            r.worstDeviation = std::max(r.worstDeviation, std::abs(pcm(ours)[i] - k * pcm(ref)[i]));
            r.peak = std::max(r.peak, std::abs(int(pcm(ours)[i])));
        }
    }
    return r;
}

} // namespace

class TestMpegDll : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    unsigned char m_ended = 0;

    QString out(const char *name) const { return m_dir.filePath(name); }
    // Plays what is open into a WAV file and waits for the end byte.
    WavFile playToFile(const QString &wav, int32_t start = 0, int32_t end = 0)
    {
        const QByteArray name = QFile::encodeName(wav);
        SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, name.constData());
        if (LastError() != 0)
            return {};
        m_ended = 7;
        if (Play(start, end, &m_ended) != 0 || LastError() != 0)
            return {};
        if (!waitEnded(m_ended))
            return {};
        return WavFile::read(wav);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(init());
        QCOMPARE(LastError(), 0);
    }
    void cleanupTestCase() { QVERIFY(deinit()); }
    void cleanup() { Close(); }

    void decodesLikeMpg123_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("lengthMs");
        QTest::newRow("MPEG-1 CBR") << "player-440-cbr.mp3" << 44100 << 2 << 2000;
        QTest::newRow("MPEG-1 VBR") << "player-440-vbr.mp3" << 44100 << 2 << 2000;
        QTest::newRow("MPEG-2 CBR mono") << "player-660-mpeg2-cbr.mp3" << 22050 << 1 << 1500;
        QTest::newRow("MPEG-2 VBR") << "player-550-mpeg2-vbr.mp3" << 24000 << 2 << 1500;
    }
    void decodesLikeMpg123()
    {
        QFETCH(QString, file);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, lengthMs);
        openFile(fixture(file.toLatin1()));
        QCOMPARE(LastError(), 0);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        QCOMPARE(GetFrequency(), rate);
        QCOMPARE(GetLayer(), 3);
        QVERIFY(GetBitrate() >= 8000);
        QVERIFY2(std::abs(GetLength() - lengthMs) <= lengthMs / 100, qPrintable(QString::number(GetLength())));

        const WavFile ours = playToFile(out("ours.wav"));
        QVERIFY(ours.valid);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        QCOMPARE(GetCurrentPos(), GetLength());
        const WavFile ref = referenceDecode(fixture(file.toLatin1()), out("ref.wav"));
        QVERIFY(ref.valid);
        QCOMPARE(ours.format, 1);
        QCOMPARE(ours.bits, 16);
        QCOMPARE(ours.rate, ref.rate);
        QCOMPARE(ours.channels, channels);
        QCOMPARE(ours.channels, ref.channels);
        QCOMPARE(ours.frames(), ref.frames());
        QVERIFY(ours.data == ref.data);
    }

    // Seek and the start and end positions are exact to the sample: the
    // output is the reference decode cut at those points.
    void positionsCutExactly_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("seekMs");
        QTest::addColumn<int>("startMs");
        QTest::addColumn<int>("endMs");
        QTest::addColumn<int>("fromFrame");
        QTest::addColumn<int>("toFrame");
        const QString tone = QStringLiteral("player-440-cbr.mp3");
        const QString tagged = QStringLiteral("player-long-tagged.mp3");
        QTest::newRow("seek before play") << tone << 1000 << -1 << 0 << 44100 << 88200;
        QTest::newRow("start position") << tone << -1 << 500 << 0 << 22050 << 88200;
        QTest::newRow("start and end") << tone << -1 << 250 << 1250 << 11025 << 55125;
        QTest::newRow("long file behind a large tag") << tagged << -1 << -1 << 0 << 0 << 396900;
        QTest::newRow("seek deep into it") << tagged << 6000 << -1 << 0 << 264600 << 396900;
        QTest::newRow("its middle") << tagged << -1 << 3100 << 7700 << 136710 << 339570;
    }
    void positionsCutExactly()
    {
        QFETCH(QString, file);
        QFETCH(int, seekMs);
        QFETCH(int, startMs);
        QFETCH(int, endMs);
        QFETCH(int, fromFrame);
        QFETCH(int, toFrame);
        const QString path = fixture(qPrintable(file));
        const WavFile ref = referenceDecode(path, out("ref.wav"));
        QVERIFY(ref.valid);
        // played to the end: the whole decode
        if (endMs == 0)
            QCOMPARE(ref.frames(), toFrame);
        openFile(path);
        if (seekMs >= 0) {
            Seek(seekMs);
            QCOMPARE(LastError(), 0);
            QCOMPARE(GetCurrentPos(), seekMs);
        }
        const WavFile ours = playToFile(out("cut.wav"), std::max(startMs, 0), endMs);
        QVERIFY(ours.valid);
        QCOMPARE(ours.frames(), toFrame - fromFrame);
        QVERIFY(ours.data == ref.data.mid(fromFrame * 4, (toFrame - fromFrame) * 4));
    }

    void restartPlaysAgainFromTheStart()
    {
        openFile(fixture("player-1000-cbr.mp3"));
        const WavFile first = playToFile(out("first.wav"));
        QVERIFY(first.valid);
        Restart();
        QCOMPARE(LastError(), 0);
        QVERIFY(waitEnded(m_ended));
        const WavFile again = WavFile::read(out("first.wav"));
        QVERIFY(again.valid);
        QVERIFY(again.data == first.data);
        // a second Play after the end is a play from the start as well
        const WavFile third = playToFile(out("third.wav"));
        QVERIFY(third.data == first.data);
    }

    void badInputsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << fixture("no-such-file.mp3");
        QTest::newRow("zero bytes") << fixture("player-empty.mp3");
        QTest::newRow("text named .mp3") << fixture("player-text.mp3");
        QTest::newRow("directory") << QStringLiteral(JUBILO_FIXTURES);
        QTest::newRow("device") << "/dev/zero";
        QTest::newRow("fifo") << "FIFO";
        QTest::newRow("empty name") << "";
    }
    void badInputsAreRefused()
    {
        QFETCH(QString, path);
        if (path == "FIFO") {
            path = out("fifo.mp3");
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        openFile(path);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_INPUT));
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        QCOMPARE(GetLength(), 0);
        m_ended = 7;
        QVERIFY(Play(0, 0, &m_ended) != 0);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_MODE));
        QCOMPARE(m_ended, 7);
    }

    // Damage is played through: a truncated file to where it stops, noise
    // in the middle costs a few frames and the rest plays.
    void damagedInputsPlayThrough_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("minFrames");
        QTest::addColumn<int>("maxFrames");
        QTest::newRow("truncated") << "player-truncated.mp3" << 40000 << 46000;
        QTest::newRow("noise in the middle") << "player-damaged.mp3" << 75000 << 88200;
    }
    void damagedInputsPlayThrough()
    {
        QFETCH(QString, file);
        QFETCH(int, minFrames);
        QFETCH(int, maxFrames);
        openFile(fixture(file.toLatin1()));
        QCOMPARE(LastError(), 0);
        const WavFile ours = playToFile(out("damaged.wav"));
        QVERIFY(ours.valid);
        QVERIFY2(ours.frames() >= minFrames && ours.frames() <= maxFrames, qPrintable(QString::number(ours.frames())));
        // what plays up to the end is still the tone
        const QByteArray tail = ours.data.mid(ours.data.size() - 4 * 8820, 4 * 4410);
        std::vector<int16_t> left;
        for (qsizetype i = 0; i + 1 < tail.size(); i += 4)
            left.push_back(int16_t(uint8_t(tail[i]) | (uint8_t(tail[i + 1]) << 8)));
        const SoundProbe::Analysis a = SoundProbe::analyse(left, 44100);
        QVERIFY(!a.silent);
        QVERIFY2(std::abs(a.frequency - 440) < 2, qPrintable(QString::number(a.frequency)));
    }

    void modeErrors()
    {
        // nothing open
        m_ended = 7;
        QVERIFY(Play(0, 0, &m_ended) != 0);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_MODE));
        QCOMPARE(m_ended, 7);
        Stop();
        QCOMPARE(LastError(), int(MPEGDLL_ERR_MODE));
        Pause(0);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_MODE));
        Restart();
        QCOMPARE(LastError(), int(MPEGDLL_ERR_MODE));
        Seek(100);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_MODE));
        // LastError tells about the last call only
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        QCOMPARE(LastError(), 0);
        Close();
        QCOMPARE(LastError(), 0);
    }

    void unwritableOutputIsDeviceFailure()
    {
        openFile(fixture("player-1000-cbr.mp3"));
        SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, "/nonexistent-folder/out.wav");
        QCOMPARE(LastError(), 0);
        m_ended = 7;
        QVERIFY(Play(0, 0, &m_ended) != 0);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_OUTPUT));
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        QVERIFY(endedOf(m_ended) != 1);
        // the stream stays open: another output plays it
        QVERIFY(playToFile(out("after.wav")).valid);
    }

    void stopAndCloseLeaveTheByteAlone()
    {
        openFile(fixture("player-440-cbr.mp3"));
        const QByteArray name = QFile::encodeName(out("stop.wav"));
        SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, name.constData());
        for (int round = 0; round < 20; ++round) {
            m_ended = 7;
            QCOMPARE(Play(0, 0, &m_ended), 0);
            round % 2 ? Stop() : Close();
            QCOMPARE(LastError(), 0);
            // the thread is gone: whatever the byte holds now stays
            const unsigned char seen = endedOf(m_ended);
            std::atomic_ref<unsigned char>(m_ended).store(9);
            QThread::msleep(2);
            QCOMPARE(endedOf(m_ended), 9);
            QVERIFY(seen == 0 || seen == 1);
            if (round % 2 == 0)
                openFile(fixture("player-440-cbr.mp3"));
            else
                QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_STOPPED));
        }
    }

    void streamModeReadsThroughTheHost_data()
    {
        QTest::addColumn<bool>("nonseekable");
        QTest::newRow("seekable") << false;
        QTest::newRow("non-seekable") << true;
    }
    void streamModeReadsThroughTheHost()
    {
        QFETCH(bool, nonseekable);
        QFile file(fixture("player-440-vbr.mp3"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        MemoryStream stream;
        stream.data = file.readAll();
        stream.nonseekable = nonseekable;
        Open(nullptr, 1, memOpen, memClose, memRestart, memRead, memSeek, memSize, &stream);
        QCOMPARE(LastError(), 0);
        QCOMPARE(stream.opens, 1);
        QCOMPARE(GetFrequency(), 44100);
        const WavFile ours = playToFile(out("stream.wav"));
        const WavFile ref = referenceDecode(fixture("player-440-vbr.mp3"), out("ref.wav"));
        QVERIFY(ours.valid && ref.valid);
        QVERIFY(ours.data == ref.data);
        Seek(500);
        QCOMPARE(LastError(), nonseekable ? int(MPEGDLL_ERR_NONSEEKABLE) : 0);
        // Restart goes back to the start: by seeking, or through the host
        Restart();
        QCOMPARE(LastError(), 0);
        QVERIFY(waitEnded(m_ended));
        QCOMPARE(stream.restarts, nonseekable ? 1 : 0);
        QVERIFY(WavFile::read(out("stream.wav")).data == ref.data);
        Close();
        QCOMPARE(stream.closes, 1);
    }

    // Small files with a LAME tag, read from a host stream that cannot seek:
    // every play after the first goes back through the host's restart and
    // a fresh open of the decoder, and must give the same samples again.
    void nonSeekableRestartsPlayAgain_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("bitrate");
        QTest::newRow("44.1 kHz stereo CBR, 0.1 s") << 44100 << 2 << "0.1" << "-b 128";
        QTest::newRow("44.1 kHz stereo VBR, 0.3 s") << 44100 << 2 << "0.3" << "-V 4";
        QTest::newRow("22.05 kHz mono CBR, 0.3 s") << 22050 << 1 << "0.3" << "-b 32";
        QTest::newRow("24 kHz stereo VBR, 0.05 s") << 24000 << 2 << "0.05" << "-V 5";
        QTest::newRow("8 kHz mono VBR, 0.2 s") << 8000 << 1 << "0.2" << "-V 5";
    }
    void nonSeekableRestartsPlayAgain()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QString, seconds);
        QFETCH(QString, bitrate);
        const QString wav = out("small.wav"), mp3 = out("small.mp3");
        QCOMPARE(QProcess::execute("sox", {"-V1", "-n", "-r", QString::number(rate), "-c", QString::number(channels),
                                           "-b", "16", wav, "synth", seconds, "sine", "440", "vol", "0.5"}),
                 0);
        QCOMPARE(QProcess::execute("lame", QStringList{"--quiet"} + bitrate.split(' ') + QStringList{wav, mp3}), 0);
        QFile file(mp3);
        QVERIFY(file.open(QIODevice::ReadOnly));
        MemoryStream stream;
        stream.data = file.readAll();
        stream.nonseekable = true;
        Open(nullptr, 1, memOpen, memClose, memRestart, memRead, memSeek, memSize, &stream);
        QCOMPARE(LastError(), 0);
        QCOMPARE(GetFrequency(), rate);
        const WavFile first = playToFile(out("first.wav"));
        QVERIFY(first.valid);
        QVERIFY(first.frames() > 0);
        for (int round = 1; round <= 2; ++round) {
            const QString name = out(round == 1 ? "again.wav" : "third.wav");
            const WavFile again = round == 1 ? (Restart(), waitEnded(m_ended), WavFile::read(out("first.wav")))
                                             : playToFile(name);
            QCOMPARE(LastError(), 0);
            QVERIFY(again.valid);
            QCOMPARE(again.frames(), first.frames());
            QVERIFY(again.data == first.data);
        }
        QCOMPARE(stream.restarts, 2);
        QElapsedTimer t;
        t.start();
        Close();
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(stream.closes, 1);
    }

    // Found by the fuzz target: MPEG-2 streams whose Xing header claims a
    // huge frame count made a non-seekable stream spin without advancing, and
    // Stop() never returned. They must end (or stop) like any other stream.
    void nonSeekableStreamWithFalseXingEnds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("Xing frame count 0x77777777") << "hang-nonseekable-xing.mp3";
        QTest::newRow("with a LAME tag, minimised") << "hang-nonseekable-xing-lame-min.mp3";
    }
    void nonSeekableStreamWithFalseXingEnds()
    {
        QFETCH(QString, file);
        QFile input(QStringLiteral(JUBILO_SOURCE "/tests/fuzz/regressions/mpegdll/") + file);
        QVERIFY(input.open(QIODevice::ReadOnly));
        MemoryStream stream;
        stream.data = input.readAll();
        stream.nonseekable = true;
        Open(nullptr, 1, memOpen, memClose, memRestart, memRead, memSeek, memSize, &stream);
        if (LastError() == 0) {
            const QByteArray name = QFile::encodeName(out("xing.wav"));
            SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, name.constData());
            m_ended = 7;
            QCOMPARE(Play(0, 0, &m_ended), 0);
            QVERIFY2(waitEnded(m_ended, 5000), "the stream neither ended nor advanced");
        }
        QElapsedTimer t;
        t.start();
        Stop();
        Close();
        QVERIFY(t.elapsed() < 1000);
    }

    void streamReadFailureIsInputError()
    {
        MemoryStream stream;
        stream.failReads = true;
        Open(nullptr, 1, memOpen, memClose, memRestart, memRead, memSeek, memSize, &stream);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_INPUT));
        QCOMPARE(stream.closes, stream.opens);
        // no callbacks at all
        Open(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_INPUT));
    }

    // Any entry at any moment: a fixed random sequence against the running
    // thread must give only codes 0 and 2 and leave a consistent mode.
    void anyCallAtAnyMoment()
    {
        const QByteArray name = QFile::encodeName(out("stress.wav"));
        QRandomGenerator rng(44);
        openFile(fixture("player-step.mp3"));
        SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, name.constData());
        for (int i = 0; i < 400; ++i) {
            const int op = rng.bounded(8);
            const int before = GetPlayerMode();
            switch (op) {
            case 0: Play(0, 0, &m_ended); break;
            case 1: Pause(0); break;
            case 2: Pause(1); break;
            case 3: Seek(rng.bounded(3200)); break;
            case 4: Stop(); break;
            case 5: Restart(); break;
            case 6: Close(); openFile(fixture("player-step.mp3")); break;
            default: QThread::usleep(rng.bounded(300)); break;
            }
            const int code = LastError();
            QVERIFY2(code == 0 || (code == MPEGDLL_ERR_MODE && op == 0), qPrintable(QString("op %1 code %2").arg(op).arg(code)));
            const int mode = GetPlayerMode();
            QVERIFY(mode == 0 || mode == 1 || mode == 3 || mode == 4);
            if (op == 4)
                QCOMPARE(mode, int(MPEGDLL_MODE_STOPPED));
            if (op == 1 && before == MPEGDLL_MODE_PAUSED)
                QCOMPARE(mode, int(MPEGDLL_MODE_PAUSED));
            QVERIFY(GetCurrentPos() >= 0 && GetCurrentPos() <= 3000);
        }
        Close();
        std::atomic_ref<unsigned char>(m_ended).store(9);
        QThread::msleep(2);
        QCOMPARE(endedOf(m_ended), 9);
    }

    // A few valid frames, then gigabytes of zeros (a sparse file): the
    // decoder may chew on them, a stop does not wait for it.
    void stopDuringAStretchOfZeros()
    {
        const QString path = out("zeros.mp3");
        QFile::remove(path);
        QVERIFY(QFile::copy(fixture("player-1000-cbr.mp3"), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(qint64(16) << 30));
        file.close();
        openFile(path);
        QCOMPARE(LastError(), 0);
        const QByteArray wav = QFile::encodeName(out("zeros.wav"));
        SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, wav.constData());
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 1000, 5000);
        QThread::msleep(100); // well into the zeros
        QElapsedTimer t;
        t.start();
        Stop();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(LastError(), 0);
        // and it plays again from the start
        Restart();
        QCOMPARE(LastError(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 1000, 5000);
        t.restart();
        Close();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QFile::remove(path);
    }

    // A gain scales the decode; one that would lift the tone (peaks at half
    // scale) past full scale is held below it, still a clean scaled sine.
    void gainScalesWithoutClipping_data()
    {
        QTest::addColumn<int>("hundredthsDb");
        QTest::addColumn<double>("expectedDb");
        QTest::newRow("none") << 0 << 0.0;
        QTest::newRow("-6 dB") << -600 << -6.0;
        QTest::newRow("-20.5 dB") << -2050 << -20.5;
        QTest::newRow("+4 dB") << 400 << 4.0;
        // NaN: held at the ceiling, -0.3 dBFS
        QTest::newRow("+12 dB, limited") << 1200 << qQNaN();
        QTest::newRow("+99 dB counts as +60, limited") << 9900 << qQNaN();
    }
    void gainScalesWithoutClipping()
    {
        QFETCH(int, hundredthsDb);
        QFETCH(double, expectedDb);
        const WavFile ref = referenceDecode(fixture("player-1000-cbr.mp3"), out("ref.wav"));
        QVERIFY(ref.valid);
        SetGain(hundredthsDb);
        QCOMPARE(LastError(), 0);
        openFile(fixture("player-1000-cbr.mp3"));
        const WavFile ours = playToFile(out("gain.wav"));
        SetGain(0);
        QVERIFY(ours.valid);
        QCOMPARE(ours.frames(), ref.frames());
        if (hundredthsDb == 0) {
            QVERIFY(ours.data == ref.data);
            return;
        }
        // Past the first block, where the limiter has found its level.
        const Scaled r = compareScaled(ours, ref, 2 * 4608 * ref.channels);
        const bool limited = std::isnan(expectedDb);
        if (limited)
            QVERIFY2(r.peak >= 31650 * 0.99, qPrintable(QString::number(r.peak)));
        else
            QVERIFY2(std::abs(20 * std::log10(r.k) - expectedDb) < 0.05, qPrintable(QString::number(20 * std::log10(r.k))));
        QVERIFY2(r.worstDeviation < 2, qPrintable(QString::number(r.worstDeviation)));
        QVERIFY2(r.peak <= 31650, qPrintable(QString::number(r.peak)));
    }

    // The gain holds for the next track; deinit takes it back to none.
    void gainHoldsUntilSetOrDeinit()
    {
        const WavFile ref = referenceDecode(fixture("player-1000-cbr.mp3"), out("ref.wav"));
        SetGain(-1200);
        for (int track = 0; track < 2; ++track) {
            openFile(fixture("player-1000-cbr.mp3"));
            const Scaled r = compareScaled(playToFile(out("held.wav")), ref, 0);
            QVERIFY2(std::abs(20 * std::log10(r.k) + 12) < 0.05, qPrintable(QString::number(r.k)));
        }
        Close();
        QVERIFY(deinit());
        QVERIFY(init());
        openFile(fixture("player-1000-cbr.mp3"));
        QVERIFY(playToFile(out("reset.wav")).data == ref.data);
    }

    void longNamesOpen()
    {
        // far beyond the old 512-byte limit
        QString dir = m_dir.path();
        while (dir.size() < 700)
            dir += "/a-rather-long-folder-name-for-the-test";
        QVERIFY(QDir().mkpath(dir));
        const QString copy = dir + "/track.mp3";
        QVERIFY(QFile::copy(fixture("player-1000-cbr.mp3"), copy));
        openFile(copy);
        QCOMPARE(LastError(), 0);
        QVERIFY(playToFile(dir + "/out-with-a-long-name.wav").valid);
    }
};

QTEST_GUILESS_MAIN(TestMpegDll)
#include "tst_mpegdll.moc"
