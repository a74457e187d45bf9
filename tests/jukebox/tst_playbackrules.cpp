// The rules behind the playback controller and number entry, without a window.

#include "jukebox/PlaybackRules.h"

#include <QTest>

Q_DECLARE_METATYPE(TTagSource)

class TestPlaybackRules : public QObject {
    Q_OBJECT
private slots:
    void mstotime_data();
    void mstotime();
    void jukeboxPick_data();
    void jukeboxPick();
    void albumOrder();
    void validNumber_data();
    void validNumber();
    void seekSteps();
    void trackText_data();
    void trackText();
    void tagTexts_data();
    void tagTexts();
    void failures();
};

void TestPlaybackRules::mstotime_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "00:00";
    QTest::newRow("just under a minute") << 59999 << "00:59";
    QTest::newRow("a minute") << 60000 << "01:00";
    QTest::newRow("12:34") << 754000 << "12:34";
    QTest::newRow("no upper limit") << 6000000 << "100:00";
}

void TestPlaybackRules::mstotime()
{
    QFETCH(int, ms);
    QFETCH(QString, text);
    QCOMPARE(::mstotime(ms), text);
}

void TestPlaybackRules::jukeboxPick_data()
{
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<int>("filecount");
    QTest::addColumn<uint>("seed");
    QTest::addColumn<int>("pick");
    QTest::newRow("midnight") << QTime(0, 0, 0, 0) << 12 << 0u << 0;
    QTest::newRow("afternoon") << QTime(12, 34, 56, 789) << 12 << 45296789u << 5;
    QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << 400 << 86399999u << 289;
    QTest::newRow("one track") << QTime(7, 5, 3, 1) << 1 << 25503001u << 0;
    QTest::newRow("three tracks") << QTime(18, 0, 0, 500) << 3 << 64800500u << 2;
}

void TestPlaybackRules::jukeboxPick()
{
    QFETCH(QTime, clock);
    QFETCH(int, filecount);
    QFETCH(uint, seed);
    QFETCH(int, pick);
    QCOMPARE(jukeboxSeed(clock), seed);
    QCOMPARE(::jukeboxPick(seed, filecount), pick);
}

void TestPlaybackRules::albumOrder()
{
    int albumpos = 1;
    QList<int> played;
    for (int i = 0; i < 5; ++i)
        played << albumNext(albumpos, 3);
    QCOMPARE(played, (QList<int>{1, 2, 3, 1, 2}));
    // A position outside the catalogue (it shrank) starts again at 1.
    albumpos = 9;
    QCOMPARE(albumNext(albumpos, 3), 1);
    QCOMPARE(albumpos, 2);
}

void TestPlaybackRules::validNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filecount");
    QTest::addColumn<bool>("valid");
    QTest::newRow("012 of 12") << "012" << 12 << true;
    QTest::newRow("013 of 12") << "013" << 12 << false;
    QTest::newRow("000") << "000" << 12 << false;
    QTest::newRow("two digits") << "12" << 12 << false;
    QTest::newRow("four digits") << "0012" << 12 << false;
    QTest::newRow("400 of 400") << "400" << 400 << true;
    QTest::newRow("empty catalogue") << "001" << 0 << false;
}

void TestPlaybackRules::validNumber()
{
    QFETCH(QString, typed);
    QFETCH(int, filecount);
    QFETCH(bool, valid);
    QCOMPARE(::validNumber(typed, filecount), valid);
}

void TestPlaybackRules::seekSteps()
{
    QCOMPARE(::seekSteps(true).backward, 6000);
    QCOMPARE(::seekSteps(true).forward, 3000);
    QCOMPARE(::seekSteps(false).backward, 12000);
    QCOMPARE(::seekSteps(false).forward, 6000);
}

void TestPlaybackRules::trackText_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<bool>("tags");
    QTest::addColumn<QString>("text");
    QTest::newRow("file name") << "/m/Blue Sky - Night Train.mp3" << false << "Blue Sky - Night Train";
    QTest::newRow("first ampersand spelled out") << "/m/Rock & Roll & More.mp3" << false << "Rock and Roll & More";
    QTest::newRow("short extension loses four all the same") << "/m/Song.ab" << false << "Son";
    QTest::newRow("under four characters") << "abc" << false << "";
    QTest::newRow("colon stays") << "/m/Live: Encore.mp3" << false << "Live: Encore";
    QTest::newRow("Latin-1 name") << QString("/m/Caf\u00e9.mp3") << false << QString("Caf\u00e9");
    QTest::newRow("tags keep the ampersand") << "/m/x.mp3" << true << "Rock & Roll - Amber";
}

void TestPlaybackRules::trackText()
{
    QFETCH(QString, stream);
    QFETCH(bool, tags);
    QFETCH(QString, text);
    TMpegFile record;
    record.tagtitle = "Rock & Roll";
    record.tagartist = "Amber";
    std::string bytes = stream.toStdString();
    if (QTest::currentDataTag() == QByteArray("Latin-1 name"))
        bytes = stream.toLatin1().toStdString();
    QCOMPARE(::trackText(bytes, tags, record), text);
}

void TestPlaybackRules::tagTexts_data()
{
    QTest::addColumn<TTagSource>("source");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("artist");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QString>("shownArtist");
    QTest::newRow("ID3v1 Latin-1 bytes") << TTagSource::ID3v1 << QByteArray("Caf\xe9") << QByteArray("Zo\xeb")
                                         << QString("Caf\u00e9") << QString("Zo\u00eb");
    // As before: ID3v1 bytes that happen to be UTF-8 are shown as UTF-8.
    QTest::newRow("ID3v1 UTF-8 bytes") << TTagSource::ID3v1 << QByteArray("Caf\xc3\xa9") << QByteArray("x")
                                       << QString("Caf\u00e9") << QString("x");
    QTest::newRow("ID3v2 UTF-8") << TTagSource::ID3v2 << QByteArray("\xd0\x96\xc3\xa9") << QByteArray("\xe6\x9d\xb1")
                                 << QString("\u0416\u00e9") << QString("\u6771");
    QTest::newRow("APE UTF-8") << TTagSource::APE << QByteArray("\xf0\x9f\x8e\xb5") << QByteArray("Zo\xc3\xab")
                               << QString("\U0001F3B5") << QString("Zo\u00eb");
    QTest::newRow("none") << TTagSource::None << QByteArray() << QByteArray() << QString() << QString();
}

void TestPlaybackRules::tagTexts()
{
    QFETCH(TTagSource, source);
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, artist);
    QFETCH(QString, shownTitle);
    QFETCH(QString, shownArtist);
    TMpegFile record;
    record.tagsource = source;
    record.tagtitle = title.toStdString();
    record.tagartist = artist.toStdString();
    QCOMPARE(::tagTitleText(record), shownTitle);
    QCOMPARE(::tagArtistText(record), shownArtist);
    QCOMPARE(::trackText("/m/x.mp3", true, record), shownTitle + " - " + shownArtist);
}

void TestPlaybackRules::failures()
{
    RetryBackoff backoff;
    QVERIFY(!backoff.waiting());
    QList<int> delays;
    for (int i = 0; i < 6; ++i)
        delays << backoff.nextDelayMs();
    QCOMPARE(delays, (QList<int>{1000, 2000, 4000, 8000, 10000, 10000}));
    backoff.reset();
    QCOMPARE(backoff.nextDelayMs(), 1000);
}

QTEST_GUILESS_MAIN(TestPlaybackRules)
#include "tst_playbackrules.moc"
