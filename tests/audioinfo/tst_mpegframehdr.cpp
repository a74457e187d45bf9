#include "audioinfo/MpegFrameHdr.h"

#include <QByteArray>
#include <QList>
#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

const std::uint8_t *bytes(const QByteArray &b)
{
    return reinterpret_cast<const std::uint8_t *>(b.constData());
}

void compareFields(const TMpegFrameHdr &a, const TMpegFrameHdr &b)
{
    QCOMPARE(a.HeaderBytes, b.HeaderBytes);
    QCOMPARE(a.Valid, b.Valid);
    QCOMPARE(a.Version, b.Version);
    QCOMPARE(a.Bitrate, b.Bitrate);
    QCOMPARE(a.Frequency, b.Frequency);
    QCOMPARE(a.FrameLength, b.FrameLength);
}

} // namespace

class TstMpegFrameHdr : public QObject
{
    Q_OBJECT

private slots:
    void newObject();
    void decode_data();
    void decode();
    void bitrateTable_data();
    void bitrateTable();
    void frequencyTable_data();
    void frequencyTable();
    void decodeTooShort();
    void findFrame_data();
    void findFrame();
    void failedScanKeepsLastCandidate();
    void textTables();
};

void TstMpegFrameHdr::newObject()
{
    const TMpegFrameHdr h;
    QCOMPARE(h.HeaderBytes, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    QVERIFY(!h.Valid);
    QCOMPARE(h.Version, 0);
    QCOMPARE(h.Bitrate, 0);
    QCOMPARE(h.Frequency, 0);
    QCOMPARE(h.FrameLength, 0);
}

void TstMpegFrameHdr::decode_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("layer");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("channelMode");
    QTest::addColumn<int>("frameLength");

    QTest::newRow("mpeg1 l3 128k 44100 joint") << hex("FFFB9064") << true << 1 << 3 << 128 << 44100 << 0 << 1 << 417;
    QTest::newRow("mpeg1 l3 padded") << hex("FFFB9264") << true << 1 << 3 << 128 << 44100 << 1 << 1 << 418;
    QTest::newRow("mpeg2 l3 80k 22050 mono") << hex("FFF390C4") << true << 2 << 3 << 80 << 22050 << 0 << 3 << 261;
    QTest::newRow("mpeg2.5 l3 8k 32000") << hex("FFE310C4") << true << 3 << 3 << 8 << 32000 << 0 << 3 << 18;
    QTest::newRow("mpeg2.5 index 1 is 16000") << hex("FFE314C4") << true << 3 << 3 << 8 << 16000 << 0 << 3 << 36;
    QTest::newRow("mpeg2.5 index 2 is 8000") << hex("FFE318C4") << true << 3 << 3 << 8 << 8000 << 0 << 3 << 72;
    QTest::newRow("mpeg1 l1 32k 44100") << hex("FFFF1000") << true << 1 << 1 << 32 << 44100 << 0 << 0 << 34;
    QTest::newRow("mpeg1 l1 padded adds 4") << hex("FFFF1200") << true << 1 << 1 << 32 << 44100 << 4 << 0 << 38;
    QTest::newRow("mpeg1 l2 128k 48000 dual") << hex("FFFD8480") << true << 1 << 2 << 128 << 48000 << 0 << 2 << 384;
    QTest::newRow("mpeg1 l3 32000") << hex("FFFB9864") << true << 1 << 3 << 128 << 32000 << 0 << 1 << 576;
    // Half the MPEG-1 coefficients for MPEG-2 Layers I and II too.
    QTest::newRow("mpeg2 l1 64k 22050") << hex("FFF740C0") << true << 2 << 1 << 64 << 22050 << 0 << 3 << 69;
    QTest::newRow("mpeg2 l2 64k 22050") << hex("FFF580C0") << true << 2 << 2 << 64 << 22050 << 0 << 3 << 208;
    QTest::newRow("mpeg2 l2 padded adds 1") << hex("FFF582C0") << true << 2 << 2 << 64 << 22050 << 1 << 3 << 209;
    QTest::newRow("mpeg2 24000") << hex("FFF39464") << true << 2 << 3 << 80 << 24000 << 0 << 1 << 240;
    QTest::newRow("mpeg2 16000") << hex("FFF39864") << true << 2 << 3 << 80 << 16000 << 0 << 1 << 360;
    QTest::newRow("free format") << hex("FFFB0064") << true << 1 << 3 << 0 << 44100 << 0 << 1 << 0;
    QTest::newRow("free format padded l3") << hex("FFFB0264") << true << 1 << 3 << 0 << 44100 << 1 << 1 << 1;
    QTest::newRow("free format padded l1") << hex("FFFF0200") << true << 1 << 1 << 0 << 44100 << 4 << 0 << 4;
    QTest::newRow("bitrate index 15") << hex("FFFBF064") << false << 1 << 3 << -1 << 44100 << 0 << 1 << -3;
    QTest::newRow("sampling index 3") << hex("FFFB9C64") << false << 1 << 3 << 128 << -1 << 0 << 1 << 0;
    QTest::newRow("version bits 01") << hex("FFEB9064") << false << 0 << 3 << -1 << -1 << 0 << 1 << 0;
    QTest::newRow("layer bits 00") << hex("FFF99064") << false << 1 << 0 << -1 << 44100 << 0 << 1 << -3;
    QTest::newRow("reserved emphasis") << hex("FFFB9066") << true << 1 << 3 << 128 << 44100 << 0 << 1 << 417;
    QTest::newRow("protection bit clear") << hex("FFFA9064") << true << 1 << 3 << 128 << 44100 << 0 << 1 << 417;
    QTest::newRow("private bit set") << hex("FFFB9164") << true << 1 << 3 << 128 << 44100 << 0 << 1 << 417;
    QTest::newRow("no sync in byte 0") << hex("FEFB9064") << false << 1 << 3 << 128 << 44100 << 0 << 1 << 417;
    QTest::newRow("no sync in byte 1") << hex("FFDB9064") << false << 1 << 3 << 128 << 44100 << 0 << 1 << 417;
}

