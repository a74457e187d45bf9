// Keep Session: the journal's reader takes only a whole journal of its own
// (every cut of a real one, random bytes and wrong fields give none), and a
// kept session comes back whole through the controller with the scripted
// player: sources, queue in order with who chose each song, the track and
// a little before where it was, the recent tracks, the measurements, and
// one message for what is gone. Writes come at most once a second.
#include "jukebox/JukeboxController.h"
#include "jukebox/SessionJournal.h"
#include "jukebox/SessionKeeper.h"
#include "ScriptedPlayer.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

SessionState sample()
{
    SessionState s;
    s.singleSource = false;
    s.jukeboxMode = false;
    s.avoidRecent = true;
    s.levelLoudness = true;
    s.fairTurns = true;
    s.sources = {"/music/a", "/music/b 50%"};
    // Names need not be UTF-8: bytes come back as they were.
    s.queue = {{"/music/a/\xe9t\xe9.mp3", {}}, {"/music/b 50%/x.mp3", "10.0.0.7"}};
    s.playing = "/music/a/one.mp3";
    s.positionMs = 83500;
    s.recent = {"/music/a/one.mp3"};
    s.gains = {{"/music/a/one.mp3", -7.25}};
    return s;
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void onlyAWholeJournal_data();
    void onlyAWholeJournal();
    void everyCutAndRandomBytesAreRefused();
    void restoresTheParty();
    void damagedJournalIsSetAside();
    void writesAtMostOnceASecond();
};

void TestSession::roundTrip()
{
    QString why;
    const std::optional<SessionState> back = journal::decode(journal::encode(sample()), &why);
    QVERIFY2(back, qPrintable(why));
    QVERIFY(*back == sample());
    // No PIN, nothing but what a restart needs.
    QVERIFY(!journal::encode(sample()).toLower().contains("pin"));
}

void TestSession::onlyAWholeJournal_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("another version") << QByteArray("\"version\": 1") << QByteArray("\"version\": 2");
    QTest::newRow("another format") << QByteArray("jubilo-session") << QByteArray("jubilo-other");
    QTest::newRow("a flag as text") << QByteArray("\"fairTurns\": true") << QByteArray("\"fairTurns\": \"yes\"");
    QTest::newRow("a negative position") << QByteArray("83500") << QByteArray("-5");
    QTest::newRow("a path that is a number") << QByteArray("\"/music/a\",") << QByteArray("7,");
    QTest::newRow("a gain beyond reason") << QByteArray("-7.25") << QByteArray("1e300");
    QTest::newRow("a raw control character") << QByteArray("/music/b%2050%25") << QByteArray("/music/b\\n");
}

void TestSession::onlyAWholeJournal()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QByteArray bytes = journal::encode(sample());
    QVERIFY2(bytes.contains(from), bytes.constData());
    bytes.replace(from, to);
    QString why;
    QVERIFY(!journal::decode(bytes, &why));
    QVERIFY(!why.isEmpty());
}

void TestSession::everyCutAndRandomBytesAreRefused()
{
    const QByteArray whole = journal::encode(sample());
    QString why;
    // Cut anywhere before its end (trailing blanks aside), it is not whole.
    const qsizetype end = whole.trimmed().size();
    for (qsizetype at = 0; at < end; ++at)
        QVERIFY2(!journal::decode(whole.left(at), &why), qPrintable(QString::number(at)));
    QRandomGenerator random(20270103);
    for (int i = 0; i < 500; ++i) {
        QByteArray noise(int(random.bounded(1, 2048)), '\0');
        for (char &c : noise)
            c = char(random.bounded(256));
        QVERIFY(!journal::decode(noise, &why));
    }
}

