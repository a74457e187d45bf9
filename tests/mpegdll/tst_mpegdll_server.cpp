// The decoding library when the sound server is missing, dies or stalls: a
// private PulseAudio server of this test's own is killed or stopped
// (SIGSTOP) mid-track.
#include <QtTest>

#include "mpegdll.h"
#include "PulseServer.h"
#include "SoundProbe.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "Timed.h"

#include <atomic>
#include <thread>

#include <signal.h>

namespace {

void openFile(const char *name)
{
    const QByteArray path = QFile::encodeName(fixture(name));
    Open(path.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Stops a process and lets it go on again when it goes out of scope, on
// every path out of a test.
class Stalled {
public:
    explicit Stalled(qint64 pid) : m_pid(pid) { ::kill(pid_t(m_pid), SIGSTOP); }
    ~Stalled() { resume(); }
    void resume()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGCONT);
        m_pid = 0;
    }

private:
    qint64 m_pid;
};

// How long a call may take before it counts as hanging: far above what
// any of them takes, far below forever.
constexpr qint64 kHangMs = 3000;

// The index of the server's newest client: each connection gets the next.
int newestClient(const PulseServer &server)
{
    int newest = -1;
    const QString clients = pulse::pactl({"list", "short", "clients"}, server.address());
    for (const QString &line : clients.split('\n', Qt::SkipEmptyParts))
        newest = std::max(newest, line.section('\t', 0, 0).toInt());
    return newest;
}

} // namespace

