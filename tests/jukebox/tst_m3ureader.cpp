// Reading M3U and M3U8 playlists, and reading a playlist file of either kind
// by its extension, no further than the catalogue can use.

#include "audioinfo/AudioInfo.h"
#include "jukebox/M3uReader.h"
#include "jukebox/PlaylistFile.h"
#include "jukebox/PlsReader.h"
#include "LargeFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(M3uText)

namespace {

using Entries = QList<QByteArray>;

Entries toList(const std::vector<std::string> &entries)
{
    Entries out;
    for (const std::string &e : entries)
        out << QByteArray::fromStdString(e);
    return out;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// count lines "missing/track N.mp3", N from 1.
QByteArray missingTracks(int count)
{
    QByteArray lines;
    for (int i = 1; i <= count; ++i)
        lines += "missing/track " + QByteArray::number(i) + ".mp3\n";
    return lines;
}

} // namespace

class TestM3uReader : public QObject {
    Q_OBJECT
private slots:
    void entries_data();
    void entries();
    void badInput_data();
    void badInput();
    void m3uNames_data();
    void m3uNames();
    void readByExtension_data();
    void readByExtension();
    void unreadableFiles();
    void largeFiles_data();
    void largeFiles();
    void limits_data();
    void limits();
};

void TestM3uReader::entries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<M3uText>("text");
    QTest::addColumn<Entries>("expected");
    const auto u8 = M3uText::Utf8;
    const auto any = M3uText::Utf8OrLatin1;
    QTest::newRow("one per line") << QByteArray("a.mp3\n/m/b.mp3\nsub/c.mp3") << any
                                  << Entries{"a.mp3", "/m/b.mp3", "sub/c.mp3"};
    QTest::newRow("extended: # lines skipped")
        << QByteArray("#EXTM3U\n#EXTINF:123,Band - Song\nsong.mp3\n# a comment\n") << any << Entries{"song.mp3"};
    QTest::newRow("blank lines skipped") << QByteArray("\n\na.mp3\n \t\n\nb.mp3\n\n") << any << Entries{"a.mp3", "b.mp3"};
    QTest::newRow("CRLF") << QByteArray("#EXTM3U\r\na.mp3\r\n\r\nb c.mp3\r\n") << any << Entries{"a.mp3", "b c.mp3"};
    QTest::newRow("BOM dropped") << QByteArray("\xEF\xBB\xBF" "a.mp3\n") << u8 << Entries{"a.mp3"};
    QTest::newRow("BOM before #EXTM3U") << QByteArray("\xEF\xBB\xBF#EXTM3U\na.mp3\n") << any << Entries{"a.mp3"};
    // As .pls values are read; playlists written by hand or elsewhere pad them.
    QTest::newRow("blanks around names dropped, inside kept")
        << QByteArray(" lead.mp3\ntrail.mp3 \n   ../a.mp3   \n\t b c.mp3 \t\r\n") << any
        << Entries{"lead.mp3", "trail.mp3", "../a.mp3", "b c.mp3"};
    QTest::newRow("blanks before # and URLs") << QByteArray("  #EXTINF:1,x\n  http://h/s\n  file:///m/a.mp3 \n") << any
                                              << Entries{"/m/a.mp3"};
    QTest::newRow("UTF-8 .m3u stays") << QByteArray("Caf\xc3\xa9.mp3\n") << any << Entries{"Caf\xc3\xa9.mp3"};
    QTest::newRow("Latin-1 .m3u becomes UTF-8")
        << QByteArray("Caf\xe9.mp3\nZo\xeb.mp3\nplain.mp3\n") << any
        << Entries{"Caf\xc3\xa9.mp3", "Zo\xc3\xab.mp3", "plain.mp3"};
    QTest::newRow(".m3u8 bytes are taken as they stand") << QByteArray("Caf\xe9.mp3\n") << u8 << Entries{"Caf\xe9.mp3"};
    QTest::newRow("file URL") << QByteArray("file:///home/me/My%20Music/a%2Bb.mp3\n") << any
                              << Entries{"/home/me/My Music/a+b.mp3"};
    QTest::newRow("file URL, percent escapes to bytes")
        << QByteArray("file:///m/Caf%C3%A9.mp3\nfile:///m/Caf%e9.mp3\n") << u8
        << Entries{"/m/Caf\xc3\xa9.mp3", "/m/Caf\xe9.mp3"};
    QTest::newRow("file URL, localhost and one slash")
        << QByteArray("file://localhost/a.mp3\nFILE://LocalHost/b.mp3\nfile:/c.mp3\n") << any
        << Entries{"/a.mp3", "/b.mp3", "/c.mp3"};
    QTest::newRow("file URL, bad escapes stay") << QByteArray("file:///a%zz%4.mp3%\n") << any << Entries{"/a%zz%4.mp3%"};
    QTest::newRow("file URL of another host skipped") << QByteArray("file://server/share/a.mp3\nb.mp3\n") << any
                                                     << Entries{"b.mp3"};
    QTest::newRow("other URLs skipped")
        << QByteArray("http://radio.example/stream\nhttps://x/y.mp3\nmms://z\nrtsp+tcp://q\nlocal.mp3\n") << any
        << Entries{"local.mp3"};
    QTest::newRow("colon without // is a name") << QByteArray("Live: Encore.mp3\n") << any << Entries{"Live: Encore.mp3"};
    QTest::newRow("empty file") << QByteArray() << any << Entries{};
    QTest::newRow("no final newline") << QByteArray("a.mp3") << any << Entries{"a.mp3"};
}