void TstMpegFrameHdr::decode()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, valid);
    QFETCH(int, version);
    QFETCH(int, layer);
    QFETCH(int, bitrate);
    QFETCH(int, frequency);
    QFETCH(int, padding);
    QFETCH(int, channelMode);
    QFETCH(int, frameLength);

    TMpegFrameHdr h;
    QCOMPARE(h.Decode(bytes(header), header.size()), valid);
    QCOMPARE(h.Valid, valid);
    QCOMPARE(h.IsValid(), valid);
    QCOMPARE(h.HasSync(), !QByteArray(QTest::currentDataTag()).startsWith("no sync"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(int(h.HeaderBytes[i]), int(uchar(header[i])));
    QCOMPARE(h.Version, version);
    QCOMPARE(h.GetVersion(), version);
    QCOMPARE(h.GetLayer(), layer);
    QCOMPARE(h.Bitrate, bitrate);
    QCOMPARE(h.GetBitrateBps(), bitrate * 1000);
    QCOMPARE(h.Frequency, frequency);
    QCOMPARE(h.PaddingSize(), padding);
    QCOMPARE(h.HasPadding(), (uchar(header[2]) & 2) != 0);
    QCOMPARE(h.GetChannelMode(), channelMode);
    QCOMPARE(h.FrameLength, frameLength);
    QCOMPARE(h.GetFrameLength(), frameLength);
}

void TstMpegFrameHdr::bitrateTable_data()
{
    QTest::addColumn<int>("versionBits");
    QTest::addColumn<int>("layerBits");
    QTest::addColumn<QList<int>>("row");

    const QList<int> m1l1{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1};
    const QList<int> m1l2{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1};
    const QList<int> m1l3{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
    const QList<int> m2l1{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1};
    const QList<int> m2l23{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
    // version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer bits: 3 I, 2 II, 1 III
    QTest::newRow("mpeg1 layer I") << 3 << 3 << m1l1;
    QTest::newRow("mpeg1 layer II") << 3 << 2 << m1l2;
    QTest::newRow("mpeg1 layer III") << 3 << 1 << m1l3;
    QTest::newRow("mpeg2 layer I") << 2 << 3 << m2l1;
    QTest::newRow("mpeg2 layer II") << 2 << 2 << m2l23;
    QTest::newRow("mpeg2 layer III") << 2 << 1 << m2l23;
    QTest::newRow("mpeg2.5 layer I") << 0 << 3 << m2l1;
    QTest::newRow("mpeg2.5 layer II") << 0 << 2 << m2l23;
    QTest::newRow("mpeg2.5 layer III") << 0 << 1 << m2l23;
}

void TstMpegFrameHdr::bitrateTable()
{
    QFETCH(int, versionBits);
    QFETCH(int, layerBits);
    QFETCH(QList<int>, row);
    for (int index = 0; index < 16; ++index) {
        const std::uint8_t header[4] = {0xFF, std::uint8_t(0xE0 | versionBits << 3 | layerBits << 1 | 1),
                                        std::uint8_t(index << 4), 0};
        TMpegFrameHdr h;
        QCOMPARE(h.Decode(header, 4), index != 15);
        QCOMPARE(h.Bitrate, row[index]);
    }
}

void TstMpegFrameHdr::frequencyTable_data()
{
    QTest::addColumn<int>("versionBits");
    QTest::addColumn<QList<int>>("row");
    QTest::newRow("mpeg1") << 3 << QList<int>{44100, 48000, 32000, -1};
    QTest::newRow("mpeg2") << 2 << QList<int>{22050, 24000, 16000, -1};
    QTest::newRow("mpeg2.5") << 0 << QList<int>{32000, 16000, 8000, -1};
    QTest::newRow("reserved") << 1 << QList<int>{-1, -1, -1, -1};
}

void TstMpegFrameHdr::frequencyTable()
{
    QFETCH(int, versionBits);
    QFETCH(QList<int>, row);
    for (int index = 0; index < 4; ++index) {
        const std::uint8_t header[4] = {0xFF, std::uint8_t(0xE0 | versionBits << 3 | 1 << 1), std::uint8_t(0x90 | index << 2),
                                        0};
        TMpegFrameHdr h;
        h.Decode(header, 4);
        QCOMPARE(h.Frequency, row[index]);
        QCOMPARE(h.Valid, row[index] != -1);
    }
}

void TstMpegFrameHdr::decodeTooShort()
{
    const QByteArray good = hex("FFFB9064");
    TMpegFrameHdr h;
    QVERIFY(h.Decode(bytes(good), 4));
    const TMpegFrameHdr before = h;
    const QByteArray bad = hex("FFEB90");
    QVERIFY(!h.Decode(bytes(bad), 3));
    compareFields(h, before);
    QVERIFY(!h.Decode(bytes(bad), 0));
    compareFields(h, before);
}

void TstMpegFrameHdr::findFrame_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("expected");

    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("three bytes") << hex("FFFB90") << -1;
    QTest::newRow("exactly one header") << hex("FFFB9064") << 0;
    QTest::newRow("only header in the last four bytes") << hex("000102FF00FFFB9064") << 5;
    QTest::newRow("header cut by the end") << hex("00000000FFFB90") << -1;
    QTest::newRow("invalid sync candidate first") << hex("FFFBF064FFEB9064FFF390C4") << 8;
    QTest::newRow("overlapping sync bytes") << hex("FFFFFB9064") << 1;
    QTest::newRow("no sync at all") << QByteArray(64, '\x7F') << -1;
    QTest::newRow("sync-like bytes never valid") << hex("FFE0FFE1FFE2FFE3FFFF") << -1;
}

void TstMpegFrameHdr::findFrame()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, expected);
    TMpegFrameHdr h;
    QCOMPARE(h.FindFrame(bytes(buffer), buffer.size()), std::ptrdiff_t(expected));
    if (expected >= 0) {
        QVERIFY(h.Valid);
        QCOMPARE(int(h.HeaderBytes[0]), 0xFF);
        QCOMPARE(int(h.HeaderBytes[1]), int(uchar(buffer[expected + 1])));
        QCOMPARE(int(h.HeaderBytes[2]), int(uchar(buffer[expected + 2])));
    } else {
        QVERIFY(!h.Valid);
    }
}