class TestMpegDllServer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    unsigned char m_ended = 0;

    QString socket() const { return m_dir.filePath("native"); }

    bool startServer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *var : {"HOME", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            env.insert(var, m_dir.path());
        env.remove("DBUS_SESSION_BUS_ADDRESS"); // no server of a test on the session bus
        env.remove("DISPLAY");                  // nor on one it would start through dbus-launch
        m_server.setProcessEnvironment(env);
        // a killed server leaves its socket behind
        QFile::remove(socket());
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(m_dir.filePath("pulse.log"));
        m_server.start("pulseaudio",
                       {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                        "--high-priority=no", "--disable-shm=yes", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket(),
                        "-L", "module-null-sink sink_name=private_test"});
        if (!m_server.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!QFileInfo::exists(socket()) && !deadline.hasExpired())
            QThread::msleep(10);
        return QFileInfo::exists(socket());
    }
    void killServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE(QStandardPaths::findExecutable("pulseaudio").isEmpty() ? "pulseaudio is not installed" : "");
        QVERIFY(m_dir.isValid());
        QFile conf(m_dir.filePath("client.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("autospawn = no\n");
        conf.close();
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(conf.fileName()));
        QVERIFY(init());
    }
    void cleanupTestCase()
    {
        deinit();
        killServer();
    }
    void cleanup()
    {
        Close();
        SetAsyncOpen(0);
        killServer();
    }

    void noServerIsDeviceFailure()
    {
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + m_dir.filePath("nobody-here")));
        openFile("player-1000-cbr.mp3");
        QCOMPARE(LastError(), 0);
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        m_ended = 7;
        QVERIFY(Play(0, 0, &m_ended) != 0);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_OUTPUT));
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        QVERIFY(endedOf(m_ended) != 1);
    }

    void serverDyingEndsTheTrack()
    {
        QVERIFY2(startServer(), "private PulseAudio did not start");
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket()));
        openFile("player-440-cbr.mp3");
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        m_ended = 7;
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QCOMPARE(LastError(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 200, 5000);
        QCOMPARE(endedOf(m_ended), 0);
        killServer();
        // the track ends instead of hanging
        QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        // and while the server is gone, playing again fails
        m_ended = 7;
        QVERIFY(Play(0, 0, &m_ended) != 0);
        QCOMPARE(LastError(), int(MPEGDLL_ERR_OUTPUT));
        Restart();
        QCOMPARE(LastError(), int(MPEGDLL_ERR_OUTPUT));
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
        // the stream itself is fine: it still plays to a file
        const QByteArray wav = QFile::encodeName(m_dir.filePath("after.wav"));
        SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, wav.constData());
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
    }

    // A server that stops answering holds no caller: Stop returns at once,
    // and a new Play fails as with no server, whether the user acts
    // (stop, then play) or the track is left playing. With SetAsyncOpen,
    // Play starts at once and the track fails on the playback thread, and
    // a stop gets through while that waits for the server.
    void stalledServerHoldsNoCaller_data()
    {
        QTest::addColumn<bool>("userStops");
        QTest::addColumn<bool>("async");
        QTest::newRow("stop and play again") << true << false;
        QTest::newRow("left playing") << false << false;
        QTest::newRow("stop and play again, opened on the playback thread") << true << true;
        QTest::newRow("left playing, opened on the playback thread") << false << true;
    }
    void stalledServerHoldsNoCaller()
    {
        QFETCH(bool, userStops);
        QFETCH(bool, async);
        SetAsyncOpen(async ? 1 : 0);
        QVERIFY2(startServer(), "private PulseAudio did not start");
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket()));
        openFile("player-440-cbr.mp3");
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 300, 5000);
        {
            Stalled stalled(m_server.processId());
            // By then the output is blocked in a write: what the server had
            // asked for is written well within this even on a loaded machine.
            QTest::qWait(600);
            if (userStops) {
                const qint64 stop = timed([] { Stop(); });
                QVERIFY2(stop < kHangMs, qPrintable(QString::number(stop)));
                QCOMPARE(LastError(), 0);
                QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_STOPPED));
            } else {
                // the track ends as it does when the server goes away
                QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
                QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
            }
            for (int round = 0; round < 2; ++round) {
                int32_t result = 0;
                const qint64 play = timed([&] { result = Play(0, 0, &m_ended); });
                QVERIFY2(play < kHangMs, qPrintable(QString::number(play)));
                if (async) {
                    QCOMPARE(result, 0);
                    QCOMPARE(LastError(), 0);
                    QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_PLAYING));
                    if (round == 0) {
                        const qint64 stop = timed([] { Stop(); });
                        QVERIFY2(stop < kHangMs, qPrintable(QString::number(stop)));
                        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_STOPPED));
                        QCOMPARE(endedOf(m_ended), 0);
                        continue;
                    }
                    QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
                    QCOMPARE(GetEndError(), int(MPEGDLL_ERR_OUTPUT));
                } else {
                    QVERIFY(result != 0);
                    QCOMPARE(LastError(), int(MPEGDLL_ERR_OUTPUT));
                }
                QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
            }
            openFile("player-1000-cbr.mp3");
            const qint64 close = timed([] { Close(); });
            QVERIFY2(close < kHangMs, qPrintable(QString::number(close)));
        }
        // once the server answers again, so does playback, to the end
        openFile("player-1000-cbr.mp3");
        QDeadlineTimer deadline(10000);
        bool played = false;
        while (!played && !deadline.hasExpired()) {
            if (Play(0, 0, &m_ended) == 0) {
                QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
                played = GetEndError() == 0;
            }
            if (!played)
                QTest::qWait(100);
        }
        QVERIFY(played);
    }

    // An output stuck in a stalled server holds back the next track's
    // output, on a server that answers, no longer than its deadline (2.5 s):
    // the next track plays to its end, whether the stall ended the track
    // (the deadline has passed) or the user stopped it meanwhile.
    void stalledOutputHoldsNoNextTrack_data()
    {
        QTest::addColumn<bool>("userStops");
        QTest::newRow("the stall ended the track") << false;
        QTest::newRow("stopped during the stall") << true;
    }
    void stalledOutputHoldsNoNextTrack()
    {
        QFETCH(bool, userStops);
        QVERIFY2(startServer(), "private PulseAudio did not start");
        PulseServer other;
        QVERIFY2(other.start(), qPrintable(other.log()));
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket()));
        openFile("player-440-cbr.mp3");
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 300, 5000);
        Stalled stalled(m_server.processId());
        QTest::qWait(200); // the output is now blocked in a write
        if (userStops) {
            Stop();
            QCOMPARE(LastError(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
        }
        qputenv("PULSE_SERVER", other.address().toLocal8Bit());
        openFile("player-1000-cbr.mp3");
        m_ended = 7;
        QElapsedTimer t;
        t.start();
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QCOMPARE(LastError(), 0);
        // the clock starts with the first write, once the wait is over
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() > 0, 10000);
        const qint64 waited = t.elapsed();
        QVERIFY2(waited < 2500 + 1000, qPrintable(QString::number(waited)));
        QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
        // all of its second is heard: the end comes as the last sample is
        // written, and the position goes on while the server plays it
        QTRY_VERIFY2_WITH_TIMEOUT(GetCurrentPos() >= 950, qPrintable(QString::number(GetCurrentPos())), 1000);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_IDLE));
    }

    // A stopped output is kept for the next track; when its server has gone
    // meanwhile, the next track connects afresh (here to another server)
    // and plays all of its second instead of ending at once.
    void keptOutputWhoseServerWentReconnects()
    {
        QVERIFY2(startServer(), "private PulseAudio did not start");
        PulseServer other;
        QVERIFY2(other.start(), qPrintable(other.log()));
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket()));
        openFile("player-1000-cbr.mp3");
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 200, 5000);
        Stop();
        // What it held is dropped by then; it waits for the next track.
        QTest::qWait(200);
        killServer();
        qputenv("PULSE_SERVER", other.address().toLocal8Bit());
        const int before = newestClient(other);
        m_ended = 7;
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(GetCurrentPos() >= 950, qPrintable(QString::number(GetCurrentPos())), 1000);
        QVERIFY(newestClient(other) > before + 1);
    }

    // A call that comes from another thread while the output waits in a
    // write for room takes effect without waiting for that write: with the
    // server stopped, the write cannot return, and each call has returned
    // in its new mode before the server goes on (well before the output
    // would count as stalled). The track, or the next, then plays on the
    // same connection.
    void callsDuringAWriteDoNotWaitForIt_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("async");
        QTest::addColumn<int>("mode");
        QTest::newRow("Stop") << "stop" << false << int(MPEGDLL_MODE_STOPPED);
        QTest::newRow("Pause") << "pause" << false << int(MPEGDLL_MODE_PAUSED);
        QTest::newRow("Seek") << "seek" << false << int(MPEGDLL_MODE_PLAYING);
        QTest::newRow("the next track") << "next" << false << int(MPEGDLL_MODE_PLAYING);
        QTest::newRow("the next track, opened on the playback thread") << "next" << true << int(MPEGDLL_MODE_PLAYING);
    }
    void callsDuringAWriteDoNotWaitForIt()
    {
        QFETCH(QString, call);
        QFETCH(bool, async);
        QFETCH(int, mode);
        SetAsyncOpen(async ? 1 : 0);
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        qputenv("PULSE_SERVER", server.address().toLocal8Bit());
        // A recorder keeps the sink rendering in small steps, so the write
        // under way when the server stops began a moment before.
        SoundProbe meter(20, server.address(), PulseServer::sink());
        QVERIFY2(meter.start(), qPrintable(meter.error()));
        QVERIFY2(meter.waitForData(), qPrintable(meter.error()));
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        openFile("player-440-cbr.mp3");
        QCOMPARE(Play(0, 0, &m_ended), 0);
        QTRY_VERIFY_WITH_TIMEOUT(GetCurrentPos() >= 300, 5000);
        const int before = newestClient(server);
        const QByteArray next = QFile::encodeName(fixture("player-1000-cbr.mp3"));
        std::atomic<bool> returned{false};
        int32_t code = -1;
        int modeAfter = -1;
        std::thread caller;
        const auto joins = qScopeGuard([&] {
            server.resume();
            if (caller.joinable())
                caller.join();
        });
        server.stop();
        // The output blocks in a write by now, if it was not in one already.
        QTest::qWait(20);
        caller = std::thread([&] {
            if (call == "stop") {
                Stop();
            } else if (call == "pause") {
                Pause(0);
            } else if (call == "seek") {
                Seek(1200);
            } else {
                Open(next.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                Play(0, 0, &m_ended);
            }
            code = LastError();
            modeAfter = GetPlayerMode();
            returned = true;
        });
        // The output counts as stalled after 2.5 s in one call.
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 2000);
        QCOMPARE(code, 0);
        QCOMPARE(modeAfter, mode);
        server.resume();
        caller.join();
        if (call == "stop")
            QCOMPARE(Play(0, 0, &m_ended), 0);
        else if (call == "pause")
            Pause(1);
        QTRY_COMPARE_WITH_TIMEOUT(endedOf(m_ended), 1, 10000);
        QCOMPARE(GetEndError(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(GetCurrentPos() >= 950, qPrintable(QString::number(GetCurrentPos())), 1000);
        // only the pactl asking came in between
        QCOMPARE(newestClient(server), before + 1);
    }

    // Quick skips, and tracks that end and are followed by the next, keep
    // the one server connection: on a server with its default shared
    // memory and a level meter on the monitor, as a desktop has, PulseAudio
    // 16 aborts when a client goes away while its blocks are still on their
    // way to the recorder, and a new connection per skip made that likely.
    void quickSkipsKeepTheConnection_data()
    {
        QTest::addColumn<bool>("async");
        QTest::newRow("opened by Play") << false;
        QTest::newRow("opened on the playback thread") << true;
    }
    void quickSkipsKeepTheConnection()
    {
        QFETCH(bool, async);
        SetAsyncOpen(async ? 1 : 0);
        PulseServer server(true);
        QVERIFY2(server.start(), qPrintable(server.log()));
        qputenv("PULSE_SERVER", server.address().toLocal8Bit());
        qputenv("JUBILO_SINK", "jubilo_private");
        SoundProbe meter;
        QVERIFY2(meter.start(), qPrintable(meter.error()));
        QVERIFY2(meter.waitForData(), qPrintable(meter.error()));
        SetOutputDevice(MPEGDLL_DEVICE_DEFAULT, "");
        const int before = newestClient(server);
        const char *const tracks[] = {"player-440-cbr.mp3", "player-1000-cbr.mp3"};
        int ends = 0;
        for (int i = 0; i < 300; ++i) {
            openFile(tracks[i % 2]);
            // Every fiftieth plays from 0.8 s to its end, and the next comes
            // in at once; the first among them, since a new stream on the
            // idle null sink may not take data for a second or more, and a
            // stop would leave its write under way that long.
            if (i % 50 == 0) {
                ++ends;
                QCOMPARE(Play(800, 0, &m_ended), 0);
                QDeadlineTimer deadline(5000);
                while (endedOf(m_ended) != 1 && !deadline.hasExpired())
                    QThread::usleep(200);
                QCOMPARE(endedOf(m_ended), 1);
                continue;
            }
            QCOMPARE(Play(0, 0, &m_ended), 0);
            QThread::msleep(5 + i * 7 % 60);
            Stop();
            QCOMPARE(LastError(), 0);
        }
        Close();
        // One for the first track, one for the pactl asking; a track that
        // ended may have closed its output before the next came in when the
        // machine is busy.
        const int connections = newestClient(server) - before - 1;
        QVERIFY2(connections >= 1 && connections <= ends, qPrintable(QString::number(connections)));
        QVERIFY2(!pulse::pactl({"info"}, server.address()).isNull(), qPrintable(server.log().right(2000)));
        QVERIFY2(!server.log().contains("Assertion"), qPrintable(server.log().right(2000)));
        // the meter heard the tones and records still
        QVERIFY(meter.firstSound(0) >= 0);
        QVERIFY(meter.waitForFrames(meter.frames() + SoundProbe::kRate / 10));
        qunsetenv("JUBILO_SINK");
    }
};

QTEST_GUILESS_MAIN(TestMpegDllServer)
#include "tst_mpegdll_server.moc"
