// TMPEGPlayer against the real decoding library (playing into WAV files, as
// fast as decoding goes) and against a scripted stand-in for call order and
// what the real one cannot be made to do.
#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>

#include "audio/MPEGPlay.h"
#include "WavFile.h"
#include "TestFiles.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const std::string kBin = JUBILO_BIN;
const std::string kFake = kBin + "/fake-mpegdll";
const std::string kFakeMissing = kBin + "/fake-mpegdll-missing";
const std::string kFakePush = kBin + "/fake-mpegdll-push";
const std::string kFakeMajor2 = kBin + "/fake-mpegdll-major2";

// Runs `op` and checks the TMPEGError it raises.
#define EXPECT_MPEG_ERROR(op, text, code)                                                                          \
    do {                                                                                                           \
        bool raised = false;                                                                                       \
        try {                                                                                                      \
            op;                                                                                                    \
        } catch (const TMPEGError &e) {                                                                            \
            raised = true;                                                                                         \
            QCOMPARE(QString(e.what()), QString(text));                                                            \
            QCOMPARE(int(e.ErrorCode()), int(code));                                                               \
        }                                                                                                          \
        QVERIFY2(raised, "no TMPEGError raised");                                                                  \
    } while (0)

using Op = std::function<void(TMPEGPlayer &)>;

} // namespace
Q_DECLARE_METATYPE(Op)