void TstMpegFrameHdr::failedScanKeepsLastCandidate()
{
    TMpegFrameHdr h;
    const QByteArray noSync = hex("00FF00FB9064");
    QCOMPARE(h.FindFrame(bytes(noSync), noSync.size()), std::ptrdiff_t(-1));
    compareFields(h, TMpegFrameHdr());

    const QByteArray twoBad = hex("FFFBF064FFFB9C64");
    QCOMPARE(h.FindFrame(bytes(twoBad), twoBad.size()), std::ptrdiff_t(-1));
    QVERIFY(!h.Valid);
    QCOMPARE(int(h.HeaderBytes[2]), 0x9C);
    QCOMPARE(h.Bitrate, 128);
    QCOMPARE(h.Frequency, -1);
}

void TstMpegFrameHdr::textTables()
{
    const QStringList channels{"Stereo", "Joint Stereo", "Dual", "Mono"};
    const QStringList emphasis{"None", "50/15 ms", "?!!", "CCIT J.17"};
    const QStringList ext12{"Bands 4-31", "Bands 8-31", "Bands 12-31", "Bands 16-31"};
    const QStringList ext3{"", "Intensity", "MS", "MS/Intensity"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(QString::fromLatin1(ChannelModeNames[i]), channels[i]);
        QCOMPARE(QString::fromLatin1(EmphasisNames[i]), emphasis[i]);
        QCOMPARE(QString::fromLatin1(ModeExtensionNames[0][i]), ext12[i]);
        QCOMPARE(QString::fromLatin1(ModeExtensionNames[1][i]), ext3[i]);
    }
}

QTEST_GUILESS_MAIN(TstMpegFrameHdr)
#include "tst_mpegframehdr.moc"
