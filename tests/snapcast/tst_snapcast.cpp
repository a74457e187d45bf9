// The decoding library's stream output: first against a plain TCP listener
// of the test's own (the bytes sent, and when), then through a real
// snapserver to two rooms (SnapcastRig), heard on one recording.
#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>

#include "mpegdll.h"
#include "MarkedTones.h"
#include "SnapcastRig.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "WavFile.h"

#include <atomic>
#include <chrono>

namespace {

constexpr int kRate = SnapcastRig::kRate;
int64_t seconds(double s) { return int64_t(s * kRate); }

void openFile(const QString &mp3)
{
    Open(QFile::encodeName(mp3).constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// What the library decodes from `mp3`, through its PCM file output.
WavFile decodedWav(const QString &mp3)
{
    const QString wav = mp3 + ".decoded.wav";
    SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, QFile::encodeName(wav).constData());
    openFile(mp3);
    unsigned char ended = 0;
    const bool ok = LastError() == 0 && Play(0, 0, &ended) == 0 && waitEnded(ended);
    Close();
    SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
    return ok ? WavFile::read(wav) : WavFile();
}

std::vector<int16_t> decodedMono(const QString &mp3)
{
    decodedWav(mp3);
    return markedtones::monoOfWav(mp3 + ".decoded.wav");
}

// The end callback: the next track opened and played at once, as the
// jukebox does, after g_hostDelayMs; each end counted with its error.
QStringList g_nextTracks;
std::atomic<int> g_hostDelayMs{0};
std::atomic<int> g_ends{0};
std::atomic<int> g_endError{-1};
void MPEGDLL_CALL onEnd(void *)
{
    g_endError = GetEndError();
    ++g_ends;
    if (g_nextTracks.isEmpty())
        return;
    QThread::msleep(unsigned(g_hostDelayMs.load()));
    openFile(g_nextTracks.takeFirst());
    Play(0, 0, nullptr);
}

// A listener standing in for the server: keeps every byte and when it came.
class Listener : public QObject {
public:
    Listener()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_bytes += m_socket->readAll(); });
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    const QByteArray &bytes() const { return m_bytes; }
    // Runs the event loop for `ms`.
    void run(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(deadline.remainingTime(), 1)));
    }

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_bytes;
};

} // namespace

