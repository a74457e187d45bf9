#include "audioinfo/AudioInfo.h"
#include "audioinfo/ID3Tags.h"

#include "TestStreams.h"

#include <QStringList>
#include <QTest>

namespace {

const std::uint8_t *bytes(const QByteArray &b)
{
    return reinterpret_cast<const std::uint8_t *>(b.constData());
}

QByteArray comment11(const QByteArray &text, int track)
{
    QByteArray c = text.left(28);
    c.append(QByteArray(28 - c.size(), '\0'));
    c.append('\0');
    c.append(static_cast<char>(track));
    return c;
}

// The names by number, as the jukebox spells them.
const QStringList kNames{
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "Acapella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangs", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Ch?", "Cristian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime",
    "JPop", "Synthpop"};

} // namespace

class TstID3Tags : public QObject
{
    Q_OBJECT

private slots:
    void newTag();
    void parseBlock_data();
    void parseBlock();
    void notATag_data();
    void notATag();
    void readFromStream_data();
    void readFromStream();
    void readFromShortStream();
    void genreList();
    void genreText_data();
    void genreText();
};

void TstID3Tags::newTag()
{
    const TID3v1Tag tag;
    QVERIFY(!tag.Present);
    QVERIFY(tag.Title.empty() && tag.Artist.empty() && tag.Album.empty() && tag.Comment.empty() && tag.Year.empty() &&
            tag.GenreName.empty());
    QCOMPARE(tag.Track, 0);
    QCOMPARE(tag.Genre, 0);
}

void TstID3Tags::parseBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("artist");
    QTest::addColumn<QByteArray>("album");
    QTest::addColumn<QByteArray>("year");
    QTest::addColumn<QByteArray>("comment");
    QTest::addColumn<int>("track");
    QTest::addColumn<bool>("version10");
    QTest::addColumn<int>("genre");
    QTest::addColumn<QByteArray>("genreName");

    QTest::newRow("four letters then blanks")
        << id3v1Block("Abcd" + QByteArray(26, ' '), "Art", "Alb", "2001", "Comment", 17) << QByteArray("Abcd")
        << QByteArray("Art") << QByteArray("Alb") << QByteArray("2001") << QByteArray("Comment") << 0 << true << 17
        << QByteArray("Rock");
    QTest::newRow("thirty characters")
        << id3v1Block(QByteArray(30, 'x'), QByteArray(30, 'y'), QByteArray(30, 'z'), "1999", QByteArray(30, 'c'), 147)
        << QByteArray(30, 'x') << QByteArray(30, 'y') << QByteArray(30, 'z') << QByteArray("1999")
        << QByteArray(30, 'c') << 0 << true << 147 << QByteArray("Synthpop");
    QTest::newRow("zero byte ends a field")
        << id3v1Block(QByteArray("ab\0cd", 5), QByteArray("\0xyz", 4), {}, QByteArray("19\0\0", 4), {}, 0)
        << QByteArray("ab") << QByteArray() << QByteArray() << QByteArray("19") << QByteArray() << 0 << true << 0
        << QByteArray("Blues");
    QTest::newRow("leading blanks stay, trailing controls go")
        << id3v1Block("  x  ", "y\t\x01\x1f ", "\x7f", "", " \xe9", 148) << QByteArray("  x") << QByteArray("y")
        << QByteArray("\x7f") << QByteArray() << QByteArray(" \xe9") << 0 << true << 148 << QByteArray();
    QTest::newRow("high bytes are not blanks")
        << id3v1Block("Caf\xe9", "\xff\xff", {}, {}, {}, 255) << QByteArray("Caf\xe9") << QByteArray("\xff\xff")
        << QByteArray() << QByteArray() << QByteArray() << 0 << true << 255 << QByteArray();
    QTest::newRow("version 1.1 track 7")
        << id3v1Block("T", "A", {}, {}, comment11(QByteArray(28, 'c'), 7), 40) << QByteArray("T") << QByteArray("A")
        << QByteArray() << QByteArray() << QByteArray(28, 'c') << 7 << false << 40 << QByteArray("AlternRock");
    QTest::newRow("version 1.1 track 255")
        << id3v1Block("T", {}, {}, {}, comment11("short", 255), 141) << QByteArray("T") << QByteArray()
        << QByteArray() << QByteArray() << QByteArray("short") << 255 << false << 141 << QByteArray("Cristian Rock");
    QTest::newRow("zero track is version 1.0")
        << id3v1Block("T", {}, {}, {}, comment11("c", 0), 140) << QByteArray("T") << QByteArray() << QByteArray()
        << QByteArray() << QByteArray("c") << 0 << true << 140 << QByteArray("Contemporary Ch?");
    QTest::newRow("byte 125 set: whole comment, no track")
        << id3v1Block("T", {}, {}, {}, QByteArray(28, 'c') + "de", 136) << QByteArray("T") << QByteArray()
        << QByteArray() << QByteArray() << QByteArray(28, 'c') + "de" << 0 << true << 136
        << QByteArray("Christian Gangs");
}

void TstID3Tags::parseBlock()
{
    QFETCH(QByteArray, block);
    QCOMPARE(block.size(), 128);
    TID3v1Tag tag;
    tag.ParseBlock(bytes(block), block.size());
    QVERIFY(tag.Present);
    QTEST(QByteArray::fromStdString(tag.Title), "title");
    QTEST(QByteArray::fromStdString(tag.Artist), "artist");
    QTEST(QByteArray::fromStdString(tag.Album), "album");
    QTEST(QByteArray::fromStdString(tag.Year), "year");
    QTEST(QByteArray::fromStdString(tag.Comment), "comment");
    QTEST(tag.Track, "track");
    QTEST(tag.Version10, "version10");
    QTEST(tag.Genre, "genre");
    QTEST(QByteArray::fromStdString(tag.GenreName), "genreName");
}

