// The decoding library's C boundary: the end callback runs with no lock
// held, so that it may call any entry. Played into WAV files.
#include <QtTest>

#include "mpegdll.h"
#include "TestFiles.h"
#include "WavFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>


namespace {

using namespace std::chrono_literals;

// Ends the test program when what it watches does not finish in time: a
// deadlock would otherwise hold it until ctest gives up, saying nothing.
class Watchdog {
public:
    Watchdog(const char *what, std::chrono::milliseconds limit)
        : m_thread([this, what, limit] {
              std::unique_lock lk(m_mu);
              if (!m_cv.wait_for(lk, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "DEADLOCK: %s did not finish within %lld ms\n", what,
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lk(m_mu);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// A flag one thread raises and another waits for.
class Flag {
public:
    // Under the lock: the waiter may destroy the flag as soon as it sees it.
    void raise()
    {
        std::lock_guard lk(m_mu);
        m_up = true;
        m_cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lk(m_mu);
        return m_cv.wait_for(lk, limit, [this] { return m_up; });
    }
    void lower()
    {
        std::lock_guard lk(m_mu);
        m_up = false;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_up = false;
};

// Turns the end callback off, which waits for one still running: declared
// after what the callback uses, so that goes only once the callback has.
struct CallbackOff {
    ~CallbackOff() { SetEndCallback(nullptr, nullptr); }
};

void openFile(const char *name)
{
    const QByteArray path = QFile::encodeName(fixture(name));
    Open(path.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void playInto(const QString &wav, unsigned char *ended)
{
    const QByteArray name = QFile::encodeName(wav);
    SetOutputDevice(MPEGDLL_DEVICE_PCMFILE, name.constData());
    Play(0, 0, ended);
}

// What the end callback does, and what it saw.
enum class Reentry { PauseAndSeek, Stop, Restart, PlayNext, Close, CallbackOff };

struct EndState {
    Reentry action = Reentry::PauseAndSeek;
    QString nextWav;
    unsigned char nextEnded = 0;
    std::atomic<int> calls{0};
    // the codes of the entries the callback called, in order
    QList<int> codes;
    int modeAfter = -1;
    Flag done;
};

void MPEGDLL_CALL reenter(void *user)
{
    auto *s = static_cast<EndState *>(user);
    const int call = ++s->calls;
    switch (s->action) {
    case Reentry::PauseAndSeek:
        Pause(0);
        s->codes << LastError();
        Pause(1);
        s->codes << LastError();
        Seek(500);
        s->codes << LastError();
        break;
    case Reentry::Stop:
        Stop();
        s->codes << LastError();
        break;
    case Reentry::Restart:
        if (call == 1) {
            Restart();
            s->codes << LastError();
            return; // done after the second end
        }
        break;
    case Reentry::PlayNext:
        if (call == 1) {
            openFile("player-660-mpeg2-cbr.mp3");
            s->codes << LastError();
            playInto(s->nextWav, &s->nextEnded);
            s->codes << LastError();
            return;
        }
        break;
    case Reentry::Close:
        Close();
        s->codes << LastError();
        break;
    case Reentry::CallbackOff:
        SetEndCallback(nullptr, nullptr);
        s->codes << LastError();
        break;
    }
    s->modeAfter = GetPlayerMode();
    s->done.raise();
}

// The host acts while the callback runs, and the callback then calls an entry.
struct RaceState {
    Flag entered;
    Flag hostReturned;
    std::atomic<bool> sawHost{false};
    std::atomic<int> code{-1};
    Flag done;
};

void MPEGDLL_CALL waitForHostThenPause(void *user)
{
    auto *s = static_cast<RaceState *>(user);
    s->entered.raise();
    s->sawHost = s->hostReturned.wait(3s);
    Pause(0);
    s->code = LastError();
    s->done.raise();
}

struct SlowState {
    Flag entered;
    std::atomic<bool> finished{false};
};

void MPEGDLL_CALL slowCallback(void *user)
{
    auto *s = static_cast<SlowState *>(user);
    s->entered.raise();
    std::this_thread::sleep_for(200ms);
    s->finished = true;
}

} // namespace
Q_DECLARE_METATYPE(Reentry)

class TestMpegDllBoundary : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    unsigned char m_ended = 0;

    QString out(const char *name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(init());
    }
    void cleanupTestCase() { deinit(); }
    void cleanup()
    {
        SetEndCallback(nullptr, nullptr);
        Close();
    }

    // The callback calls other entries, on the thread that calls it: none
    // waits for a lock that thread holds, and each does what it does
    // anywhere else.
    void endCallbackMayCallEntries_data()
    {
        QTest::addColumn<Reentry>("action");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("calls");
        QTest::newRow("Pause, Seek") << Reentry::PauseAndSeek << QList<int>{0, 0, 0} << int(MPEGDLL_MODE_IDLE) << 1;
        QTest::newRow("Stop") << Reentry::Stop << QList<int>{0} << int(MPEGDLL_MODE_STOPPED) << 1;
        QTest::newRow("Restart") << Reentry::Restart << QList<int>{0} << int(MPEGDLL_MODE_IDLE) << 2;
        QTest::newRow("Open and Play the next") << Reentry::PlayNext << QList<int>{0, 0} << int(MPEGDLL_MODE_IDLE) << 2;
        QTest::newRow("Close") << Reentry::Close << QList<int>{0} << int(MPEGDLL_MODE_IDLE) << 1;
        QTest::newRow("SetEndCallback off") << Reentry::CallbackOff << QList<int>{0} << int(MPEGDLL_MODE_IDLE) << 1;
    }
    void endCallbackMayCallEntries()
    {
        QFETCH(Reentry, action);
        QFETCH(QList<int>, codes);
        QFETCH(int, mode);
        QFETCH(int, calls);
        EndState state;
        CallbackOff off;
        state.action = action;
        state.nextWav = out("next.wav");
        openFile("player-1000-cbr.mp3");
        SetEndCallback(reenter, &state);
        QCOMPARE(LastError(), 0);
        {
            Watchdog watchdog("the entries called from the end callback", 10s);
            playInto(out("first.wav"), &m_ended);
            QCOMPARE(LastError(), 0);
            QVERIFY(state.done.wait(30s));
        }
        QCOMPARE(state.calls.load(), calls);
        QCOMPARE(state.codes, codes);
        QCOMPARE(state.modeAfter, mode);
        QCOMPARE(endedOf(m_ended), 1);
        switch (action) {
        case Reentry::PauseAndSeek: {
            // the Seek took: the next Play starts where it went
            state.done.lower();
            Watchdog watchdog("the play after the end callback's Seek", 10s);
            playInto(out("after-seek.wav"), &m_ended);
            QVERIFY(state.done.wait(30s));
            QCOMPARE(WavFile::read(out("after-seek.wav")).frames(), 22050);
            break;
        }
        case Reentry::Restart:
        case Reentry::Stop:
        case Reentry::CallbackOff:
            QCOMPARE(WavFile::read(out("first.wav")).frames(), 44100);
            break;
        case Reentry::PlayNext: {
            // the next track played to its end, on its own end byte
            QCOMPARE(endedOf(state.nextEnded), 1);
            const WavFile next = WavFile::read(state.nextWav);
            QCOMPARE(next.rate, 22050);
            QCOMPARE(next.frames(), 33075);
            QCOMPARE(GetFrequency(), 22050);
            break;
        }
        case Reentry::Close:
            QCOMPARE(GetLength(), 0);
            openFile("player-1000-cbr.mp3");
            QCOMPARE(LastError(), 0);
            break;
        }
    }

    // While the callback runs, the host stops the track; the callback then
    // pauses. Neither waits for the other.
    void hostAndCallbackCallAtOnce()
    {
        RaceState state;
        CallbackOff off;
        openFile("player-1000-cbr.mp3");
        SetEndCallback(waitForHostThenPause, &state);
        Watchdog watchdog("Stop while the end callback runs", 10s);
        playInto(out("race.wav"), &m_ended);
        QVERIFY(state.entered.wait(30s));
        Stop();
        QCOMPARE(LastError(), 0);
        state.hostReturned.raise();
        QVERIFY(state.done.wait(30s));
        QVERIFY2(state.sawHost, "Stop waited for the end callback");
        QCOMPARE(state.code.load(), 0);
        QCOMPARE(GetPlayerMode(), int(MPEGDLL_MODE_STOPPED));
    }

    // Once SetEndCallback or deinit has returned, the callback it replaced
    // is not running any more: the host may free what it points to.
    void replacingTheCallbackWaitsForIt_data()
    {
        QTest::addColumn<bool>("viaDeinit");
        QTest::newRow("SetEndCallback") << false;
        QTest::newRow("deinit") << true;
    }
    void replacingTheCallbackWaitsForIt()
    {
        QFETCH(bool, viaDeinit);
        SlowState state;
        CallbackOff off;
        openFile("player-1000-cbr.mp3");
        SetEndCallback(slowCallback, &state);
        Watchdog watchdog("replacing a running end callback", 10s);
        playInto(out("slow.wav"), &m_ended);
        QVERIFY(state.entered.wait(30s));
        if (viaDeinit) {
            QVERIFY(deinit());
            QVERIFY(state.finished);
            QVERIFY(init());
        } else {
            SetEndCallback(nullptr, nullptr);
            QVERIFY(state.finished);
        }
        QCOMPARE(LastError(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMpegDllBoundary)
#include "tst_mpegdll_boundary.moc"
