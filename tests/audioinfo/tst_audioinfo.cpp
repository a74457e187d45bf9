#include "audioinfo/AudioInfo.h"

#include "TestStreams.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kHeader = QByteArray::fromHex("FFFB9064"); // MPEG-1 L3 128k 44100 joint stereo, 417 bytes
const QByteArray kMonoHeader = QByteArray::fromHex("FFFB90C4");
const QByteArray kMpeg2Header = QByteArray::fromHex("FFF39064"); // MPEG-2 L3 80k 22050, 261 bytes
const QByteArray kMpeg2MonoHeader = QByteArray::fromHex("FFF390C4");

QString fixture(const char *name)
{
    return QStringLiteral(JUBILO_FIXTURES "/audioinfo/") + QString::fromUtf8(name);
}

std::string fixturePath(const char *name)
{
    return std::string(JUBILO_FIXTURES "/audioinfo/") + name;
}

QByteArray xingProbe(std::uint32_t flags, std::uint32_t frames)
{
    QByteArray x = "Xing";
    for (std::uint32_t v : {flags, frames})
        for (int shift = 24; shift >= 0; shift -= 8)
            x.append(static_cast<char>((v >> shift) & 0xFF));
    return x;
}

// All bytes the reader asked the stream for.
qint64 bytesRead(const SparseStream &s)
{
    qint64 total = 0;
    for (const auto &r : s.reads)
        total += r.second;
    return total;
}

void setModificationTime(const QByteArray &path, time_t when)
{
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

} // namespace

class TstAudioInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realFiles_data();
    void realFiles();
    void leadingId3v2_data();
    void leadingId3v2();
    void tinyFiles_data();
    void tinyFiles();
    void frameSpacing_data();
    void frameSpacing();
    void headerSearch_data();
    void headerSearch();
    void secondFrame_data();
    void secondFrame();
    void xing_data();
    void xing();
    void cbrDuration_data();
    void cbrDuration();
    void readsOnlyTheEdges();
    void rangeInsideLargerStream();
    void shortStream_data();
    void shortStream();
    void emptyName_data();
    void emptyName();
    void cannotOpen_data();
    void cannotOpen();
    void fileAge_data();
    void fileAge();
    void fileAttributes_data();
    void fileAttributes();
    void largeFile();
    void nonUtf8Name();
    void fileReadsAhead_data();
    void fileReadsAhead();

private:
    QTemporaryDir m_dir;
};

void TstAudioInfo::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo::exists(fixture("m1-cbr128-stereo-v11.mp3")), "test audio missing");
}

void TstAudioInfo::realFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("channelMode");
    QTest::addColumn<bool>("vbr");
    QTest::addColumn<int>("duration");
    QTest::addColumn<bool>("tag");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("version10");

    // 3 s tones. MPEG-2 Xing durations count 1152 samples a frame: twice.
    QTest::newRow("mpeg1 cbr stereo v1.1") << "m1-cbr128-stereo-v11.mp3" << true << 1 << 44100 << 1 << false << 3000
                                           << true << "Title One" << false;
    QTest::newRow("mpeg1 vbr stereo v1.0") << "m1-vbr-stereo-v10.mp3" << true << 1 << 44100 << 1 << true << 3000
                                           << true << "Vbr Title" << true;
    QTest::newRow("mpeg1 cbr mono") << "m1-cbr64-mono.mp3" << true << 1 << 44100 << 3 << false << 3000 << false
                                    << "" << false;
    QTest::newRow("mpeg1 vbr mono") << "m1-vbr-mono.mp3" << true << 1 << 44100 << 3 << true << 3000 << false << ""
                                    << false;
    QTest::newRow("mpeg2 cbr mono") << "m2-cbr32-mono.mp3" << true << 2 << 22050 << 3 << false << 3000 << false
                                    << "" << false;
    QTest::newRow("mpeg2 vbr stereo") << "m2-vbr-stereo.mp3" << true << 2 << 24000 << 1 << true << 6000 << false
                                      << "" << false;
    QTest::newRow("mpeg2.5 8000") << "m25-8000.mp3" << true << 3 << 8000 << 3 << false << 3000 << false << ""
                                  << false;
    // Read as 32000 and 16000 Hz: the frame length misses the next frame.
    QTest::newRow("mpeg2.5 11025") << "m25-11025.mp3" << false << 3 << 32000 << 3 << false << 0 << false << ""
                                   << false;
    QTest::newRow("mpeg2.5 12000") << "m25-12000.mp3" << false << 3 << 16000 << 3 << false << 0 << false << ""
                                   << false;
    QTest::newRow("damaged second frame") << "damaged-second.mp3" << false << 1 << 44100 << 1 << false << 0 << true
                                          << "Title One" << false;
    QTest::newRow("short file") << "short.mp3" << true << 1 << 44100 << 1 << false << 0 << false << "" << false;
    QTest::newRow("latin-1 tag") << "latin1-tag.mp3" << true << 1 << 44100 << 3 << false << 3000 << true
                                 << QString::fromLatin1("Caf\xe9 \x01Ol\xe9") << false;
}

