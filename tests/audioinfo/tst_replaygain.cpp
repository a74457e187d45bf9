// ReplayGain track gains: the texts taggers write, TXXX and APE tags that
// TagLib writes here onto lame encodes, the LAME header's radio gain as lame
// wrote it, and damaged or nonsensical values, which give none.

#include "audioinfo/MpegFrameHdr.h"
#include "audioinfo/ReplayGain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(JUBILO_FIXTURES "/loudness/") + name;
}

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// stands for the gain lame reported when it made lame-gain.mp3
constexpr double kAsLameReported = 1000;

double lameReported()
{
    QFile report(fixture("lame-gain.txt"));
    return report.open(QIODevice::ReadOnly) ? report.readAll().trimmed().toDouble() : kNone;
}

bool sameGain(std::optional<double> got, double expected)
{
    if (std::isnan(expected))
        return !got;
    return got && std::abs(*got - expected) < 1e-9;
}

QString show(std::optional<double> g)
{
    return g ? QString::number(*g) : QStringLiteral("none");
}

// A stereo MPEG-1 Layer III frame, 128 kbit/s at 44.1 kHz, whose side
// information is zero, with a Xing or Info header and a LAME header.
QByteArray lameFrame(const char *xingId, quint32 flags, const char *encoder, quint16 radioField)
{
    QByteArray frame(417, '\0');
    const char header[] = {char(0xFF), char(0xFB), char(0x90), char(0x64)};
    frame.replace(0, 4, QByteArray(header, 4));
    int at = 36;
    frame.replace(at, 4, QByteArray(xingId, 4));
    for (int i = 0; i < 4; ++i)
        frame[at + 4 + i] = char((flags >> (24 - 8 * i)) & 0xFF);
    at += 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    frame.replace(at, 9, QByteArray(encoder).leftJustified(9, '\0', true));
    frame[at + 15] = char(radioField >> 8);
    frame[at + 16] = char(radioField & 0xFF);
    return frame;
}

// radio gain field: name 1 (radio), originator 3 (set automatically)
constexpr quint16 radio(bool negative, int tenths)
{
    return quint16((1 << 13) | (3 << 10) | (negative ? 0x200 : 0) | tenths);
}

} // namespace

