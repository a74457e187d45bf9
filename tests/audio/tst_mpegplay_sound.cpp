// TMPEGPlayer set up as the main window sets it (default output, 1 ms
// timer), heard on the test sound server's null sink monitor.
#include <QtTest>

#include "audio/MPEGPlay.h"
#include "SoundProbe.h"
#include "TestFiles.h"
#include "TestSession.h"

namespace {
int64_t seconds(double s) { return int64_t(s * SoundProbe::kRate); }
} // namespace

class TestMPEGPlaySound : public QObject {
    Q_OBJECT

    SoundProbe m_probe;
    std::unique_ptr<TMPEGPlayer> m_player;

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE_SOUND_SERVER();
        QVERIFY2(m_probe.start(), qPrintable(m_probe.error()));
        QVERIFY2(m_probe.waitForData(), qPrintable(m_probe.error()));
        m_player = std::make_unique<TMPEGPlayer>(nullptr);
        m_player->setUseTimer(true);
        m_player->setTimerFreq(1);
        m_player->setOutputDevice(TOutputDevice::wavemapper);
        m_player->LoadDecoder();
    }
    void cleanupTestCase()
    {
        if (m_player && m_player->IsLoaded())
            m_player->UnloadDecoder();
        m_probe.stop();
    }

    void playsATrackAndReportsItsEnd()
    {
        QSignalSpy ends(m_player.get(), &TMPEGPlayer::OnPlayEnd);
        QList<int> positions;
        auto c = connect(m_player.get(), &TMPEGPlayer::OnPosUpdate, this, [&](int pos, int) { positions << pos; });
        m_player->setStreamName(fixturePath("player-1000-cbr.mp3"));
        const int64_t from = m_probe.frames();
        m_player->Play();
        QCOMPARE(m_player->GetPlayerMode(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(ends.count(), 1, 10000);
        disconnect(c);
        QVERIFY(m_probe.waitForFrames(m_probe.frames() + seconds(0.3)));
        const int64_t first = m_probe.firstSound(from);
        QVERIFY(first >= 0);
        const int64_t last = m_probe.lastSound(first, m_probe.frames());
        const SoundProbe::Analysis a = m_probe.analyse(first + seconds(0.1), last - first - seconds(0.2));
        QVERIFY2(std::abs(a.frequency - 1000) < 3, qPrintable(QString::number(a.frequency)));
        QVERIFY2(std::abs(double(last - first) / SoundProbe::kRate - 1.0) < 0.05, "heard for the wrong time");
        // the position went forward through the track, never backwards
        QVERIFY(positions.size() >= 50); // a tick every 10 ms
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        // The end comes once the last sample is with the server, which then
        // holds at most its buffer (0.2 s) to play.
        QVERIFY2(positions.last() >= 700, qPrintable(QString::number(positions.last())));
        QTest::qWait(50);
        QCOMPARE(ends.count(), 1);
    }

    // The main window's pattern: the end handler opens and plays the next
    // track. The output stays open between two tracks of the same format,
    // so the second follows the first without a hole (a new server stream
    // would cost tens of ms) and nothing of either is lost or doubled.
    void nextTrackFollowsWithoutAHole()
    {
        QStringList queue = {"player-1000-cbr.mp3"};
        int ends = 0;
        auto c = connect(m_player.get(), &TMPEGPlayer::OnPlayEnd, this, [&](TMPEGPlayer *sender) {
            ++ends;
            if (queue.isEmpty())
                return;
            sender->setStreamName(fixturePath(queue.takeFirst().toLatin1()));
            sender->OpenStream();
            sender->Play();
        });
        m_player->setStreamName(fixturePath("player-440-cbr.mp3"));
        const int64_t from = m_probe.frames();
        m_player->Play();
        QTRY_COMPARE_WITH_TIMEOUT(ends, 2, 10000);
        disconnect(c);
        QVERIFY(m_probe.waitForFrames(m_probe.frames() + seconds(0.3)));
        const int64_t first = m_probe.firstSound(from);
        QVERIFY(first >= 0);
        const int64_t last = m_probe.lastSound(first, m_probe.frames());
        const std::vector<int16_t> heard = m_probe.samples(first, last - first + 1);
        int64_t quiet = 0, longestQuiet = 0;
        for (int16_t v : heard) {
            quiet = std::abs(int(v)) < 1000 ? quiet + 1 : 0;
            longestQuiet = std::max(longestQuiet, quiet);
        }
        const double holeMs = longestQuiet * 1000.0 / SoundProbe::kRate;
        QVERIFY2(holeMs < 40, qPrintable(QString("a hole of %1 ms").arg(holeMs)));
        // 2 s of 440 Hz, then 1 s of 1000 Hz
        const double spanMs = double(last - first + 1) * 1000.0 / SoundProbe::kRate;
        QVERIFY2(std::abs(spanMs - 3000) < 45, qPrintable(QString("heard for %1 ms").arg(spanMs)));
        QVERIFY(std::abs(m_probe.analyse(first + seconds(0.2), seconds(1.5)).frequency - 440) < 3);
        QVERIFY(std::abs(m_probe.analyse(last - seconds(0.8), seconds(0.6)).frequency - 1000) < 3);
    }

    void pauseStopAndRestart()
    {
        m_player->setStreamName(fixturePath("player-440-cbr.mp3"));
        m_player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(m_player->GetCurrentPos() >= 300, 5000);
        m_player->SetPaused(true);
        QCOMPARE(m_player->GetPlayerMode(), 4);
        const int64_t pausedAt = m_probe.frames();
        QVERIFY(m_probe.waitForFrames(pausedAt + seconds(0.6)));
        QVERIFY(m_probe.analyse(pausedAt + seconds(0.2), seconds(0.4)).silent);
        m_player->Play(); // resumes
        QCOMPARE(m_player->GetPlayerMode(), 3);
        QVERIFY(m_probe.waitForFrames(m_probe.frames() + seconds(0.4)));
        QVERIFY(!m_probe.analyse(m_probe.frames() - seconds(0.2), seconds(0.2)).silent);
        m_player->Stop();
        QCOMPARE(m_player->GetPlayerMode(), 1);
        m_player->Play(); // after Stop: from the start again
        QTRY_VERIFY_WITH_TIMEOUT(m_player->GetPlayerMode() == 3 && m_player->GetCurrentPos() > 0, 5000);
        QVERIFY(m_player->GetCurrentPos() < 1000);
        m_player->CloseStream();
        QCOMPARE(m_player->GetPlayerMode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMPEGPlaySound)
#include "tst_mpegplay_sound.moc"