void TstAudioInfo::realFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, valid);
    QFETCH(bool, tag);
    QFETCH(QString, title);

    TAudioInfo info;
    info.ReadFile(fixture(file.toUtf8()).toStdString());
    QCOMPARE(info.Header().Valid, valid);
    QCOMPARE(info.HeaderOffset(), std::int64_t(0));
    QTEST(info.Header().Version, "version");
    QCOMPARE(info.Header().GetLayer(), 3);
    QTEST(info.Header().Frequency, "frequency");
    QTEST(info.Header().GetChannelMode(), "channelMode");
    QTEST(info.IsVBR(), "vbr");
    QTEST(info.Duration(), "duration");
    QCOMPARE(info.Tag().Present, tag);
    if (tag) {
        QCOMPARE(QString::fromLatin1(info.Tag().Title), title);
        QTEST(info.Tag().Version10, "version10");
    }
    QCOMPARE(info.FileSize(), std::int64_t(QFileInfo(fixture(file.toUtf8())).size()));
}

void TstAudioInfo::leadingId3v2_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("tag");
    QTest::newRow("latin-1 texts: frame right after the tag") << "id3v2-lead-latin1.mp3" << true << false;
    // Text frames in UTF-16 start with FF FE, which looks like a sync.
    QTest::newRow("utf-16 texts: sync-like BOM") << "id3v2-lead-utf16.mp3" << false << false;
    QTest::newRow("header-like bytes in a private frame") << "id3v2-falsesync.mp3" << false << true;
}

void TstAudioInfo::leadingId3v2()
{
    QFETCH(QString, file);
    QFETCH(bool, valid);
    QFETCH(bool, tag);
    QFile f(fixture(file.toUtf8()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(10);
    QVERIFY(head.startsWith("ID3"));
    const qint64 tagSize = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));

    TAudioInfo info;
    info.ReadFile(f.fileName().toStdString());
    QCOMPARE(info.Header().Valid, valid);
    if (valid)
        QCOMPARE(info.HeaderOffset(), tagSize);
    else
        QVERIFY2(info.HeaderOffset() >= 0 && info.HeaderOffset() < tagSize, "the rejected header lies inside the tag");
    QVERIFY(!info.IsVBR());
    QCOMPARE(info.Tag().Present, tag);
    if (tag)
        QCOMPARE(info.Tag().Title, std::string("After False Sync"));
}

void TstAudioInfo::tinyFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << "empty.mp3" << qint64(0);
    QTest::newRow("three bytes of a header") << "tiny.mp3" << qint64(3);
}

void TstAudioInfo::tinyFiles()
{
    QFETCH(QString, file);
    QFETCH(qint64, size);
    TAudioInfo info;
    info.ReadFile(fixture(file.toUtf8()).toStdString());
    QCOMPARE(info.HeaderOffset(), std::int64_t(-1));
    QVERIFY(!info.Header().Valid);
    QVERIFY(!info.IsVBR());
    QVERIFY(!info.Tag().Present);
    QCOMPARE(info.Duration(), 0);
    QCOMPARE(info.FileSize(), size);
    QVERIFY(info.FileAge() != -1);
}