class TstReplayGain : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A copy of a fixture with a tag written by TagLib: "id3v2" puts a TXXX
    // frame of that description, "ape" an APE item; an empty value writes none.
    QString tagged(const QString &base, const QString &kind, const QString &description, const QString &value)
    {
        const QString path = m_dir.filePath(kind + "-" + QString::number(++m_files) + ".mp3");
        QFile::remove(path);
        if (!QFile::copy(base, path))
            return {};
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        if (kind == "id3v2") {
            auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
            frame->setDescription(TagLib::String(description.toStdString(), TagLib::String::UTF8));
            frame->setText(TagLib::String(value.toStdString(), TagLib::String::UTF8));
            file.ID3v2Tag(true)->addFrame(frame);
            file.ID3v2Tag()->setTitle("Tagged");
        } else if (kind == "ape") {
            file.APETag(true)->addValue(TagLib::String(description.toStdString(), TagLib::String::UTF8),
                                        TagLib::String(value.toStdString(), TagLib::String::UTF8));
        }
        file.save(kind == "ape" ? TagLib::MPEG::File::APE : TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
        return path;
    }
    int m_files = 0;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("gain");
        QTest::newRow("negative") << "-6.48 dB" << -6.48;
        QTest::newRow("plus sign") << "+2.10 dB" << 2.1;
        QTest::newRow("no unit") << "3" << 3.0;
        QTest::newRow("lower case, blanks") << "  -0.5 db " << -0.5;
        QTest::newRow("no blank before dB") << "-1.25dB" << -1.25;
        QTest::newRow("at the limit") << "-51.1 dB" << -51.1;
        QTest::newRow("+inf") << "+inf dB" << kNone;
        QTest::newRow("nan") << "nan dB" << kNone;
        QTest::newRow("letters") << "abc" << kNone;
        QTest::newRow("200 dB") << "200 dB" << kNone;
        QTest::newRow("past the limit") << "51.2 dB" << kNone;
        QTest::newRow("empty") << "" << kNone;
        QTest::newRow("unit only") << "dB" << kNone;
        QTest::newRow("trailing words") << "-3 dB please" << kNone;
        QTest::newRow("two signs") << "+-3 dB" << kNone;
        QTest::newRow("decimal comma") << "-3,5 dB" << kNone;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(double, gain);
        const auto got = ParseReplayGain(text.toStdString());
        QVERIFY2(sameGain(got, gain), qPrintable(show(got)));
    }

    void lameHeader_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<double>("gain");
        QTest::newRow("Xing, all fields") << lameFrame("Xing", 15, "LAME3.100", radio(true, 43)) << -4.3;
        QTest::newRow("Info, positive") << lameFrame("Info", 15, "LAME3.100", radio(false, 120)) << 12.0;
        QTest::newRow("Xing, frames only") << lameFrame("Xing", 1, "LAME3.99r", radio(false, 7)) << 0.7;
        QTest::newRow("largest") << lameFrame("Info", 15, "LAME3.100", radio(true, 511)) << -51.1;
        QTest::newRow("not set") << lameFrame("Info", 15, "LAME3.100", 0) << kNone;
        QTest::newRow("no originator") << lameFrame("Info", 15, "LAME3.100", quint16((1 << 13) | 43)) << kNone;
        QTest::newRow("audiophile name") << lameFrame("Info", 15, "LAME3.100", quint16((2 << 13) | (3 << 10) | 43))
                                         << kNone;
        QTest::newRow("other encoder") << lameFrame("Info", 15, "GOGO", radio(true, 43)) << kNone;
        QTest::newRow("no Xing header") << lameFrame("Abcd", 15, "LAME3.100", radio(true, 43)) << kNone;
        QTest::newRow("cut short") << lameFrame("Info", 15, "LAME3.100", radio(true, 43)).left(170) << kNone;
    }
    void lameHeader()
    {
        QFETCH(QByteArray, frame);
        QFETCH(double, gain);
        TMpegFrameHdr header;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.constData());
        QVERIFY(header.Decode(bytes, 4));
        const auto got = LameRadioGain({bytes, std::size_t(frame.size())}, header);
        QVERIFY2(sameGain(got, gain), qPrintable(show(got)));
    }

    // What lame wrote into its own header reads back as lame reported it.
    void lameWroteIt()
    {
        const double reported = lameReported();
        QVERIFY(!std::isnan(reported));
        const auto got = ReadTrackGain(fixture("lame-gain.mp3").toStdString());
        QVERIFY(got);
        QCOMPARE(*got, reported);
        QVERIFY(!ReadTrackGain(fixture("tone-18.mp3").toStdString()));
    }

    // Which tag counts: TXXX, else APE, else the LAME header; a tag whose
    // value cannot be a gain counts as missing.
    void fromTags_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("gain");
        const QString plain = fixture("tone-18.mp3");
        const QString lame = fixture("lame-gain.mp3");
        QTest::newRow("TXXX") << plain << "id3v2" << "REPLAYGAIN_TRACK_GAIN" << "-3.21 dB" << -3.21;
        QTest::newRow("TXXX lower case") << plain << "id3v2" << "replaygain_track_gain" << "+1.50 dB" << 1.5;
        QTest::newRow("TXXX over LAME") << lame << "id3v2" << "REPLAYGAIN_TRACK_GAIN" << "-7.00 dB" << -7.0;
        QTest::newRow("TXXX album gain only") << plain << "id3v2" << "REPLAYGAIN_ALBUM_GAIN" << "-7.00 dB" << kNone;
        QTest::newRow("TXXX +inf") << plain << "id3v2" << "REPLAYGAIN_TRACK_GAIN" << "+inf dB" << kNone;
        QTest::newRow("TXXX abc") << plain << "id3v2" << "REPLAYGAIN_TRACK_GAIN" << "abc" << kNone;
        QTest::newRow("TXXX 200 dB") << plain << "id3v2" << "REPLAYGAIN_TRACK_GAIN" << "200 dB" << kNone;
        QTest::newRow("TXXX damaged, LAME stands") << lame << "id3v2" << "REPLAYGAIN_TRACK_GAIN" << "abc" << kAsLameReported;
        QTest::newRow("APE") << plain << "ape" << "REPLAYGAIN_TRACK_GAIN" << "-9.87 dB" << -9.87;
        QTest::newRow("APE mixed case") << plain << "ape" << "ReplayGain_Track_Gain" << "2 dB" << 2.0;
        QTest::newRow("APE 200 dB") << plain << "ape" << "REPLAYGAIN_TRACK_GAIN" << "200 dB" << kNone;
        QTest::newRow("none") << plain << "none" << "" << "" << kNone;
    }
    void fromTags()
    {
        QFETCH(QString, base);
        QFETCH(QString, kind);
        QFETCH(QString, description);
        QFETCH(QString, value);
        QFETCH(double, gain);
        const bool fromLame = gain == kAsLameReported;
        if (fromLame)
            gain = lameReported();
        const QString path = tagged(base, kind, description, value);
        QVERIFY(!path.isEmpty());
        const auto got = ReadTrackGain(path.toStdString());
        QVERIFY2(sameGain(got, gain), qPrintable(show(got)));
        // The LAME header's gain is said to be its estimate, not a tag's.
        if (const auto stored = ReadStoredGain(path.toStdString()))
            QCOMPARE(stored->source == GainSource::LameHeader, fromLame);
    }

    void unreadableFileHasNone()
    {
        QVERIFY(!ReadTrackGain(m_dir.filePath("missing.mp3").toStdString()));
        QVERIFY(!ReadTrackGain(std::string()));
    }
};

QTEST_GUILESS_MAIN(TstReplayGain)
#include "tst_replaygain.moc"