void TestM3uReader::entries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(M3uText, text);
    QFETCH(Entries, expected);
    QCOMPARE(toList(m3uEntries(std::string_view(bytes.constData(), size_t(bytes.size())), text, kAll)), expected);
}

void TestM3uReader::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("first");
    QByteArray many;
    for (int i = 0; i < 100000; ++i)
        many += "track " + QByteArray::number(i) + ".mp3\n";
    QTest::newRow("100,000 lines") << many << 100000 << QByteArray("track 0.mp3");
    // No path is that long: such a line names no file.
    const QByteArray huge(1 << 20, 'x');
    QTest::newRow("lines of 1 MB") << huge + "\n#" + huge + "\n" + huge + "\nok.mp3" << 1 << QByteArray("ok.mp3");
    const QByteArray longest(qsizetype(kMaxM3uLine), 'y');
    QTest::newRow("longest line kept") << "  " + longest + "  \n" << 1 << longest;
    QTest::newRow("one byte longer skipped") << longest + "y\nok.mp3\n" << 1 << QByteArray("ok.mp3");
    // No path holds a zero byte; the part before one would name another file.
    static const char withNul[] = "a\0b.mp3\nok.mp3\n\0\nfile:///x%00y.mp3\n";
    QTest::newRow("NUL bytes") << QByteArray(withNul, sizeof withNul - 1) << 1 << QByteArray("ok.mp3");
    QTest::newRow("only CRs and blanks") << QByteArray("\r\n\r\n \r\n") << 0 << QByteArray();
}

void TestM3uReader::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QByteArray, first);
    for (M3uText text : {M3uText::Utf8, M3uText::Utf8OrLatin1}) {
        const auto entries = m3uEntries(std::string_view(bytes.constData(), size_t(bytes.size())), text, kAll);
        QCOMPARE(int(entries.size()), count);
        if (count > 0)
            QCOMPARE(QByteArray::fromStdString(entries.front()), first);
    }
}

void TestM3uReader::m3uNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("m3u");
    QTest::newRow("m3u") << "/l/list.m3u" << true;
    QTest::newRow("m3u8") << "list.m3u8" << true;
    QTest::newRow("capitals") << "LIST.M3U" << true;
    QTest::newRow("mixed") << "list.M3u8" << true;
    QTest::newRow("pls") << "list.pls" << false;
    QTest::newRow("m3u in the folder only") << "/a.m3u/list" << false;
    QTest::newRow("no dot") << "m3u" << false;
    QTest::newRow("m3u9") << "list.m3u9" << false;
}

void TestM3uReader::m3uNames()
{
    QFETCH(QString, name);
    QFETCH(bool, m3u);
    QCOMPARE(isM3uName(name.toStdString()), m3u);
}

void TestM3uReader::readByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Entries>("expected");
    const QByteArray m3u = "#EXTM3U\nCaf\xe9.mp3\nb.mp3\n";
    const QByteArray pls = "[playlist]\nNumberOfEntries=2\nFile1=a.mp3\nFile3=c.mp3\n";
    QTest::newRow(".m3u, Latin-1") << "list.m3u" << m3u << Entries{"Caf\xc3\xa9.mp3", "b.mp3"};
    QTest::newRow(".M3U") << "LIST.M3U" << m3u << Entries{"Caf\xc3\xa9.mp3", "b.mp3"};
    QTest::newRow(".m3u8 as it stands") << "list.m3u8" << m3u << Entries{"Caf\xe9.mp3", "b.mp3"};
    QTest::newRow(".pls rules") << "list.pls" << pls << Entries{"a.mp3", ""};
    // Any other name is read as before: as a .pls.
    QTest::newRow("other name, .pls rules") << "list.txt" << pls << Entries{"a.mp3", ""};
    // Written on Windows: "\" separates, unless the entry uses "/" (a Linux
    // name may hold "\").
    QTest::newRow(".m3u, Windows separators")
        << "list.m3u" << QByteArray("sub\\b.mp3\n  ..\\up\\c.mp3 \r\nx/y\\z.mp3\n")
        << Entries{"sub/b.mp3", "../up/c.mp3", "x/y\\z.mp3"};
    QTest::newRow(".pls, Windows separators")
        << "list.pls" << QByteArray("[playlist]\r\nNumberOfEntries=2\r\nFile1=sub\\b.mp3\r\nFile2=a/b\\c.mp3\r\n")
        << Entries{"sub/b.mp3", "a/b\\c.mp3"};
}

void TestM3uReader::readByExtension()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(Entries, expected);
    QTemporaryDir dir;
    const std::string path = dir.filePath(name).toStdString();
    writeFile(path, bytes.toStdString());
    QCOMPARE(toList(readPlaylistFile(path)), expected);
}