void TstAudioInfo::frameSpacing_data()
{
    // Frames laid out at their true lengths, as an encoder writes them.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<bool>("valid");
    QTest::newRow("mpeg1 layer II 128k 44100") << QByteArray::fromHex("FFFD8000") << 417 << true;
    QTest::newRow("mpeg2 layer III 80k 22050") << QByteArray::fromHex("FFF390C4") << 261 << true;
    // Half coefficients for MPEG-2 Layers I and II: the check looks halfway.
    QTest::newRow("mpeg2 layer II 64k 22050") << QByteArray::fromHex("FFF580C0") << 417 << false;
    QTest::newRow("mpeg2 layer I 64k 22050") << QByteArray::fromHex("FFF740C0") << 136 << false;
    // Layer I lengths count whole four-byte slots; one truncation of the
    // whole quotient differs unless it divides evenly.
    QTest::newRow("mpeg1 layer I 32k 48000") << QByteArray::fromHex("FFFF1400") << 32 << true;
    QTest::newRow("mpeg1 layer I 32k 44100") << QByteArray::fromHex("FFFF1000") << 32 << false;
}

void TstAudioInfo::frameSpacing()
{
    QFETCH(QByteArray, header);
    QFETCH(int, spacing);
    QFETCH(bool, valid);
    SparseStream stream(spacing * 20);
    for (int i = 0; i < 20; ++i)
        stream.place(qint64(i) * spacing, header);
    TAudioInfo info;
    info.Analyse(stream, stream.size());
    QCOMPARE(info.HeaderOffset(), std::int64_t(0));
    QCOMPARE(info.Header().Valid, valid);
}

void TstAudioInfo::headerSearch_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expected");
    QTest::newRow("0") << 0 << 10240 << 0;
    QTest::newRow("124: last of the first chunk") << 124 << 10240 << 124;
    QTest::newRow("125: split") << 125 << 10240 << 125;
    QTest::newRow("126: split") << 126 << 10240 << 126;
    QTest::newRow("127: split") << 127 << 10240 << 127;
    QTest::newRow("128") << 128 << 10240 << 128;
    QTest::newRow("5000") << 5000 << 10240 << 5000;
    QTest::newRow("10292: last found") << 10292 << 10240 << 10292;
    QTest::newRow("10293: beyond the search") << 10293 << 10240 << -1;
    QTest::newRow("limit 128 finds 124") << 124 << 128 << 124;
    QTest::newRow("limit 128 misses 125") << 125 << 128 << -1;
    QTest::newRow("limit 129 reads a second chunk") << 200 << 129 << 200;
}

void TstAudioInfo::headerSearch()
{
    QFETCH(int, at);
    QFETCH(int, limit);
    QFETCH(int, expected);
    SparseStream stream(at + 20000);
    stream.place(at, kHeader);
    stream.place(at + 417, kHeader);
    TAudioInfo info;
    QCOMPARE(info.SearchLimit(), 10240);
    info.SetSearchLimit(limit);
    info.Analyse(stream, stream.size());
    QCOMPARE(info.HeaderOffset(), std::int64_t(expected));
    QCOMPARE(info.Header().Valid, expected >= 0);
    for (const auto &r : stream.reads)
        QVERIFY(r.second <= 128);
}

void TstAudioInfo::secondFrame_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("second"); // at 417
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("tag");
    QTest::newRow("second header valid") << 2000 << kHeader << true << true;
    QTest::newRow("second header differs but valid") << 2000 << kMpeg2MonoHeader << true << true;
    QTest::newRow("second header damaged") << 2000 << QByteArray::fromHex("FFFBF064") << false << true;
    QTest::newRow("no second header") << 2000 << QByteArray(4, '\0') << false << true;
    QTest::newRow("second header reaches the end: unchecked") << 421 << QByteArray(4, '\0') << true << false;
    QTest::newRow("one byte more: checked") << 422 << QByteArray(4, '\0') << false << true;
}

