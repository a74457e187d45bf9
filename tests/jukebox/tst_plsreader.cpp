// Reading .pls playlists.

#include "jukebox/PlsReader.h"

#include <QTest>

class TestPlsReader : public QObject {
    Q_OBJECT
private slots:
    void entries_data();
    void entries();
    void badCount_data();
    void badCount();
    void limits();
};

using Entries = QStringList;

void TestPlsReader::entries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Entries>("expected");
    QTest::newRow("plain") << "[playlist]\nFile1=a.mp3\nFile2=/m/b.mp3\nNumberOfEntries=2\n" << Entries{"a.mp3", "/m/b.mp3"};
    QTest::newRow("missing entry is empty") << "[playlist]\nNumberOfEntries=3\nFile1=a\nFile3=c\n" << Entries{"a", "", "c"};
    QTest::newRow("names without regard to case") << "[PlayList]\nnumberofentries=1\nFILE1=x.mp3\n" << Entries{"x.mp3"};
    QTest::newRow("extra entries ignored") << "[playlist]\nNumberOfEntries=2\nFile1=a\nFile2=b\nFile3=c\n" << Entries{"a", "b"};
    QTest::newRow("File01 is not File1") << "[playlist]\nNumberOfEntries=1\nFile01=a\n" << Entries{""};
    QTest::newRow("blanks and CRLF") << "[playlist]\r\n  NumberOfEntries = 1 \r\n File1 =  sub/t r.mp3 \r\n" << Entries{"sub/t r.mp3"};
    QTest::newRow("other sections ignored") << "[other]\nFile1=no\n[playlist]\nNumberOfEntries=1\nFile1=yes\n" << Entries{"yes"};
    QTest::newRow("first of repeated keys") << "[playlist]\nNumberOfEntries=1\nFile1=first\nFile1=second\n" << Entries{"first"};
    QTest::newRow("hexadecimal count") << "[playlist]\nNumberOfEntries=$2\nFile1=a\nFile2=b\n" << Entries{"a", "b"};
    QTest::newRow("zero entries") << "[playlist]\nNumberOfEntries=0\nFile1=a\n" << Entries{};
    QTest::newRow("negative count") << "[playlist]\nNumberOfEntries=-3\n" << Entries{};
}

void TestPlsReader::entries()
{
    QFETCH(QString, text);
    QFETCH(Entries, expected);
    Entries got;
    for (const std::string &e : playlistEntries(text.toStdString()))
        got << QString::fromStdString(e);
    QCOMPARE(got, expected);
}

void TestPlsReader::badCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file content") << "" << "'' is not a valid integer value";
    QTest::newRow("no count") << "[playlist]\nFile1=a\n" << "'' is not a valid integer value";
    QTest::newRow("not a number") << "[playlist]\nNumberOfEntries=two\n" << "'two' is not a valid integer value";
    QTest::newRow("empty value") << "[playlist]\nNumberOfEntries=\n" << "'' is not a valid integer value";
    QTest::newRow("too large") << "[playlist]\nNumberOfEntries=99999999999\n" << "'99999999999' is not a valid integer value";
}

void TestPlsReader::badCount()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        playlistEntries(text.toStdString());
        QFAIL("no conversion error");
    } catch (const EConvertError &e) {
        QCOMPARE(QString(e.what()), message);
    }
}

void TestPlsReader::limits()
{
    // Values are cut to 1023 characters.
    const std::string longValue(2000, 'v');
    auto entries = playlistEntries("[playlist]\nNumberOfEntries=1\nFile1=" + longValue + "\n");
    QCOMPARE(entries.at(0).size(), std::size_t(1023));

    // Key names beyond the 8192-byte names block are not seen.
    std::string text = "[playlist]\nNumberOfEntries=1\n";
    for (int i = 0; i < 1000; ++i)
        text += "Padding" + std::to_string(100000 + i) + "=x\n";
    text += "File1=late\n";
    QCOMPARE(playlistEntries(text).at(0), std::string());
}

QTEST_MAIN(TestPlsReader)
#include "tst_plsreader.moc"