class TestMPEGPlay : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A player set up as the main window sets it, writing WAV files.
    std::unique_ptr<TMPEGPlayer> filePlayer(const char *wavName = "out.wav", bool load = true)
    {
        auto p = std::make_unique<TMPEGPlayer>(nullptr);
        p->setUseTimer(true);
        p->setTimerFreq(1);
        p->setPathToDLL(kBin);
        p->setOutFilename(QFile::encodeName(m_dir.filePath(wavName)).toStdString());
        p->setOutputDevice(TOutputDevice::pcmfile);
        if (load)
            p->LoadDecoder();
        return p;
    }
    std::unique_ptr<TMPEGPlayer> fakePlayer()
    {
        auto p = std::make_unique<TMPEGPlayer>(nullptr);
        p->setUseTimer(true);
        p->setTimerFreq(1);
        p->setPathToDLL(kFake);
        p->LoadDecoder();
        return p;
    }
    // Held for the whole run, so the stand-in's record outlives a player's
    // UnloadDecoder.
    platform::LibraryHandle m_fake = nullptr;
    platform::LibraryHandle m_fakePush = nullptr;

    template <typename T> T *fakeSymbol(const char *name)
    {
        return static_cast<T *>(platform::GetProcAddress(m_fake, name));
    }
    // The stand-in's record of calls, cleared after reading.
    QString fakeCalls()
    {
        char *calls = fakeSymbol<char>("fake_calls");
        const QString text = QString::fromLatin1(calls).trimmed();
        calls[0] = 0;
        return text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fake = platform::LoadLibrary(kFake + "/libmpegdll.so");
        QVERIFY2(m_fake, platform::lastLoadError().c_str());
        m_fakePush = platform::LoadLibrary(kFakePush + "/libmpegdll.so");
        QVERIFY2(m_fakePush, platform::lastLoadError().c_str());
    }
    void cleanupTestCase()
    {
        platform::FreeLibrary(m_fake);
        platform::FreeLibrary(m_fakePush);
    }

    void beforeLoad_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        const QString notLoaded = "MPEG library not loaded";
        QTest::newRow("UnloadDecoder") << Op([](TMPEGPlayer &p) { p.UnloadDecoder(); }) << notLoaded << 0;
        QTest::newRow("OpenStream") << Op([](TMPEGPlayer &p) { p.OpenStream(); }) << notLoaded << 0;
        QTest::newRow("CloseStream") << Op([](TMPEGPlayer &p) { p.CloseStream(); }) << notLoaded << 0;
        QTest::newRow("Play") << Op([](TMPEGPlayer &p) { p.Play(); }) << notLoaded << 0;
        QTest::newRow("Restart") << Op([](TMPEGPlayer &p) { p.Restart(); }) << notLoaded << 0;
        QTest::newRow("SetPaused(true)") << Op([](TMPEGPlayer &p) { p.SetPaused(true); }) << notLoaded << 0;
        QTest::newRow("SetPaused(false)") << Op([](TMPEGPlayer &p) { p.SetPaused(false); }) << notLoaded << 0;
        QTest::newRow("Seek") << Op([](TMPEGPlayer &p) { p.Seek(10); }) << notLoaded << 0;
        QTest::newRow("GetFrequency") << Op([](TMPEGPlayer &p) { p.GetFrequency(); }) << notLoaded << 0;
        QTest::newRow("GetBitrate") << Op([](TMPEGPlayer &p) { p.GetBitrate(); }) << notLoaded << 0;
        QTest::newRow("GetPlayerMode") << Op([](TMPEGPlayer &p) { p.GetPlayerMode(); }) << notLoaded << 0;
        QTest::newRow("GetCurrentPos") << Op([](TMPEGPlayer &p) { p.GetCurrentPos(); }) << notLoaded << 0;
        QTest::newRow("GetLength") << Op([](TMPEGPlayer &p) { p.GetLength(); }) << notLoaded << 0;
        QTest::newRow("Stop") << Op([](TMPEGPlayer &p) { p.Stop(); }) << "Incorrect mode" << 2;
    }
    void beforeLoad()
    {
        QFETCH(Op, op);
        QFETCH(QString, text);
        QFETCH(int, code);
        TMPEGPlayer player(nullptr);
        // property writes only store
        player.setStreamName(fixturePath("player-1000-cbr.mp3"));
        player.setPlayerPriority(TPlayPriority::Highest);
        QCOMPARE(player.PlayerPriority(), TPlayPriority::Highest);
        EXPECT_MPEG_ERROR(op(player), text, code);
        QVERIFY(!player.IsLoaded());
        QCOMPARE(player.PlayedXTimes(), 0);
        QCOMPARE(player.TrackLength(), 0);
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("initFails");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("no library there") << m_dir.path() << false << "Can't load MPEG library" << 0;
        QTest::newRow("entries missing") << QString::fromStdString(kFakeMissing) << false << "MPEG library not loaded" << 0;
        QTest::newRow("another major interface") << QString::fromStdString(kFakeMajor2) << false
                                                 << "MPEG library not loaded" << 0;
        QTest::newRow("init fails") << QString::fromStdString(kFake) << true << "Internal decoder error" << 1;
    }
    void loadFailures()
    {
        QFETCH(QString, path);
        QFETCH(bool, initFails);
        QFETCH(QString, text);
        QFETCH(int, code);
        if (initFails)
            qputenv("FAKE_MPEGDLL_INIT_FAILS", "1");
        TMPEGPlayer player(nullptr);
        player.setPathToDLL(path.toStdString());
        EXPECT_MPEG_ERROR(player.LoadDecoder(), text, code);
        qunsetenv("FAKE_MPEGDLL_INIT_FAILS");
        QVERIFY(!player.IsLoaded());
        EXPECT_MPEG_ERROR(player.OpenStream(), "MPEG library not loaded", 0);
    }

    // The interface version is optional: a library without it is taken for
    // 1.0 and loads, as does one of this major version.
    void loadsEveryInterfaceOfThisMajor_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no version entry") << QString::fromStdString(kFake);
        QTest::newRow("this version") << QString::fromStdString(kFakePush);
        QTest::newRow("the real library") << QString::fromStdString(kBin);
    }
    void loadsEveryInterfaceOfThisMajor()
    {
        QFETCH(QString, path);
        TMPEGPlayer player(nullptr);
        player.setPathToDLL(path.toStdString());
        player.LoadDecoder();
        QVERIFY(player.IsLoaded());
        player.UnloadDecoder();
    }

    void findsTheLibrary_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("beside the program") << "";
        QTest::newRow("named folder") << QString::fromStdString(kBin);
        QTest::newRow("named folder with /") << QString::fromStdString(kBin + "/");
    }
    void findsTheLibrary()
    {
        QFETCH(QString, path);
        // the working directory plays no part
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        TMPEGPlayer player(nullptr);
        player.setPathToDLL(path.toStdString());
        player.LoadDecoder();
        QDir::setCurrent(cwd);
        QVERIFY(player.IsLoaded());
        QCOMPARE(player.GetPlayerMode(), 0);
        player.UnloadDecoder();
        QVERIFY(!player.IsLoaded());
        EXPECT_MPEG_ERROR(player.GetPlayerMode(), "MPEG library not loaded", 0);
    }

    void emptyStreamName()
    {
        auto p = filePlayer();
        EXPECT_MPEG_ERROR(p->Play(), "Can't play non-specified stream", 254);
        QCOMPARE(p->PlayedXTimes(), 0);
        EXPECT_MPEG_ERROR(p->Stop(), "Incorrect mode", 2);
        p->UnloadDecoder();
    }

    void badFileIsInputError()
    {
        auto p = filePlayer();
        p->setStreamName(fixturePath("player-text.mp3"));
        EXPECT_MPEG_ERROR(p->Play(), "Input stream error", 3);
        QCOMPARE(p->PlayedXTimes(), 0);
        QCOMPARE(p->GetPlayerMode(), 0);
        p->UnloadDecoder();
    }

    void playsToTheEndAndAgain()
    {
        auto p = filePlayer("track.wav");
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        QSignalSpy positions(p.get(), &TMPEGPlayer::OnPosUpdate);
        p->setStreamName(fixturePath("player-1000-cbr.mp3"));
        p->OpenStream();
        QCOMPARE(p->PlayedXTimes(), 1);
        QCOMPARE(p->TrackLength(), 1000);
        QCOMPARE(p->GetFrequency(), 44100);
        QCOMPARE(p->GetBitrate(), 128000);
        p->Play();
        QCOMPARE(p->PlayedXTimes(), 2);
        QTRY_COMPARE(ends.count(), 1);
        QCOMPARE(ends.at(0).at(0).value<TMPEGPlayer *>(), p.get());
        QVERIFY(positions.count() >= 1);
        for (const auto &args : positions) {
            QCOMPARE(args.at(1).toInt(), 1000);
            QVERIFY(args.at(0).toInt() >= 0 && args.at(0).toInt() <= 1000);
        }
        QCOMPARE(p->GetPlayerMode(), 0);
        QCOMPARE(WavFile::read(m_dir.filePath("track.wav")).frames(), 44100);
        QTest::qWait(20);
        QCOMPARE(ends.count(), 1);
        // Play after the end starts the track again
        QFile::remove(m_dir.filePath("track.wav"));
        p->Play();
        QCOMPARE(p->PlayedXTimes(), 3);
        QTRY_COMPARE(ends.count(), 2);
        QCOMPARE(WavFile::read(m_dir.filePath("track.wav")).frames(), 44100);
        p->UnloadDecoder();
        QVERIFY(!p->IsLoaded());
    }

    // A gain set before the library is loaded holds once it is; a library
    // without the gain entry loads all the same and plays as decoded.
    void gainReachesTheLibraryWhenItHasTheEntry()
    {
        const auto peak = [&](const char *wav) {
            const WavFile w = WavFile::read(m_dir.filePath(wav));
            const auto *s = reinterpret_cast<const int16_t *>(w.data.constData());
            int top = 0;
            for (qsizetype i = 0; i < w.data.size() / 2; ++i)
                top = std::max(top, std::abs(int(s[i])));
            return top;
        };
        const auto play = [&](TMPEGPlayer &p) {
            QSignalSpy ends(&p, &TMPEGPlayer::OnPlayEnd);
            p.setStreamName(fixturePath("player-1000-cbr.mp3"));
            p.OpenStream();
            p.Play();
            return ends.wait(5000) || ends.count() == 1;
        };
        auto plain = filePlayer("plain.wav");
        QVERIFY(plain->CanSetGain());
        QVERIFY(play(*plain));
        plain->UnloadDecoder();

        auto lowered = filePlayer("lowered.wav", false);
        lowered->SetGain(-12);
        lowered->LoadDecoder();
        QVERIFY(play(*lowered));
        const double db = 20 * std::log10(double(peak("lowered.wav")) / peak("plain.wav"));
        QVERIFY2(std::abs(db + 12) < 0.1, qPrintable(QString::number(db)));
        lowered->SetGain(0);
        lowered->UnloadDecoder();

        auto fake = fakePlayer();
        QVERIFY(!fake->CanSetGain());
        fake->SetGain(-12);
        QCOMPARE(fake->Gain(), -12.0);
    }

    // Set before LoadDecoder, the stream output holds: the track's samples
    // reach a listener in place of the sound server. A library without the
    // entry plays on as before.
    void streamOutputReachesTheLibraryWhenItHasTheEntry()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray received;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, this, [&received, s] { received += s->readAll(); });
        });
        auto p = std::make_unique<TMPEGPlayer>(nullptr);
        p->setUseTimer(true);
        p->setTimerFreq(1);
        p->setPathToDLL(kBin);
        p->SetStreamOutput(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()).toStdString(), 0);
        p->LoadDecoder();
        QVERIFY(p->CanStream());
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        p->setStreamName(fixturePath("player-1000-cbr.mp3"));
        p->OpenStream();
        p->Play();
        QVERIFY(ends.wait(5000) || ends.count() == 1);
        // One second of 44.1 kHz stereo, 16-bit.
        QTRY_COMPARE(received.size(), qsizetype(44100 * 4));
        p->SetStreamOutput({}, 0);
        p->UnloadDecoder();

        auto fake = fakePlayer();
        QVERIFY(!fake->CanStream());
        fake->SetStreamOutput("127.0.0.1:4953", 0);
        QCOMPARE(fake->StreamOutput(), std::string("127.0.0.1:4953"));
    }

    // The main window's pattern: the end handler opens and plays the next.
    void endEventOncePerTrack()
    {
        auto p = filePlayer("queue.wav");
        QStringList queue = {"player-1000-cbr.mp3", "player-440-vbr.mp3", "player-660-mpeg2-cbr.mp3"};
        int ends = 0;
        connect(p.get(), &TMPEGPlayer::OnPlayEnd, this, [&](TMPEGPlayer *sender) {
            ++ends;
            if (queue.isEmpty())
                return;
            sender->setStreamName(fixturePath(queue.takeFirst().toLatin1()));
            sender->Play();
        });
        p->setStreamName(fixturePath(queue.takeFirst().toLatin1()));
        p->Play();
        QTRY_COMPARE(ends, 3);
        QTest::qWait(20);
        QCOMPARE(ends, 3);
        QCOMPARE(p->PlayedXTimes(), 2);
        QCOMPARE(p->TrackLength(), 1500);
        p->UnloadDecoder();
    }

    void modeErrorsWhenNothingPlays()
    {
        auto p = filePlayer();
        p->setStreamName(fixturePath("player-1000-cbr.mp3"));
        p->OpenStream();
        EXPECT_MPEG_ERROR(p->Stop(), "Incorrect mode", 2);
        EXPECT_MPEG_ERROR(p->SetPaused(true), "Incorrect mode", 2);
        p->SetPaused(false);
        // a failed Play leaves the player not playing
        p->setOutFilename("/nonexistent-folder/x.wav");
        EXPECT_MPEG_ERROR(p->Play(), "Output device failure", 5);
        EXPECT_MPEG_ERROR(p->Stop(), "Incorrect mode", 2);
        QCOMPARE(p->PlayedXTimes(), 1);
        p->UnloadDecoder();
    }

    void endWithoutHandler()
    {
        auto p = filePlayer();
        p->setStreamName(fixturePath("player-1000-cbr.mp3"));
        p->Play();
        QTRY_COMPARE(p->GetPlayerMode(), 0);
        // the timer has seen the end: no longer playing, and the end stays
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    p->Stop();
                    return false;
                } catch (const TMPEGError &e) {
                    return e.ErrorCode() == 2;
                }
            }(),
            5000);
        EXPECT_MPEG_ERROR(p->SetPaused(true), "Incorrect mode", 2);
        p->UnloadDecoder();
    }

    void withoutTimerNoEvents()
    {
        auto p = filePlayer("notimer.wav", false);
        p->setTimerFreq(0);
        QVERIFY(!p->UseTimer());
        p->LoadDecoder();
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        QSignalSpy positions(p.get(), &TMPEGPlayer::OnPosUpdate);
        p->setStreamName(fixturePath("player-1000-cbr.mp3"));
        p->Play();
        QTRY_COMPARE(p->GetPlayerMode(), 0);
        QTest::qWait(20);
        QCOMPARE(ends.count(), 0);
        QCOMPARE(positions.count(), 0);
        p->UnloadDecoder();
    }

    void streamNameWriteClosesTheStream()
    {
        auto p = filePlayer();
        p->setStreamName(fixturePath("player-1000-cbr.mp3"));
        p->OpenStream();
        QCOMPARE(p->PlayedXTimes(), 1);
        p->setStreamName(fixturePath("player-440-cbr.mp3"));
        QCOMPARE(p->PlayedXTimes(), 0);
        p->OpenStream();
        QCOMPARE(p->TrackLength(), 2000);
        p->UnloadDecoder();
    }

    void outputDeviceNeedsAFileName()
    {
        TMPEGPlayer p(nullptr);
        p.setOutputDevice(TOutputDevice::pcmfile);
        QCOMPARE(p.OutputDevice(), TOutputDevice::wavemapper);
        p.setOutFilename("x.wav");
        QCOMPARE(p.OutputDevice(), TOutputDevice::wavemapper);
        p.setOutputDevice(TOutputDevice::pcmfile);
        QCOMPARE(p.OutputDevice(), TOutputDevice::pcmfile);
        p.setOutputDevice(TOutputDevice::wavemapper);
        QCOMPARE(p.OutputDevice(), TOutputDevice::wavemapper);
    }

    void priorities_data()
    {
        QTest::addColumn<int>("value");
        for (int v = int(TPlayPriority::Idle); v <= int(TPlayPriority::TimeCritical); ++v)
            QTest::newRow(qPrintable(QString::number(v))) << v;
    }
    void priorities()
    {
        QFETCH(int, value);
        TMPEGPlayer p(nullptr);
        QCOMPARE(p.PlayerPriority(), TPlayPriority::Normal);
        p.setPlayerPriority(TPlayPriority(value));
        QCOMPARE(p.PlayerPriority(), TPlayPriority(value));
    }

    void streamEvents()
    {
        QFile file(fixture("player-440-vbr.mp3"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        qint64 at = 0;
        int opened = 0, closed = 0;
        auto p = filePlayer("stream.wav");
        p->setFromStream(true);
        p->OnOpenStream = [&](bool &nonseekable, void *&context) {
            ++opened;
            nonseekable = false;
            context = &at;
        };
        p->OnCloseStream = [&](void *context) { closed += context == &at; };
        p->OnReadStream = [&](void *context, void *buffer, int toRead, int &got, bool &res) {
            auto *pos = static_cast<qint64 *>(context);
            got = int(std::min<qint64>(toRead, data.size() - *pos));
            std::memcpy(buffer, data.constData() + *pos, size_t(got));
            *pos += got;
            res = true;
        };
        p->OnSeekStream = [&](void *context, int distance, int method, int &res) {
            auto *pos = static_cast<qint64 *>(context);
            const qint64 to = (method == 0 ? 0 : method == 1 ? *pos : data.size()) + distance;
            res = to < 0 || to > data.size() ? -1 : int(*pos = to);
        };
        p->OnGetStreamSize = [&](void *, int &res) { res = int(data.size()); };
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        p->Play();
        QCOMPARE(opened, 1);
        QTRY_COMPARE(ends.count(), 1);
        QCOMPARE(WavFile::read(m_dir.filePath("stream.wav")).frames(), 88200);
        p->CloseStream();
        QCOMPARE(closed, 1);
        // without handlers nothing can be read
        p->OnReadStream = nullptr;
        EXPECT_MPEG_ERROR(p->OpenStream(), "Input stream error", 3);
        p->UnloadDecoder();
    }

    void callOrder()
    {
        auto p = fakePlayer();
        fakeCalls();
        // the whole name reaches the library
        const std::string longName = "/music/" + std::string(1500, 'x') + ".mp3";
        p->setStreamName(longName);
        p->OpenStream();
        QCOMPARE(fakeCalls(), QString("Open GetLength"));
        QCOMPARE(QString::fromStdString(std::string(fakeSymbol<char>("fake_last_name"))), QString::fromStdString(longName));
        p->Play();
        QCOMPARE(fakeCalls(), QString("SetPriority SetOutputDevice Play"));
        p->Play();
        QCOMPARE(fakeCalls(), QString(""));
        p->SetPaused(true);
        p->Play();
        QCOMPARE(fakeCalls(), QString("Pause Resume"));
        p->Stop();
        p->Play();
        QCOMPARE(fakeCalls(), QString("Stop Restart"));
        QCOMPARE(p->PlayedXTimes(), 3);
        p->setPlayerPriority(TPlayPriority::Idle);
        QCOMPARE(fakeCalls(), QString("SetPriority"));
        p->UnloadDecoder();
        QCOMPARE(fakeCalls(), QString("Close deinit"));
    }

    void positionBeyondLengthReadsZero()
    {
        auto p = fakePlayer();
        *fakeSymbol<int32_t>("fake_position") = 5000;
        QSignalSpy positions(p.get(), &TMPEGPlayer::OnPosUpdate);
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        p->setStreamName("/music/a.mp3");
        p->Play();
        QVERIFY(positions.count() >= 1);
        QCOMPARE(positions.at(0).at(0).toInt(), 0);
        QCOMPARE(positions.at(0).at(1).toInt(), 1000);
        *fakeSymbol<int32_t>("fake_position") = 400;
        QTRY_VERIFY(positions.last().at(0).toInt() == 400);
        p->UnloadDecoder();
    }

    // TimerFreq 1 asks for 1 ms; the timer runs at the 10 ms floor, and
    // every tick reports the position.
    void timerRunsAtTheWindowFloor()
    {
        auto p = fakePlayer();
        QCOMPARE(p->TimerFreq(), 1);
        QSignalSpy positions(p.get(), &TMPEGPlayer::OnPosUpdate);
        p->setStreamName("/music/a.mp3");
        QElapsedTimer window;
        window.start();
        p->Play();
        QCOMPARE(positions.count(), 1); // one tick straight away
        QTest::qWait(300);
        const qint64 elapsed = window.elapsed();
        p->Stop();
        QVERIFY(positions.count() >= 3);
        QVERIFY2(positions.count() <= elapsed / 10 + 2,
                 qPrintable(QString("%1 ticks in %2 ms").arg(positions.count()).arg(elapsed)));
        p->UnloadDecoder();
    }

    // While paused the position cannot change: the timer rests, and
    // resuming reports at once. Stopped, the timer is off.
    void timerRestsWhilePausedAndStopped()
    {
        auto p = fakePlayer();
        auto *timer = p->findChild<QTimer *>();
        QVERIFY(timer);
        QSignalSpy positions(p.get(), &TMPEGPlayer::OnPosUpdate);
        p->setStreamName("/music/a.mp3");
        p->Play();
        QVERIFY(timer->isActive());
        p->SetPaused(true);
        QVERIFY(!timer->isActive());
        const int before = positions.count();
        QTest::qWait(50);
        QCOMPARE(positions.count(), before);
        p->SetPaused(false);
        QCOMPARE(positions.count(), before + 1);
        QVERIFY(timer->isActive());
        p->Stop();
        QVERIFY(!timer->isActive());
        p->Play(); // restart after stop
        QVERIFY(timer->isActive());
        p->Stop();
        p->UnloadDecoder();
    }

    // The real library tells the end of a track from its own thread: with
    // no position handler nothing ticks, and the end event still comes.
    void endIsPushedWithoutPositionHandler_data()
    {
        QTest::addColumn<bool>("handler");
        QTest::newRow("no position handler") << false;
        QTest::newRow("position handler") << true;
    }
    void endIsPushedWithoutPositionHandler()
    {
        QFETCH(bool, handler);
        auto p = filePlayer("pushed.wav");
        auto *timer = p->findChild<QTimer *>();
        QVERIFY(timer);
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        int positions = 0;
        if (handler)
            connect(p.get(), &TMPEGPlayer::OnPosUpdate, this, [&] { ++positions; });
        p->setStreamName(fixturePath("player-step.mp3"));
        p->Play();
        if (!handler)
            QVERIFY(!timer->isActive());
        QTRY_COMPARE(ends.count(), 1);
        QVERIFY(!timer->isActive());
        QCOMPARE(positions > 0, handler);
        QVERIFY(WavFile::read(m_dir.filePath("pushed.wav")).frames() > 0);
        p->UnloadDecoder();
    }

    // The same against the stand-in, where the end comes when the test
    // says: a position handler connected while playing starts the ticks,
    // and once it is gone they stop again.
    void pushedEndAndLateHandler()
    {
        auto p = std::make_unique<TMPEGPlayer>(nullptr);
        p->setUseTimer(true);
        p->setTimerFreq(1);
        p->setPathToDLL(kFakePush);
        p->LoadDecoder();
        auto *timer = p->findChild<QTimer *>();
        QSignalSpy ends(p.get(), &TMPEGPlayer::OnPlayEnd);
        p->setStreamName("/music/a.mp3");
        p->Play();
        QVERIFY(!timer->isActive());
        int positions = 0;
        auto c = connect(p.get(), &TMPEGPlayer::OnPosUpdate, this, [&] { ++positions; });
        QVERIFY(timer->isActive());
        QTRY_VERIFY(positions >= 2);
        disconnect(c);
        QTRY_VERIFY(!timer->isActive());
        QTest::qWait(30);
        QCOMPARE(ends.count(), 0);
        auto end = reinterpret_cast<void (*)()>(platform::GetProcAddress(m_fakePush, "fake_end"));
        QVERIFY(end);
        end();
        QTRY_COMPARE(ends.count(), 1);
        QVERIFY(!timer->isActive());
        EXPECT_MPEG_ERROR(p->Stop(), "Incorrect mode", 2);
        p->UnloadDecoder();
    }

    // With no end handler the end stays set; the next OpenStream clears it,
    // or the new track would count as ended at once.
    void openStreamClearsALeftOverEnd()
    {
        auto p = fakePlayer();
        *fakeSymbol<int32_t>("fake_play_clears") = 0;
        p->setStreamName("/music/a.mp3");
        p->Play();
        reinterpret_cast<void (*)()>(fakeSymbol<void>("fake_end"))();
        QTRY_VERIFY([&] {
            try {
                p->Stop();
                return false;
            } catch (const TMPEGError &) {
                return true;
            }
        }());
        p->OpenStream();
        p->Play();
        p->Stop();
        *fakeSymbol<int32_t>("fake_play_clears") = 1;
        *fakeSymbol<int32_t>("fake_position") = 0;
        p->UnloadDecoder();
    }
};

QTEST_GUILESS_MAIN(TestMPEGPlay)
#include "tst_mpegplay.moc"
