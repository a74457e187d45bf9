// The jukebox with no window ever built: the controller over the real
// decoding library plays on by its own clock. Album play from a folder of
// tones with an unreadable track among them, nothing ticked by hand: each
// track follows the last, the broken one is passed over, and the sink hears
// each track's pitch in turn. A command from a door (MPRIS's Next) moves it on.
#include <QtTest>

#include "jukebox/JukeboxController.h"
#include "DecodingPlayer.h"
#include "SoundProbe.h"
#include "TestFiles.h"
#include "TestSession.h"

class TestHeadlessSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { JUBILO_REQUIRE_SOUND_SERVER(); }

    void playsOnWithoutAWindow()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(fixture("e2e-tones/Band 1 - Tone 440.mp3"), dir.filePath("1.mp3")));
        writeFile(dir.filePath("2.mp3"));
        QVERIFY(QFile::copy(fixture("e2e-tones/Band 3 - Tone 660.mp3"), dir.filePath("3.mp3")));
        QVERIFY(QFile::copy(fixture("e2e-tones/Band 5 - Tone 880.mp3"), dir.filePath("4.mp3")));
        SoundProbe probe;
        QVERIFY2(probe.start() && probe.waitForData(), qPrintable(probe.error()));

        DecodingPlayer player;
        JukeboxController controller(player.port);
        controller.setJukeboxMode(false);
        QList<int> started;
        QList<int64_t> startedAt;
        connect(&controller, &JukeboxController::trackStarted, this, [&](const TMpegFileRef &record) {
            started << record->number;
            startedAt << probe.frames();
        });
        const int64_t from = probe.frames();
        controller.execute(cmd::OpenFolder{dir.path().toStdString(), {}}, Origin::CommandLine);
        QCOMPARE(controller.catalogue().filecount, 4);

        QTRY_VERIFY_WITH_TIMEOUT(started.size() >= 3, 15000);
        QCOMPARE(started.mid(0, 3), (QList<int>{1, 3, 4}));
        // Each track heard at its own pitch, in turn.
        const int64_t first = probe.firstSound(from);
        QVERIFY(first >= 0);
        const int64_t second = probe.firstSound(startedAt[1]);
        probe.waitForFrames(second + SoundProbe::kRate);
        QVERIFY(qAbs(probe.analyse(first + SoundProbe::kRate / 2, SoundProbe::kRate / 2).frequency - 440) < 10);
        QVERIFY(qAbs(probe.analyse(second + SoundProbe::kRate / 4, SoundProbe::kRate / 2).frequency - 660) < 10);

        // A door's command: the next track (Album play comes round to 1).
        QCOMPARE(controller.execute(cmd::Next{}, Origin::Mpris).kind, Answer::Kind::Done);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 4, 5000);
        QCOMPARE(started.back(), 1);
        controller.stop();
    }
};

QTEST_GUILESS_MAIN(TestHeadlessSound)
#include "tst_headless_sound.moc"