void TstID3Tags::notATag_data()
{
    QTest::addColumn<QByteArray>("block");
    const QByteArray good = id3v1Block("Other Title", "Other Artist");
    QTest::newRow("lower case marker") << "tag" + good.mid(3);
    QTest::newRow("TA and a zero") << QByteArray("TA\0", 3) + good.mid(3);
    QTest::newRow("XAG") << "XAG" + good.mid(3);
    QTest::newRow("127 bytes") << good.left(127);
    QTest::newRow("empty") << QByteArray();
}

void TstID3Tags::notATag()
{
    QFETCH(QByteArray, block);
    TID3v1Tag tag;
    const QByteArray first = id3v1Block("Kept", "Kept Too", {}, {}, comment11("", 3), 17);
    tag.ParseBlock(bytes(first), 128);
    QVERIFY(tag.Present);
    tag.ParseBlock(bytes(block), block.size());
    QVERIFY(!tag.Present);
    // Only Present changes.
    QCOMPARE(tag.Title, std::string("Kept"));
    QCOMPARE(tag.Artist, std::string("Kept Too"));
    QCOMPARE(tag.Track, 3);
    QCOMPARE(tag.GenreName, std::string("Rock"));
}

void TstID3Tags::readFromStream_data()
{
    QTest::addColumn<int>("streamSize");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("tagAt"); // where the block is placed
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("positionAfter");

    QTest::newRow("127 available") << 127 << 0 << 127 << -1 << false << 0;
    QTest::newRow("127 available mid-stream") << 400 << 100 << 127 << 145 << false << 100;
    QTest::newRow("exactly 128") << 128 << 0 << 128 << 0 << true << 128;
    QTest::newRow("last 128 of the range") << 1000 << 10 << 500 << 382 << true << 510;
    QTest::newRow("tag before the range end is missed") << 1000 << 10 << 500 << 381 << false << 510;
}

void TstID3Tags::readFromStream()
{
    QFETCH(int, streamSize);
    QFETCH(int, position);
    QFETCH(int, available);
    QFETCH(int, tagAt);
    QFETCH(bool, present);
    QFETCH(int, positionAfter);

    QByteArray data(streamSize, '\0');
    if (tagAt >= 0)
        data.replace(tagAt, 128, id3v1Block("In Range", "Who"));
    TMemoryByteStream stream(std::span(bytes(data), data.size()));
    stream.seek(position);
    TID3v1Tag tag;
    tag.ReadFromStream(stream, available);
    QCOMPARE(tag.Present, present);
    if (present)
        QCOMPARE(tag.Title, std::string("In Range"));
    QCOMPARE(stream.position(), std::int64_t(positionAfter));
}

void TstID3Tags::readFromShortStream()
{
    const QByteArray data = id3v1Block("Short");
    TMemoryByteStream stream(std::span(bytes(data), 100));
    TID3v1Tag tag;
    try {
        tag.ReadFromStream(stream, 128);
        QFAIL("a short read must raise");
    } catch (const EReadError &e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Stream read error"));
    }
}

void TstID3Tags::genreList()
{
    QCOMPARE(kGenreListText.size(), std::size_t(1631));
    const TGenreList &list = GenreList();
    QCOMPARE(list.Count(), std::size_t(148));
    for (int i = 0; i < 148; ++i) {
        QCOMPARE(QString::fromStdString(list.Entries()[i].Name), kNames[i]);
        QCOMPARE(list.Entries()[i].Number, i);
        QVERIFY(list.Find(i));
        QCOMPARE(QString::fromStdString(*list.Find(i)), kNames[i]);
    }
    QVERIFY(!list.Find(148));
    QVERIFY(!list.Find(255));
    QVERIFY(!list.Find(-1));
}

void TstID3Tags::genreText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("quoted") << QByteArray("\"A\",\"B b\"") << QStringList{"A", "B b"};
    QTest::newRow("blanks around commas") << QByteArray("  \"A\" ,\t \"B\"\n") << QStringList{"A", "B"};
    QTest::newRow("doubled quote") << QByteArray("\"Say \"\"hi\"\"\",x") << QStringList{"Say \"hi\"", "x"};
    QTest::newRow("bare names stop at blanks") << QByteArray("bare words,\"q\"") << QStringList{"bare", "words", "q"};
    QTest::newRow("empty between commas") << QByteArray("\"A\",,\"B\"") << QStringList{"A", "", "B"};
    QTest::newRow("duplicates kept") << QByteArray("\"A\",\"A\"") << QStringList{"A", "A"};
    QTest::newRow("zero byte ends the text") << QByteArray("\"A\",\0\"B\"", 8) << QStringList{"A"};
    QTest::newRow("unclosed quote") << QByteArray("\"A\",\"B") << QStringList{"A", "B"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TstID3Tags::genreText()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    const TGenreList list(std::string_view(text.constData(), text.size()));
    QCOMPARE(list.Count(), std::size_t(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(QString::fromStdString(list.Entries()[i].Name), names[i]);
        QCOMPARE(list.Entries()[i].Number, i);
    }
}

QTEST_GUILESS_MAIN(TstID3Tags)
#include "tst_id3tags.moc"