void TstAudioInfo::secondFrame()
{
    QFETCH(int, size);
    QFETCH(QByteArray, second);
    QFETCH(bool, valid);
    QFETCH(bool, tag);
    SparseStream stream(size);
    stream.place(0, kHeader);
    stream.place(417, second);
    if (size >= 128 + 417 || !valid)
        stream.place(size - 128, id3v1Block("End"));
    // A Xing header makes a rejected first frame's probe visible.
    stream.place(36, xingProbe(1, 100));
    TAudioInfo info;
    info.Analyse(stream, size);
    QCOMPARE(info.HeaderOffset(), std::int64_t(0));
    QCOMPARE(info.Header().Valid, valid);
    QCOMPARE(info.IsVBR(), valid);
    // Tag from the last 128 bytes: after the first frame when it holds, else
    // anywhere in the range.
    QCOMPARE(info.Tag().Present, tag);
}

void TstAudioInfo::xing_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("vbr");
    QTest::addColumn<int>("duration");

    QTest::newRow("10000 frames at 44100") << kHeader << 36 << xingProbe(0x0F, 10000) << 100000 << true << 261000;
    QTest::newRow("frames flag only") << kHeader << 36 << xingProbe(0x01, 10000) << 100000 << true << 261000;
    QTest::newRow("no frames flag") << kHeader << 36 << xingProbe(0x0E, 10000) << 100000 << true << 0;
    QTest::newRow("mono mpeg1 at 21") << kMonoHeader << 21 << xingProbe(1, 10000) << 100000 << true << 261000;
    QTest::newRow("mono mpeg1 not at 36") << kMonoHeader << 36 << xingProbe(1, 10000) << 100000 << false << 6000;
    QTest::newRow("stereo mpeg2 at 21") << kMpeg2Header << 21 << xingProbe(1, 1000) << 100000 << true << 52000;
    QTest::newRow("mono mpeg2 at 13") << kMpeg2MonoHeader << 13 << xingProbe(1, 1000) << 100000 << true << 52000;
    QTest::newRow("Info is not Xing") << kHeader << 36 << "Info" + xingProbe(1, 10000).mid(4) << 100000 << false
                                      << 6000;
    QTest::newRow("zero frames") << kHeader << 36 << xingProbe(1, 0) << 100000 << true << 0;
    // 1152 / 32000 x 125 is 4.5 s and x 1875 is 67.5 s: halves go to the
    // even second.
    QTest::newRow("half to even, down") << QByteArray::fromHex("FFFB9864") << 36 << xingProbe(1, 125) << 100000
                                        << true << 4000;
    QTest::newRow("half to even, up") << QByteArray::fromHex("FFFB9864") << 36 << xingProbe(1, 1875) << 100000
                                      << true << 68000;
    QTest::newRow("crafted count clamps") << kHeader << 36 << xingProbe(1, 0xFFFFFFFF) << 100000 << true
                                          << 2147483647;
    QTest::newRow("probe must end before the range") << kHeader << 36 << xingProbe(1, 10000) << 48 << false << 0;
    QTest::newRow("probe inside the range") << kHeader << 36 << xingProbe(1, 10000) << 49 << true << 261000;
}

void TstAudioInfo::xing()
{
    QFETCH(QByteArray, header);
    QFETCH(int, at);
    QFETCH(QByteArray, probe);
    QFETCH(int, size);
    QFETCH(bool, vbr);
    QFETCH(int, duration);
    SparseStream stream(size);
    stream.place(0, header);
    stream.place(at, probe);
    TMpegFrameHdr h;
    h.Decode(reinterpret_cast<const std::uint8_t *>(header.constData()), 4);
    stream.place(h.FrameLength, header);
    TAudioInfo info;
    info.Analyse(stream, size);
    QVERIFY(info.Header().Valid);
    QCOMPARE(info.IsVBR(), vbr);
    QCOMPARE(info.Duration(), duration);
}

void TstAudioInfo::cbrDuration_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("tag");
    QTest::addColumn<int>("duration");
    QTest::newRow("4,000,000 bytes with a tag") << kHeader << qint64(0) << qint64(4000000) << true << 249000;
    QTest::newRow("4,000,000 bytes without") << kHeader << qint64(0) << qint64(4000000) << false << 250000;
    QTest::newRow("header at 1000") << kHeader << qint64(1000) << qint64(4001000) << false << 250000;
    QTest::newRow("header at 1001") << kHeader << qint64(1001) << qint64(4001000) << false << 249000;
    // Beyond 268,435,455 bytes a 32-bit audio x 8 would overflow.
    QTest::newRow("300,000,000 bytes") << kHeader << qint64(0) << qint64(300000000) << false << 18750000;
    QTest::newRow("5,000,000,000 bytes") << kHeader << qint64(0) << qint64(5000000000) << true << 312499000;
    QTest::newRow("free format") << QByteArray::fromHex("FFFB0064") << qint64(0) << qint64(100000) << true << 0;
}