void TestSession::restoresTheParty()
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (const char *name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3", "6.mp3"})
        std::ofstream(root + "/" + name) << "x";
    SessionState kept;
    kept.jukeboxMode = false;
    kept.avoidRecent = true;
    kept.levelLoudness = true;
    kept.sources = {root};
    kept.queue = {{root + "/5.mp3", {}}, {root + "/gone.mp3", {}}, {root + "/2.mp3", "10.0.0.7"}, {root + "/6.mp3", {}}};
    kept.playing = root + "/3.mp3";
    kept.positionMs = 60000;
    kept.recent = {root + "/1.mp3", root + "/3.mp3"};
    kept.gains = {{root + "/3.mp3", -4.5}};
    const QString path = dir.filePath("state/jubilo/session.json");
    QString error;
    QVERIFY2(journal::writeAtomically(path, journal::encode(kept), &error), qPrintable(error));

    ScriptedPlayer player;
    JukeboxController controller(player);
    controller.setTickScheduler([](int) {});
    SessionKeeper keeper(controller, path);
    QSignalSpy failures(&keeper, &SessionKeeper::failure);
    QCOMPARE(keeper.restore(), SessionKeeper::Restored::Restored);
    QCOMPARE(controller.catalogue().filecount, 6);
    QStringList queued;
    for (int i = 0; i < controller.queue().count(); ++i)
        queued << QString::fromStdString(controller.queue().at(i)).section('/', -1);
    QCOMPARE(queued, (QStringList{"5.mp3", "2.mp3", "6.mp3"}));
    QCOMPARE(controller.guests().chooserOf(root + "/2.mp3"), "10.0.0.7");
    QCOMPARE(player.started, std::vector<std::string>{root + "/3.mp3"});
    QCOMPARE(player.position(), 60000 - SessionKeeper::kReplayMs);
    QCOMPARE(player.gains.back().gainDb, -4.5);
    QVERIFY(!controller.jukeboxMode() && controller.avoidRecent() && controller.levelLoudness());
    // The one file gone is said once.
    QCOMPARE(failures.count(), 1);
    QVERIFY2(failures.at(0).at(0).value<std::string>().starts_with("1 track"),
             failures.at(0).at(0).value<std::string>().c_str());
    // Restoring wrote nothing: Keep Session is the caller's to turn on.
    QCOMPARE(keeper.writes(), 0);
    // What it holds now is what was kept, less what is gone.
    const SessionState now = keeper.snapshot();
    QCOMPARE(now.queue.size(), 3u);
    QCOMPARE(now.queue[1].chooser, "10.0.0.7");
    QCOMPARE(now.playing, kept.playing);
    QCOMPARE(now.recent, kept.recent);
}

void TestSession::damagedJournalIsSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("session.json");
    QByteArray cut = journal::encode(sample());
    cut.chop(cut.size() / 2);
    QString error;
    QVERIFY(journal::writeAtomically(path, cut, &error));
    ScriptedPlayer player;
    JukeboxController controller(player);
    SessionKeeper keeper(controller, path);
    QSignalSpy failures(&keeper, &SessionKeeper::failure);
    QCOMPARE(keeper.restore(), SessionKeeper::Restored::SetAside);
    QCOMPARE(failures.count(), 1);
    QVERIFY(!QFile::exists(path));
    QVERIFY(QFile::exists(path + ".damaged"));
    QCOMPARE(controller.catalogue().filecount, 0);
    // Nothing there at all: a plain start, nothing said.
    QCOMPARE(keeper.restore(), SessionKeeper::Restored::NoJournal);
    QCOMPARE(failures.count(), 1);
}

void TestSession::writesAtMostOnceASecond()
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (int i = 1; i <= 9; ++i)
        std::ofstream(root + "/" + std::to_string(i) + ".mp3") << "x";
    const QString path = dir.filePath("session.json");
    ScriptedPlayer player;
    JukeboxController controller(player);
    controller.setTickScheduler([](int) {});
    SessionKeeper keeper(controller, path);
    controller.openFolder(root, {});
    // Off, as by default: nothing is written.
    controller.tick();
    QTest::qWait(1200);
    QCOMPARE(keeper.writes(), 0);
    QVERIFY(!QFile::exists(path));

    controller.setKeepSession(true);
    // A burst of changes: the first written at once, the rest a second later.
    for (int round = 0; round < 20; ++round) {
        controller.enqueueNumber(1 + round % 9);
        controller.next();
    }
    QTRY_COMPARE(keeper.writes(), 1);
    QTest::qWait(500);
    QCOMPARE(keeper.writes(), 1);
    // While a track plays its position moves: once a second.
    QTest::qWait(2200);
    QVERIFY2(keeper.writes() >= 2 && keeper.writes() <= 4, qPrintable(QString::number(keeper.writes())));
    QString why;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<SessionState> written = journal::decode(file.readAll(), &why);
    QVERIFY2(written, qPrintable(why));
    QCOMPARE(written->playing, controller.nowplaying()->path);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
