// The decoding library's C boundary: whatever fails inside an entry comes
// back as its error code, never as an exception, and the end callback runs
// with no lock held, so that it may call any entry. Played into WAV files.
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
#include <system_error>
#include <thread>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The compiler keeps anything from leaving an entry, as the header promises.
static_assert(noexcept(init()) && noexcept(deinit()) && noexcept(Play(0, 0, nullptr)) && noexcept(Pause(0))
              && noexcept(Stop()) && noexcept(Restart()) && noexcept(Close()) && noexcept(SetPriority(0))
              && noexcept(SetOutputDevice(0, nullptr)) && noexcept(Seek(0)) && noexcept(GetCurrentPos())
              && noexcept(GetLength()) && noexcept(GetBitrate()) && noexcept(GetFrequency())
              && noexcept(GetPlayerMode()) && noexcept(GetLayer()) && noexcept(ResetPlayerMode())
              && noexcept(SetEndCallback(nullptr, nullptr)) && noexcept(SetGain(0)) && noexcept(SetAsyncOpen(0))
              && noexcept(GetEndError()) && noexcept(LastError())
              && noexcept(Open(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));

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
    Flag firstReturned;
    Flag done;
};

// Returns whether this was the last end the test waits for.
bool act(EndState *s, int call)
{
    switch (s->action) {
    case Reentry::PauseAndSeek:
        Pause(0);
        s->codes << LastError();
        Pause(1);
        s->codes << LastError();
        Seek(500);
        s->codes << LastError();
        return true;
    case Reentry::Stop:
        Stop();
        s->codes << LastError();
        return true;
    case Reentry::Restart:
        if (call > 1)
            return true;
        Restart();
        s->codes << LastError();
        return false;
    case Reentry::PlayNext:
        if (call > 1)
            return true;
        openFile("player-660-mpeg2-cbr.mp3");
        s->codes << LastError();
        playInto(s->nextWav, &s->nextEnded);
        s->codes << LastError();
        return false;
    case Reentry::Close:
        Close();
        s->codes << LastError();
        return true;
    case Reentry::CallbackOff:
        SetEndCallback(nullptr, nullptr);
        s->codes << LastError();
        return true;
    }
    return true;
}

void MPEGDLL_CALL reenter(void *user)
{
    auto *s = static_cast<EndState *>(user);
    const int call = ++s->calls;
    // The track the first call started may end before that call returns.
    if (call > 1)
        s->firstReturned.wait(10s);
    const bool last = act(s, call);
    if (call == 1)
        s->firstReturned.raise();
    if (last) {
        s->modeAfter = GetPlayerMode();
        s->done.raise();
    }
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

// Runs `child` in a copy of this process and returns its exit code, or -1
// when it dies or does not finish within 20 s.
template <typename F> int inChildProcess(F &&child)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(child());
    if (pid < 0)
        return -1;
    QDeadlineTimer deadline(20000);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QThread::msleep(10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: no thread can start any more. Root is exempt from the
// process limit, so the child becomes "nobody" first.
bool forbidNewThreads()
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0)
        return false;
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return false;
        // a process that changed its user may not read its own /proc files
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error &) {
        return true;
    }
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

    // First, while no thread of the library exists that a fork could catch
    // holding a lock: a thread that cannot start (std::thread throws) is an
    // internal error of Play, for the sound server's output (its thread)
    // and the file's (the playback thread), and the library goes on.
    void threadStartFailureIsAnErrorCode()
    {
        openFile("player-1000-cbr.mp3");
        QCOMPARE(LastError(), 0);
        // somewhere "nobody" may write
        const QByteArray wav = "/dev/null";
        const int result = inChildProcess([&] {
            if (!forbidNewThreads())
                return 10;
            for (const int device : {MPEGDLL_DEVICE_DEFAULT, MPEGDLL_DEVICE_PCMFILE}) {
                SetOutputDevice(device, wav.constData());
                unsigned char ended = 7;
                try {
                    if (Play(0, 0, &ended) == 0)
                        return 11;
                } catch (...) {
                    return 12;
                }
                if (LastError() != MPEGDLL_ERR_DECODER)
                    return 13;
                if (GetPlayerMode() != MPEGDLL_MODE_IDLE || ended == 1)
                    return 14;
            }
            Close();
            if (LastError() != 0 || !deinit())
                return 15;
            return 0;
        });
        QVERIFY2(result != 10, "the child could still start threads");
        QVERIFY2(result != 12, "an exception left Play");
        QCOMPARE(result, 0);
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
