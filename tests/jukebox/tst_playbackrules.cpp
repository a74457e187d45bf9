// The rules behind the playback controller and number entry, without a window.

#include "jukebox/PlaybackRules.h"
#include "audio/PlayerState.h"

#include <QTest>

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

void TestPlaybackRules::failures()
{
    // Only the output's failure keeps the track and retries; the rest pass it over.
    for (int code : {0, 1, 2, 3, 4, 254})
        QVERIFY(playerErrorKindFromCode(static_cast<uint8_t>(code)) != PlayerErrorKind::Output);
    QCOMPARE(playerErrorKindFromCode(5), PlayerErrorKind::Output);
    QCOMPARE(playerModeFromCode(0), PlayerMode::Idle);
    QCOMPARE(playerModeFromCode(1), PlayerMode::Stopped);
    QCOMPARE(playerModeFromCode(3), PlayerMode::Playing);
    QCOMPARE(playerModeFromCode(4), PlayerMode::Paused);
    QCOMPARE(playerModeFromCode(2), PlayerMode::Idle);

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
