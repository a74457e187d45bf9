// Even loudness heard on the test sound server's null sink: one tone at
// three levels (peaks at -30, -6 and -18 dBFS) played one after another in
// Album play through the real decoding library. The -6 one carries a right
// ReplayGain tag, the -18 one none, the -30 one a tag that is no gain
// ("+inf dB"), so it comes up unmeasured. With Level Loudness on, their
// recorded loudness lies within 1 LU of each other and of -18 LUFS; off, each
// is heard at the loudness it was made at.
#include <QtTest>

#include "audio/LoudnessMeter.h"
#include "jukebox/JukeboxController.h"
#include "DecodingPlayer.h"
#include "SoundProbe.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <ebur128.h>

#include <memory>

namespace {

constexpr double kTrackSeconds = 3;
int64_t frames(double s) { return int64_t(s * SoundProbe::kRate); }

// Integrated loudness of the probe's mono mix, counted as heard from both
// speakers (the tones are the same in both channels).
double loudness(const std::vector<int16_t> &mono)
{
    ebur128_state *st = ebur128_init(1, SoundProbe::kRate, EBUR128_MODE_I);
    ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_short(st, mono.data(), mono.size());
    double lufs = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// A copy of a fixture with a TXXX:REPLAYGAIN_TRACK_GAIN frame of this text
// (none for an empty text), written by TagLib.
bool copyTagged(const QString &from, const QString &to, const QString &gain)
{
    if (!QFile::copy(from, to))
        return false;
    if (gain.isEmpty())
        return true;
    TagLib::MPEG::File file(QFile::encodeName(to).constData());
    auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription("REPLAYGAIN_TRACK_GAIN");
    frame->setText(TagLib::String(gain.toStdString(), TagLib::String::UTF8));
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save(TagLib::MPEG::File::ID3v2);
}

} // namespace

class TestLoudnessSound : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    SoundProbe m_probe;
    QStringList m_tracks;

    // The recorded loudness of each track, from its start to its end less
    // what the edges could blur; the first track's start is left out too,
    // where it may still be at the unmeasured gain.
    void playAll(bool level, QList<double> &heard)
    {
        DecodingPlayer player;
        JukeboxController controller(player.port);
        controller.setJukeboxMode(false);
        controller.setLevelLoudness(level);
        controller.openFolder(m_dir.path().toStdString(), {});
        QSignalSpy started(&controller, &JukeboxController::trackStarted);
        const int64_t from = m_probe.frames();
        controller.tick();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 4, 20000);
        controller.stop();
        player.component.UnloadDecoder();
        m_probe.waitForFrames(m_probe.frames() + frames(0.3));
        const int64_t first = m_probe.firstSound(from, 100);
        QVERIFY(first >= 0);
        for (int k = 0; k < 3; ++k) {
            const int64_t start = first + frames(k * kTrackSeconds + (k == 0 ? 1.0 : 0.3));
            const int64_t end = first + frames((k + 1) * kTrackSeconds - 0.3);
            heard << loudness(m_probe.samples(start, end - start));
        }
    }

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE_SOUND_SERVER();
        QVERIFY(m_dir.isValid());
        // Album play takes them in name order.
        QVERIFY(copyTagged(fixture("loudness/tone-30.mp3"), m_dir.filePath("1.mp3"), "+inf dB"));
        // The tone's loudness is its peak level, -6 LUFS: -12 dB brings it to -18.
        QVERIFY(copyTagged(fixture("loudness/tone-6.mp3"), m_dir.filePath("2.mp3"), "-12.00 dB"));
        QVERIFY(copyTagged(fixture("loudness/tone-18.mp3"), m_dir.filePath("3.mp3"), {}));
        m_tracks = {"1.mp3", "2.mp3", "3.mp3"};
        QVERIFY2(m_probe.start(), qPrintable(m_probe.error()));
        QVERIFY2(m_probe.waitForData(), qPrintable(m_probe.error()));
    }
    void cleanupTestCase() { m_probe.stop(); }

    void levelledWithinOneLU()
    {
        QList<double> heard;
        playAll(true, heard);
        QCOMPARE(heard.size(), 3);
        qInfo() << "heard, levelled (LUFS):" << heard;
        const auto [low, high] = std::minmax_element(heard.begin(), heard.end());
        QVERIFY2(*high - *low <= 1.0, "tracks differ by more than 1 LU");
        for (double lufs : heard)
            QVERIFY2(std::abs(lufs - LoudnessLevels::kTargetLufs) <= 1.0, qPrintable(QString::number(lufs)));
    }

    void offPlaysAsMade()
    {
        QList<double> heard;
        playAll(false, heard);
        QCOMPARE(heard.size(), 3);
        qInfo() << "heard, as made (LUFS):" << heard;
        const std::atomic<bool> cancel{false};
        for (int k = 0; k < 3; ++k) {
            const auto made = MeasureLoudness(m_dir.filePath(m_tracks[k]).toStdString(), cancel);
            QVERIFY(made);
            QVERIFY2(std::abs(heard[k] - *made) <= 0.3,
                     qPrintable(QString("%1: heard %2, made %3").arg(m_tracks[k]).arg(heard[k]).arg(*made)));
        }
    }
};

QTEST_GUILESS_MAIN(TestLoudnessSound)
#include "tst_loudness_sound.moc"
