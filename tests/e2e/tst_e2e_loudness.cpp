// Level Loudness given on the command line holds from the first sample of
// the first track: started with --level-loudness in a folder of one loud
// tone (peaks at -6 dBFS) whose ReplayGain tag says -12 dB, its very first
// 100 ms are heard at -18 dBFS, as the rest of it is, and not at the level
// it was made at.

#include "support/RunningJubilo.h"

#include "SoundProbe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cmath>

namespace {

constexpr int kRate = SoundProbe::kRate;

double dbfs(double rms)
{
    // The RMS of a sine at full scale is 1/sqrt(2) of its peak.
    return 20 * std::log10(rms * std::sqrt(2.0) / 32768);
}

bool copyWithGain(const QString &from, const QString &to, const char *gain)
{
    if (!QFile::copy(from, to))
        return false;
    TagLib::MPEG::File file(QFile::encodeName(to).constData());
    auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription("REPLAYGAIN_TRACK_GAIN");
    frame->setText(TagLib::String(gain, TagLib::String::UTF8));
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save(TagLib::MPEG::File::ID3v2);
}

} // namespace

class TestE2ELoudness : public QObject {
    Q_OBJECT
private slots:
    void firstTrackStartsLevelled();
};

void TestE2ELoudness::firstTrackStartsLevelled()
{
    QVERIFY2(SoundProbe::available(), "needs the sound server that scripts/test.sh starts");
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    // A folder of 400 copies: the first track starts before the rest of the
    // folder is read, which gives an option applied only after the start
    // time to show.
    QTemporaryDir music;
    QVERIFY(copyWithGain(QString(JUBILO_FIXTURES) + "/loudness/tone-6.mp3", music.filePath("Loud 001 - Tone.mp3"),
                         "-12.00 dB"));
    for (int i = 2; i <= 400; ++i)
        QVERIFY(QFile::copy(music.filePath("Loud 001 - Tone.mp3"),
                            music.filePath(QString("Loud %1 - Tone.mp3").arg(i, 3, 10, QChar('0')))));
    SoundProbe probe;
    QVERIFY2(probe.start(), qPrintable(probe.error()));
    QVERIFY2(probe.waitForData(), qPrintable(probe.error()));
    const int64_t launched = probe.frames();
    RunningJubilo jubilo(music.path(), {"--level-loudness"});
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QVERIFY(probe.waitForFrames(launched + 2 * kRate, 10000));
    const int64_t first = probe.firstSound(launched, 100);
    QVERIFY2(first >= 0, "nothing was heard");
    const double start = dbfs(probe.analyse(first, kRate / 10).rms);
    const double later = dbfs(probe.analyse(first + kRate, kRate / 2).rms);
    qInfo("first 100 ms at %.1f dBFS, a second in at %.1f dBFS", start, later);
    QVERIFY2(std::abs(later + 18) < 1.5, qPrintable(QString("%1 dBFS a second in").arg(later)));
    QVERIFY2(std::abs(start - later) < 1.5, qPrintable(QString("%1 dBFS at the start").arg(start)));
}

QTEST_MAIN(TestE2ELoudness)
#include "tst_e2e_loudness.moc"