void TestM3uReader::unreadableFiles()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    // A missing .pls reads as empty text: the count's conversion message with nothing between the quotes.
    try {
        readPlaylistFile(d + "/missing.pls");
        QFAIL("no error");
    } catch (const EConvertError &e) {
        QCOMPARE(QString(e.what()), QString("'' is not a valid integer value"));
    }
    QVERIFY_THROWS_EXCEPTION(EFOpenError, readPlaylistFile(d + "/missing.m3u"));
    // Neither a FIFO nor a folder is opened for reading, so nothing blocks.
    QCOMPARE(mkfifo((d + "/pipe.m3u").c_str(), 0644), 0);
    QCOMPARE(mkfifo((d + "/pipe.pls").c_str(), 0644), 0);
    QCOMPARE(mkdir((d + "/folder.m3u8").c_str(), 0755), 0);
    QVERIFY_THROWS_EXCEPTION(EFOpenError, readPlaylistFile(d + "/pipe.m3u"));
    QVERIFY_THROWS_EXCEPTION(EFOpenError, readPlaylistFile(d + "/folder.m3u8"));
    QVERIFY_THROWS_EXCEPTION(EConvertError, readPlaylistFile(d + "/pipe.pls"));
    QCOMPARE(symlink("/dev/zero", (d + "/device.m3u").c_str()), 0);
    QVERIFY_THROWS_EXCEPTION(EFOpenError, readPlaylistFile(d + "/device.m3u"));
}

void TestM3uReader::largeFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("last");
    const qint64 gb = qint64(1) << 30;
    const QByteArray two = "a.mp3\nb.mp3\n";
    // Sparse: the zeros after the head take no room.
    QTest::newRow(".m3u of 2 GB") << "big.m3u" << two << 2 * gb << 2 << QByteArray("b.mp3");
    QTest::newRow(".m3u8 of 64 GB") << "big.m3u8" << two << 64 * gb << 2 << QByteArray("b.mp3");
    QTest::newRow(".pls of 2 GB") << "big.pls" << QByteArray("[playlist]\nNumberOfEntries=1\nFile1=a.mp3\n") << 2 * gb
                                  << 1 << QByteArray("a.mp3");
    // Written out: 18 MB.
    const QByteArray million = QByteArray("missing/track.mp3\n").repeated(1000000);
    QTest::newRow("1,000,000 lines") << "million.m3u" << million << qint64(million.size())
                                     << int(kMaxPlaylistEntries) << QByteArray("missing/track.mp3");
}

void TestM3uReader::largeFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(qint64, size);
    QFETCH(int, count);
    QFETCH(QByteArray, last);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeSparseFile(path, head, size));
    const std::optional<qint64> before = bytesReadSoFar();
    if (!before)
        QSKIP("no /proc/self/io");
    const std::vector<std::string> entries = readPlaylistFile(QFile::encodeName(path).toStdString());
    const qint64 read = *bytesReadSoFar() - *before;
    QCOMPARE(int(entries.size()), count);
    QCOMPARE(QByteArray::fromStdString(entries.back()), last);
    QVERIFY2(read <= kMaxPlaylistBytes + 65536, qPrintable(QStringLiteral("read %1 bytes").arg(read)));
}

void TestM3uReader::limits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("complete");
    const auto most = int(kMaxPlaylistEntries);
    const QByteArray all = "#EXTM3U\n" + missingTracks(most) + "\n# the end\n";
    QTest::newRow("as many entries as are read") << "all.m3u" << all << qint64(all.size()) << most << true;
    const QByteArray more = missingTracks(most + 1);
    QTest::newRow("one more") << "more.m3u" << more << qint64(more.size()) << most << false;
    // The line cut at 4 MiB is left out with the rest.
    const QByteArray full = "a.mp3\n" + QByteArray(kMaxPlaylistBytes - 9, 'x') + "\nb.mp3\n";
    QTest::newRow("4 MiB and a line") << "long.m3u" << full << qint64(full.size()) << 1 << false;
    const auto cap = qint64(kMaxPlaylistBytes);
    // Read whole: its last line, "b.", needs no line end.
    QTest::newRow("exactly 4 MiB") << "full.m3u" << full.first(cap) << cap << 2 << true;
    const QByteArray pls = "[playlist]\nNumberOfEntries=2\nFile1=a.mp3\nFile2=b.mp3\n";
    QTest::newRow(".pls") << "list.pls" << pls << qint64(pls.size()) << 2 << true;
    QTest::newRow(".pls past 4 MiB") << "long.pls" << pls << cap + 1 << 2 << false;
}

void TestM3uReader::limits()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(qint64, size);
    QFETCH(int, count);
    QFETCH(bool, complete);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeSparseFile(path, head, size));
    const PlaylistEntries playlist = readPlaylist(QFile::encodeName(path).toStdString());
    QCOMPARE(int(playlist.entries.size()), count);
    QCOMPARE(playlist.complete, complete);
}

QTEST_GUILESS_MAIN(TestM3uReader)
#include "tst_m3ureader.moc"