void TstAudioInfo::cbrDuration()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, at);
    QFETCH(qint64, size);
    QFETCH(bool, tag);
    QFETCH(int, duration);
    SparseStream stream(size);
    stream.place(at, header);
    TMpegFrameHdr h;
    h.Decode(reinterpret_cast<const std::uint8_t *>(header.constData()), 4);
    stream.place(at + h.FrameLength, header);
    if (tag)
        stream.place(size - 128, id3v1Block("Big"));
    TAudioInfo info;
    info.Analyse(stream, size);
    QVERIFY(info.Header().Valid);
    QVERIFY(!info.IsVBR());
    QCOMPARE(info.Tag().Present, tag);
    QCOMPARE(info.Duration(), duration);
}

void TstAudioInfo::readsOnlyTheEdges()
{
    // A header deep in the search range, a Xing probe and a tag: every read
    // is the search, a probe or the tag.
    const qint64 size = 50000000;
    SparseStream stream(size);
    stream.place(9000, kHeader);
    stream.place(9000 + 417, kHeader);
    stream.place(9036, xingProbe(1, 500));
    stream.place(size - 128, id3v1Block("Edge"));
    TAudioInfo info;
    info.Analyse(stream, size);
    QVERIFY(info.IsVBR());
    QVERIFY(info.Tag().Present);
    for (const auto &[offset, length] : stream.reads) {
        const bool search = offset + length <= 10296 && length <= 128;
        const bool tag = offset == size - 128 && length == 128;
        QVERIFY2(search || tag, qPrintable(QString("read of %1 at %2").arg(length).arg(offset)));
    }
    QVERIFY(bytesRead(stream) <= 9000 + 128 + 4 + 12 + 128);

    // Nothing to find: the whole search window and the tag, no more.
    SparseStream empty(size);
    TAudioInfo none;
    none.Analyse(empty, size);
    QCOMPARE(none.HeaderOffset(), std::int64_t(-1));
    QCOMPARE(bytesRead(empty), qint64(10296 + 128));
}

void TstAudioInfo::rangeInsideLargerStream()
{
    QFile f(fixture("m1-cbr128-stereo-v11.mp3"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray mp3 = f.readAll();
    const QByteArray data = QByteArray(1000, '\xff') + mp3 + QByteArray(500, '\0') + id3v1Block("Outside");
    TMemoryByteStream stream(std::span(reinterpret_cast<const std::uint8_t *>(data.constData()), data.size()));

    TAudioInfo whole;
    whole.ReadFile(f.fileName().toStdString());
    TAudioInfo part;
    stream.seek(1000);
    part.Analyse(stream, mp3.size());
    QCOMPARE(part.HeaderOffset(), std::int64_t(0));
    QVERIFY(part.Header().Valid);
    QCOMPARE(part.Duration(), whole.Duration());
    QCOMPARE(part.Tag().Title, std::string("Title One"));
    QCOMPARE(part.FileSize(), std::int64_t(-1)); // a stream is not a file

    // A count beyond the stream's end is cut to what it holds.
    stream.seek(1000 + mp3.size());
    part.Analyse(stream, 1000000);
    QCOMPARE(part.HeaderOffset(), std::int64_t(-1));
    QVERIFY(part.Tag().Present);
    QCOMPARE(part.Tag().Title, std::string("Outside"));
}

void TstAudioInfo::shortStream_data()
{
    QTest::addColumn<qint64>("delivers");
    QTest::newRow("during the search") << qint64(60);
    QTest::newRow("at the second header") << qint64(418);
    QTest::newRow("at the tag") << qint64(5000);
}

void TstAudioInfo::shortStream()
{
    QFETCH(qint64, delivers);
    SparseStream stream(10000);
    stream.place(0, kHeader);
    stream.place(417, kHeader);
    stream.setDelivers(delivers);
    TAudioInfo info;
    try {
        info.Analyse(stream, stream.size());
        QFAIL("a stream shorter than its size must raise");
    } catch (const EReadError &e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Stream read error"));
    }
}

void TstAudioInfo::emptyName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks") << QByteArray("   ");
    QTest::newRow("controls") << QByteArray(" \t\r\n\x01 ");
}

void TstAudioInfo::emptyName()
{
    QFETCH(QByteArray, name);
    TAudioInfo info;
    info.ReadFile(fixturePath("m1-cbr128-stereo-v11.mp3"));
    QVERIFY(info.Tag().Present);
    info.ReadFile(name.toStdString());
    QCOMPARE(info.HeaderOffset(), std::int64_t(-1));
    QVERIFY(!info.Header().Valid);
    QVERIFY(!info.IsVBR());
    QVERIFY(!info.Tag().Present);
    QCOMPARE(info.FileSize(), std::int64_t(-1));
    QCOMPARE(info.FileAge(), -1);
    QCOMPARE(info.FileAttributes(), 0);
}

void TstAudioInfo::cannotOpen_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("missing file") << (m_dir.path() + "/missing.mp3").toUtf8() << QByteArray("missing");
    QTest::newRow("directory") << (m_dir.path() + "/folder.mp3").toUtf8() << QByteArray("dir");
    QTest::newRow("fifo") << (m_dir.path() + "/pipe.mp3").toUtf8() << QByteArray("fifo");
    QTest::newRow("device") << QByteArray("/dev/null") << QByteArray("device");
    QTest::newRow("name with a trailing blank") << (fixture("m1-cbr64-mono.mp3") + " ").toUtf8() << QByteArray("missing");
}