class TestSnapcast : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(::init());
        QVERIFY(m_dir.isValid());
        m_long = m_dir.filePath("long.mp3");
        QVERIFY(markedtones::make(m_long, 4.0));
    }
    void cleanupTestCase() { ::deinit(); }
    void init()
    {
        g_nextTracks.clear();
        g_hostDelayMs = 0;
        g_ends = 0;
        g_endError = -1;
        SetAsyncOpen(1);
    }
    void cleanup()
    {
        SetEndCallback(nullptr, nullptr);
        Close();
        SetStreamOutput(nullptr, 0);
        SetAsyncOpen(0);
    }

    void addressWithoutPortIsRefused()
    {
        SetStreamOutput("127.0.0.1", 0);
        QCOMPARE(LastError(), MPEGDLL_ERR_OUTPUT);
        SetStreamOutput("localhost:4953", 0);
        QCOMPARE(LastError(), MPEGDLL_OK);
        QCOMPARE(GetInterfaceVersion(), MPEGDLL_INTERFACE_VERSION);
        QVERIFY(GetInterfaceVersion() >= 0x10004);
    }

    // Every sample once, in order, in real time a little ahead: a pause in
    // the middle neither repeats nor loses any.
    void sentInRealTimeAndWhole_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::newRow("straight through") << false;
        QTest::newRow("paused for half a second") << true;
    }
    void sentInRealTimeAndWhole()
    {
        QFETCH(bool, pause);
        const WavFile decoded = decodedWav(m_long);
        QVERIFY(decoded.valid && decoded.rate == kRate && decoded.channels == 2);
        Listener listener;
        SetStreamOutput(listener.address().toUtf8().constData(), 0);
        SetEndCallback(onEnd, nullptr);
        openFile(m_long);
        const auto t0 = std::chrono::steady_clock::now();
        QCOMPARE(Play(0, 0, nullptr), 0);
        listener.run(1000);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double sent = double(listener.bytes().size()) / 4 / kRate;
        // Ahead by the lead (less what a busy machine wakes it late) and at
        // most one block of about 100 ms more.
        QVERIFY2(sent > elapsed + 0.05 && sent < elapsed + 0.35,
                 qPrintable(QStringLiteral("%1 s sent after %2 s").arg(sent).arg(elapsed)));
        if (pause) {
            Pause(0);
            listener.run(200);
            const qsizetype atPause = listener.bytes().size();
            listener.run(500);
            QCOMPARE(listener.bytes().size(), atPause);
            Pause(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(g_ends.load(), 1, 8000);
        QCOMPARE(g_endError.load(), 0);
        listener.run(100);
        QCOMPARE(listener.bytes().size(), decoded.data.size());
        QVERIFY(listener.bytes() == decoded.data);
    }

    // What goes out is the server's format whatever the track's: stereo,
    // at the rate asked for (0: the track's own).
    void sentInTheServersFormat_data()
    {
        QTest::addColumn<QString>("track");
        QTest::addColumn<int>("rate");
        QTest::newRow("mono at its own rate") << "audioinfo/m1-cbr64-mono.mp3" << 0;
        QTest::newRow("MPEG-2 mono, resampled to 48 kHz") << "audioinfo/m2-cbr32-mono.mp3" << 48000;
        QTest::newRow("stereo 44.1 kHz, resampled to 48 kHz") << "player-1000-cbr.mp3" << 48000;
    }
    void sentInTheServersFormat()
    {
        QFETCH(QString, track);
        QFETCH(int, rate);
        Listener listener;
        SetStreamOutput(listener.address().toUtf8().constData(), rate);
        SetEndCallback(onEnd, nullptr);
        openFile(fixture(track.toUtf8().constData()));
        QCOMPARE(LastError(), 0);
        const int sentRate = GetFrequency();
        if (rate > 0)
            QCOMPARE(sentRate, rate);
        const int lengthMs = GetLength();
        QVERIFY(lengthMs > 500);
        QCOMPARE(Play(0, 0, nullptr), 0);
        QTRY_COMPARE_WITH_TIMEOUT(g_ends.load(), 1, 10000);
        QCOMPARE(g_endError.load(), 0);
        listener.run(100);
        const QByteArray &bytes = listener.bytes();
        QCOMPARE(bytes.size() % 4, 0);
        const double seconds = double(bytes.size()) / 4 / sentRate;
        QVERIFY2(std::abs(seconds * 1000 - lengthMs) < lengthMs * 0.02,
                 qPrintable(QStringLiteral("%1 s sent of %2 ms").arg(seconds).arg(lengthMs)));
        if (track.contains("mono")) {
            const auto *s = reinterpret_cast<const int16_t *>(bytes.constData());
            for (qsizetype i = 0; i < bytes.size() / 4; ++i)
                QCOMPARE(s[2 * i], s[2 * i + 1]);
        }
    }

    // No server: Play does not wait, and the track ends as one whose output
    // failed.
    void refusedConnectionEndsTheTrack()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        SetStreamOutput(QStringLiteral("127.0.0.1:%1").arg(port).toUtf8().constData(), 0);
        SetEndCallback(onEnd, nullptr);
        openFile(m_long);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Play(0, 0, nullptr), 0);
        QVERIFY(timer.elapsed() < 200);
        QTRY_COMPARE_WITH_TIMEOUT(g_ends.load(), 1, 2000);
        QCOMPARE(g_endError.load(), int(MPEGDLL_ERR_OUTPUT));
    }

    // A stop while the stream waits for its time returns at once.
    void stopDoesNotWaitForTheClock()
    {
        Listener listener;
        SetStreamOutput(listener.address().toUtf8().constData(), 0);
        openFile(m_long);
        QCOMPARE(Play(0, 0, nullptr), 0);
        listener.run(600);
        QVERIFY(!listener.bytes().isEmpty());
        QElapsedTimer timer;
        timer.start();
        Stop();
        QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
        const qsizetype atStop = listener.bytes().size();
        listener.run(300);
        // Only a block already begun may still go out; whole frames only.
        QVERIFY(listener.bytes().size() - atStop <= 4608 * 4);
        QCOMPARE(listener.bytes().size() % 4, 0);
    }

    // Through snapserver to two rooms: every track heard whole and back to
    // back in both, and both at the same moment.
    void roomsHearEveryTrackInSync_data()
    {
        QTest::addColumn<int>("hostDelayMs");
        QTest::newRow("host at once") << 0;
        QTest::newRow("host 60 ms later") << 60;
    }
    void roomsHearEveryTrackInSync()
    {
        QFETCH(int, hostDelayMs);
        JUBILO_REQUIRE(SnapcastRig::missing());
        QTemporaryDir dir;
        const markedtones::Run run = markedtones::makeRun(dir.path(), 4, decodedMono);
        QVERIFY2(!run.tracks.isEmpty(), "the marked tracks could not be made");
        SnapcastRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error()));
        SetStreamOutput(rig.sourceAddress().toUtf8().constData(), 0);
        g_nextTracks = run.tracks.mid(1);
        g_hostDelayMs = hostDelayMs;
        SetEndCallback(onEnd, nullptr);
        openFile(run.tracks.first());
        const int64_t from[2] = {rig.frames(0), rig.frames(1)};
        QCOMPARE(Play(0, 0, nullptr), 0);
        // Snapcast's buffer (a second by default) and the lead.
        QVERIFY(rig.waitForFrames(from, int64_t(run.expected.size()) + seconds(2), 20000));
        QCOMPARE(g_ends.load(), run.tracks.size());
        QCOMPARE(g_endError.load(), 0);
        std::chrono::steady_clock::time_point playedAt[2];
        for (int r = 0; r < 2; ++r) {
            const std::vector<int16_t> heard = rig.room(r, from[r]);
            // From the first sample to the middle of the last track: where
            // the stream runs dry a room plays what it has left as it can
            // (the server keeps back a piece short of a chunk, a room
            // short of its buffer drops it).
            const QString broken =
                markedtones::heardInOneRun(heard, run, 0, run.junctions.back() + size_t(seconds(0.6)));
            QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("room %1: %2").arg(r).arg(broken)));
            // Where the last change is heard.
            const size_t window = run.junctions.back() - 128;
            const int64_t at = markedtones::find(heard, run.expected.data() + window, 256, 1);
            QVERIFY(at >= 0);
            playedAt[r] = rig.playedAt(r, from[r] + at);
        }
        const double apartMs = std::chrono::duration<double, std::milli>(playedAt[0] - playedAt[1]).count();
        qInfo("the rooms play %.2f ms apart", apartMs);
        QVERIFY2(std::abs(apartMs) <= 2.0, qPrintable(QStringLiteral("the rooms play %1 ms apart").arg(apartMs)));
    }

    // A restarted server: the track playing ends as on a lost sound server,
    // at once, and the next Play reaches the rooms again.
    void lostServerEndsTheTrackAndComesBack()
    {
        JUBILO_REQUIRE(SnapcastRig::missing());
        const std::vector<int16_t> expected = decodedMono(m_long);
        QVERIFY(expected.size() > size_t(seconds(3)));
        SnapcastRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error()));
        SetStreamOutput(rig.sourceAddress().toUtf8().constData(), 0);
        SetEndCallback(onEnd, nullptr);
        openFile(m_long);
        QCOMPARE(Play(0, 0, nullptr), 0);
        QTest::qWait(800);
        QElapsedTimer timer;
        timer.start();
        rig.killServer();
        QTRY_COMPARE_WITH_TIMEOUT(g_ends.load(), 1, 3000);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(g_endError.load(), int(MPEGDLL_ERR_OUTPUT));

        QVERIFY2(rig.startServer(), qPrintable(rig.error()));
        const int64_t from[2] = {rig.frames(0), rig.frames(1)};
        QCOMPARE(Play(0, 0, nullptr), 0);
        // The rooms find the server again by themselves, within a few seconds.
        QVERIFY(rig.waitForFrames(from, seconds(7), 15000));
        QTRY_COMPARE_WITH_TIMEOUT(g_ends.load(), 2, 5000);
        QCOMPARE(g_endError.load(), 0);
        for (int r = 0; r < 2; ++r)
            QVERIFY(markedtones::find(rig.room(r, from[r]), expected.data() + seconds(3), 256, 1) >= 0);
    }

private:
    QTemporaryDir m_dir;
    QString m_long;
};

QTEST_GUILESS_MAIN(TestSnapcast)
#include "tst_snapcast.moc"
