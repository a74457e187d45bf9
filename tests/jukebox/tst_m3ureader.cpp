// Reading M3U and M3U8 playlists, and reading a playlist file of either kind
// by its extension.

#include "audioinfo/AudioInfo.h"
#include "jukebox/M3uReader.h"
#include "jukebox/PlaylistFile.h"
#include "jukebox/PlsReader.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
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
    QTest::newRow("blanks inside and around names stay")
        << QByteArray(" lead.mp3\ntrail.mp3 \n") << any << Entries{" lead.mp3", "trail.mp3 "};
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
    QCOMPARE(toList(m3uEntries(std::string_view(bytes.constData(), size_t(bytes.size())), text)), expected);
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
    const QByteArray huge(1 << 20, 'x');
    QTest::newRow("lines of 1 MB") << huge + "\n#" + huge + "\n" + huge << 2 << huge;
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
        const auto entries = m3uEntries(std::string_view(bytes.constData(), size_t(bytes.size())), text);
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

QTEST_GUILESS_MAIN(TestM3uReader)
#include "tst_m3ureader.moc"