void TstAudioInfo::cannotOpen()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, kind);
    if (kind == "dir")
        QVERIFY(QDir().mkpath(QString::fromUtf8(path)));
    if (kind == "fifo" && !QFileInfo::exists(QString::fromUtf8(path)))
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);

    TAudioInfo info;
    try {
        // A FIFO nobody writes to would block a plain open.
        info.ReadFile(path.toStdString());
        QFAIL("opening must fail");
    } catch (const EFOpenError &e) {
        QCOMPARE(QByteArray(e.what()), "Cannot open file " + path);
    }
    QCOMPARE(info.HeaderOffset(), std::int64_t(-1));
    QCOMPARE(info.FileSize(), std::int64_t(-1));
    QCOMPARE(info.FileAge(), -1);
    QCOMPARE(info.FileAttributes(), 0);
    QVERIFY(!info.Tag().Present);
}

void TstAudioInfo::fileAge_data()
{
    QTest::addColumn<qint64>("utc");
    QTest::addColumn<int>("expected");
    // In JST (UTC+9, no summer time): 2021-03-04 05:06:07 local.
    QTest::newRow("2021-03-04 05:06:07") << qint64(1614801967)
                                         << int((41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 3u);
    QTest::newRow("1999-12-31 23:59:58") << qint64(946652398)
                                         << int((19u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
    QTest::newRow("1980-01-01 00:00:00") << qint64(315500400) << int((1u << 21) | (1u << 16));
    QTest::newRow("before 1980") << qint64(315500399) << -1;
    QTest::newRow("2107-12-31 23:59:59")
        << qint64(4354786799) << int((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
    QTest::newRow("after 2107") << qint64(4354786800) << -1;
}

void TstAudioInfo::fileAge()
{
    QFETCH(qint64, utc);
    QFETCH(int, expected);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "JST-9");
    tzset();
    const QByteArray path = (m_dir.path() + "/age.mp3").toUtf8();
    QFile::remove(QString::fromUtf8(path));
    QVERIFY(QFile::copy(fixture("m1-cbr64-mono.mp3"), QString::fromUtf8(path)));
    setModificationTime(path, static_cast<time_t>(utc));
    TAudioInfo info;
    info.ReadFile(path.toStdString());
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    QCOMPARE(info.FileAge(), expected);
}

void TstAudioInfo::fileAttributes_data()
{
    QTest::addColumn<int>("permissions");
    QTest::newRow("0640") << 0640;
    QTest::newRow("0755") << 0755;
    QTest::newRow("0444") << 0444;
}

void TstAudioInfo::fileAttributes()
{
    QFETCH(int, permissions);
    const QByteArray path = (m_dir.path() + "/mode.mp3").toUtf8();
    QFile::remove(QString::fromUtf8(path));
    QVERIFY(QFile::copy(fixture("m1-cbr64-mono.mp3"), QString::fromUtf8(path)));
    QCOMPARE(::chmod(path.constData(), static_cast<mode_t>(permissions)), 0);
    TAudioInfo info;
    info.ReadFile(path.toStdString());
    QCOMPARE(info.FileAttributes(), int(S_IFREG) | permissions);
}

void TstAudioInfo::largeFile()
{
    // Sparse: 2 GiB and a bit, with a header at the start and a tag at the
    // real end.
    const QByteArray path = (m_dir.path() + "/large.mp3").toUtf8();
    const qint64 size = (qint64(1) << 31) + 1000;
    {
        QFile f(QString::fromUtf8(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(kHeader) == 4);
        QVERIFY(f.seek(417));
        QVERIFY(f.write(kHeader) == 4);
        QVERIFY(f.seek(size - 128));
        QVERIFY(f.write(id3v1Block("Far Away")) == 128);
    }
    TAudioInfo info;
    info.ReadFile(path.toStdString());
    QFile::remove(QString::fromUtf8(path));
    QCOMPARE(info.FileSize(), size);
    QVERIFY(info.Header().Valid);
    QVERIFY(info.Tag().Present);
    QCOMPARE(info.Tag().Title, std::string("Far Away"));
    QCOMPARE(info.Duration(), 134217000); // (size - 128) x 8 / 128000 s, truncated
}

void TstAudioInfo::nonUtf8Name()
{
    TAudioInfo info;
    info.ReadFile(fixturePath("\xe9t\xe9.mp3"));
    QVERIFY(info.Header().Valid);
    QCOMPARE(info.Tag().Artist, std::string("Artist One"));
}

using Reads = QList<QPair<qint64, qint64>>;

void TstAudioInfo::fileReadsAhead_data()
{
    // (offset, length) reads in turn: small reads are served from two
    // blocks, one near the start and one near the end, large ones from the
    // file.
    QTest::addColumn<Reads>("reads");
    Reads scan{{0, 128}};
    for (qint64 at = 128; at < 30000; at += 124)
        scan.append({at, 124});
    QTest::newRow("scan past the block, up to the end") << scan;
    QTest::newRow("scattered") << Reads{{0, 128}, {417, 4}, {36, 12}, {29872, 128}};
    QTest::newRow("back into the block and out of it")
        << Reads{{0, 128}, {128, 124}, {200, 4}, {100, 300}, {20000, 10}, {20010, 50000}};
    QTest::newRow("past the end") << Reads{{29990, 5}, {29995, 100}, {30000, 10}, {40000, 10}};
    QTest::newRow("start and end in turn")
        << Reads{{0, 128}, {29872, 128}, {417, 4}, {29968, 32}, {36, 12}, {28000, 1900}, {0, 10}, {29999, 1}};
    QTest::newRow("across a block's end") << Reads{{0, 128}, {4000, 200}, {4090, 10}, {3990, 20}};
    QTest::newRow("negative offset") << Reads{{-10, 20}, {0, 4}};
}

void TstAudioInfo::fileReadsAhead()
{
    QFETCH(Reads, reads);
    QTemporaryDir dir;
    const QString path = dir.filePath("pattern.bin");
    QByteArray bytes(30000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    TFileByteStream stream(QFile::encodeName(path).toStdString());
    for (const auto &[offset, length] : reads) {
        std::vector<std::uint8_t> got(std::size_t(length), 0xEE);
        const std::size_t n = stream.readAt(offset, got.data(), got.size());
        // Nothing lies before the start.
        const QByteArray want = offset < 0 ? QByteArray() : bytes.mid(offset, length);
        QCOMPARE(qsizetype(n), want.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), qsizetype(n)), want);
    }
}

QTEST_GUILESS_MAIN(TstAudioInfo)
#include "tst_audioinfo.moc"
