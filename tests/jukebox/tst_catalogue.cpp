// The catalogue: cutting file names, numbering loads, lookups, failures and capacity.

#include "jukebox/Catalogue.h"

#include <QTemporaryDir>
#include <QTest>
#include "TestFiles.h"

#include <fstream>
#include <sys/stat.h>

Q_DECLARE_METATYPE(TTagSource)

namespace {

// A 128-byte ID3v1 block with a title and an artist.
std::string id3v1(const std::string &title, const std::string &artist)
{
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(3, title.size(), title);
    tag.replace(33, artist.size(), artist);
    tag[127] = char(255);
    return tag;
}

std::vector<std::string> names(std::initializer_list<const char *> list)
{
    return {list.begin(), list.end()};
}

} // namespace

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void cutting_data();
    void cutting();
    void folderLoadsNumberAcrossSources();
    void tagsReachRecords();
    void fallbackTagsReachRecords_data();
    void fallbackTagsReachRecords();
    void findnumberLastMatchWins();
    void unreadableFilesPassedOver();
    void capacityKeepsFirst400();
    void playlistEntriesAsWritten();
    void recordOutlivesReload();
};

void TestCatalogue::cutting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("tail");
    QTest::newRow("separator") << "/m/Blue Sky - Night Train.mp3" << "Blue Sky " << " Night Train";
    QTest::newRow("no separator") << "Night Train.mp3" << "" << "ight Train";
    QTest::newRow("upper-case extension") << "Blue Sky - Night Train.MP3" << "Blue Sky " << "";
    QTest::newRow("two separators") << "A - B - C.mp3" << "A " << " B - C";
    QTest::newRow(".m before separator") << "Mix.mp3 - X.mp3" << "Mix.mp3 " << "";
    QTest::newRow("colon is a name character") << "/m/Live: Encore - Band.mp3" << "Live: Encore " << " Band";
    QTest::newRow("folder with separator") << "/a - b/Song.mp3" << "" << "ong";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("name is just the separator") << " - " << " " << "";
}

void TestCatalogue::cutting()
{
    QFETCH(QString, path);
    QFETCH(QString, head);
    QFETCH(QString, tail);
    QCOMPARE(QString::fromStdString(gethead(path.toStdString())), head);
    QCOMPARE(QString::fromStdString(gettail(path.toStdString())), tail);
}

void TestCatalogue::folderLoadsNumberAcrossSources()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3"})
        writeFile(d + "/" + n, "no audio here");

    TCatalogue c;
    int cursorResets = 0;
    const auto added = [&] { ++cursorResets; };
    QCOMPARE(c.addfiles(names({"a.mp3", "b.mp3", "c.mp3"}), d, true, added).leftOut, 0);
    QCOMPARE(c.filecount, 3);
    QCOMPARE(cursorResets, 3);
    // Multiple Sources numbers on; Single Source starts again.
    c.addfiles(names({"b.mp3", "c.mp3"}), d, false, added);
    QCOMPARE(c.filecount, 5);
    QCOMPARE(c.record(4)->path, d + "/b.mp3");
    QCOMPARE(c.record(4)->number, 4);
    c.addfiles(names({"c.mp3"}), d, true, added);
    QCOMPARE(c.filecount, 1);
    QCOMPARE(c.record(1)->path, d + "/c.mp3");
    QVERIFY(!c.record(2));
    // An empty list empties the catalogue in Single Source mode only.
    c.addfiles({}, d, false, added);
    QCOMPARE(c.filecount, 1);
    c.addfiles({}, d, true, added);
    QCOMPARE(c.filecount, 0);
}

void TestCatalogue::tagsReachRecords()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    writeFile(d + "/Blue Sky - Night Train.mp3", std::string(400, 'x') + id3v1("Night Train", "Blue Sky"));
    writeFile(d + "/untagged.mp3", std::string(400, 'x'));

    TCatalogue c;
    c.addfiles(names({"Blue Sky - Night Train.mp3", "untagged.mp3"}), d, true, {});
    const TMpegFileRef tagged = c.record(1);
    QCOMPARE(tagged->tagtitle, std::string("Night Train"));
    QCOMPARE(tagged->tagartist, std::string("Blue Sky"));
    QCOMPARE(tagged->namehead, std::string("Blue Sky "));
    QCOMPARE(tagged->nametail, std::string(" Night Train"));
    QVERIFY(c.record(2)->tagtitle.empty());
    QVERIFY(c.record(2)->tagartist.empty());
    QCOMPARE(tagged->tagsource, TTagSource::ID3v1);
    QCOMPARE(c.record(2)->tagsource, TTagSource::None);
}

void TestCatalogue::fallbackTagsReachRecords_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<TTagSource>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<int>("track");
    QTest::newRow("ID3v2 only") << "lame-utf16.mp3" << TTagSource::ID3v2 << "Ночной поезд" << "東京" << "" << 0;
    QTest::newRow("ID3v2 with album and track")
        << "lame-album.mp3" << TTagSource::ID3v2 << "On Album" << "Someone" << "Second Album" << 7;
    QTest::newRow("ID3v1 and ID3v2: ID3v1 as before") << "lame-both.mp3" << TTagSource::ID3v1 << "Both Tags"
                                                      << "Both Artist" << "" << 0;
    QTest::newRow("damaged ID3v2") << "bad-size-past-end.mp3" << TTagSource::None << "" << "" << "" << 0;
    QTest::newRow("no tag") << "plain.mp3" << TTagSource::None << "" << "" << "" << 0;
}

void TestCatalogue::fallbackTagsReachRecords()
{
    QFETCH(QString, file);
    QFETCH(TTagSource, source);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(int, track);
    TCatalogue c;
    QCOMPARE(c.addfiles({file.toStdString()}, JUBILO_FIXTURES "/tags", true, {}).leftOut, 0);
    QCOMPARE(c.filecount, 1);
    const TMpegFileRef r = c.record(1);
    QCOMPARE(r->tagsource, source);
    QCOMPARE(QString::fromStdString(r->tagtitle), title);
    QCOMPARE(QString::fromStdString(r->tagartist), artist);
    QCOMPARE(QString::fromStdString(r->tagalbum), album);
    QCOMPARE(r->tagtrack, track);
}

void TestCatalogue::findnumberLastMatchWins()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    writeFile(d + "/a.mp3", "x");
    writeFile(d + "/b.mp3", "x");
    TCatalogue c;
    QCOMPARE(c.findnumber(d + "/a.mp3"), 0);
    c.addfiles(names({"a.mp3", "b.mp3"}), d, true, {});
    c.addfiles(names({"a.mp3", "b.mp3"}), d, false, {});
    QCOMPARE(c.findnumber(d + "/a.mp3"), 3);
    QCOMPARE(c.findnumber(d + "/b.mp3"), 4);
    QCOMPARE(c.findnumber("a.mp3"), 0);
    QCOMPARE(c.findnumber(d + "/A.mp3"), 0);
}

void TestCatalogue::unreadableFilesPassedOver()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    writeFile(d + "/a.mp3", "x");
    writeFile(d + "/c.mp3", "x");
    QVERIFY(mkfifo((d + "/fifo.mp3").c_str(), 0600) == 0);

    TCatalogue c;
    int added = 0;
    // A FIFO is refused at once instead of blocking the load.
    const TCatalogue::LoadResult r =
        c.addfiles(names({"missing.mp3", "a.mp3", "fifo.mp3", "c.mp3"}), d, true, [&] { ++added; });
    QCOMPARE(r.unreadable, 2);
    QCOMPARE(r.firstUnreadable, d + "/missing.mp3");
    QCOMPARE(r.leftOut, 0);
    QCOMPARE(c.filecount, 2);
    QCOMPARE(added, 2);
    QCOMPARE(c.record(1)->path, d + "/a.mp3");
    QCOMPARE(c.record(2)->path, d + "/c.mp3");
    QCOMPARE(c.record(2)->number, 2);
}

void TestCatalogue::capacityKeepsFirst400()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    std::vector<std::string> files;
    for (int i = 0; i < 401; ++i) {
        files.push_back("t" + std::to_string(1000 + i) + ".mp3");
        writeFile(d + "/" + files.back(), "x");
    }
    TCatalogue c;
    QCOMPARE(c.addfiles(files, d, true, {}).leftOut, 1);
    QCOMPARE(c.filecount, kCatalogueCapacity);
    QCOMPARE(c.record(400)->path, d + "/t1399.mp3");
    // In Multiple Sources mode a full catalogue takes nothing more.
    QCOMPARE(c.addfiles(names({"t1000.mp3", "t1001.mp3"}), d, false, {}).leftOut, 2);
    QCOMPARE(c.filecount, kCatalogueCapacity);
    // A playlist whose count promised more entries than it names: the empty
    // ones past the capacity are not counted as left out.
    std::vector<std::string> entries;
    for (const std::string &f : files)
        entries.push_back(d + "/" + f);
    entries.resize(65536);
    QCOMPARE(c.addplaylist(entries, {}).leftOut, 1);
}

void TestCatalogue::playlistEntriesAsWritten()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    writeFile(d + "/a.mp3", "x");
    TCatalogue c;
    c.addfiles(names({"a.mp3", "a.mp3"}), d, true, {});
    // A playlist starts at 1 whatever the source mode; an empty entry is a record too.
    c.addplaylist({d + "/a.mp3", "", d + "/a.mp3"}, {});
    QCOMPARE(c.filecount, 3);
    QCOMPARE(c.record(2)->path, std::string());
    QCOMPARE(c.record(2)->number, 2);
    QVERIFY(c.record(2)->nametail.empty() && c.record(2)->namehead.empty());
    QCOMPARE(c.findnumber(""), 2);
    QCOMPARE(c.findnumber(d + "/a.mp3"), 3);
}

void TestCatalogue::recordOutlivesReload()
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    writeFile(d + "/a.mp3", "x");
    writeFile(d + "/b.mp3", "x");
    TCatalogue c;
    c.addfiles(names({"a.mp3"}), d, true, {});
    const TMpegFileRef playing = c.record(1);
    c.addfiles(names({"b.mp3"}), d, true, {});
    QCOMPARE(playing->path, d + "/a.mp3");
    QCOMPARE(c.record(1)->path, d + "/b.mp3");
}


QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
