// The controller on a scripted player: what plays next, failing tracks and a
// failing output, the transport and what it signals. No display, no sound.

#include "jukebox/JukeboxController.h"

#include "ScriptedPlayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace {

struct Loaded {
    // A catalogue of count tracks named 01.mp3, 02.mp3 ...
    explicit Loaded(int count)
    {
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            const std::string path = dir.path().toStdString() + "/" + (i < 10 ? "0" : "") + std::to_string(i) + ".mp3";
            std::ofstream(path, std::ios::binary) << "x";
            paths.push_back(path);
        }
        controller.addplaylist(paths);
        QObject::connect(&controller, &JukeboxController::failure,
                         [this](const std::string &m) { failures.push_back(m); });
    }
    std::string path(int n) const { return controller.catalogue().record(n)->path; }
    QList<int> startedNumbers() const
    {
        QList<int> numbers;
        for (const std::string &p : player.started)
            numbers << controller.catalogue().findnumber(p);
        return numbers;
    }
    // Plays to the end of the current track, and the next one starts.
    void end()
    {
        player.finish();
        controller.playEnded();
    }

    QTemporaryDir dir;
    ScriptedPlayer player;
    JukeboxController controller{player};
    std::vector<std::string> failures;
};

} // namespace

class TestController : public QObject {
    Q_OBJECT
private slots:
    void nextTrack_data();
    void nextTrack();
    void failingTrackSkippedAndReported();
    void everyTrackFailingWaitsUntilOneWorks();
    void failingTrackReportedOncePerCatalogue();
    void failingOutputKeepsQueueAndRetries();
    void transport();
    void signalsWhatChanged();
    void browseLinesNameTheirRecords_data();
    void browseLinesNameTheirRecords();
};

void TestController::nextTrack_data()
{
    QTest::addColumn<bool>("jukebox");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QList<int>>("queued");
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<QList<int>>("played");
    const QTime afternoon(12, 34, 56, 789); // picks record 6 of 12, 2 of 3
    QTest::newRow("album from the start, wrapping") << false << 4 << QList<int>{} << afternoon
                                                    << QList<int>{1, 2, 3, 4, 1};
    QTest::newRow("queue first, in order, then the album") << false << 4 << QList<int>{3, 1} << afternoon
                                                           << QList<int>{3, 1, 1, 2};
    QTest::newRow("jukebox by the clock") << true << 12 << QList<int>{} << afternoon << QList<int>{6, 6};
    QTest::newRow("queue before jukebox") << true << 12 << QList<int>{2} << afternoon << QList<int>{2, 6};
    QTest::newRow("jukebox, three tracks") << true << 3 << QList<int>{} << QTime(18, 0, 0, 500) << QList<int>{3};
}

void TestController::nextTrack()
{
    QFETCH(bool, jukebox);
    QFETCH(int, tracks);
    QFETCH(QList<int>, queued);
    QFETCH(QTime, clock);
    QFETCH(QList<int>, played);
    Loaded l(tracks);
    l.controller.setJukeboxMode(jukebox);
    l.controller.setClock([clock] { return clock; });
    for (int n : queued)
        l.controller.enqueue(l.path(n));
    l.controller.tick(); // an idle player with tracks: the first starts
    while (l.player.started.size() < static_cast<std::size_t>(played.size()))
        l.end();
    QCOMPARE(l.startedNumbers(), played);
    QCOMPARE(l.controller.queue().count(), 0);
    QCOMPARE(l.controller.nowplaying()->number, played.last());
}

void TestController::failingTrackSkippedAndReported()
{
    Loaded l(3);
    l.controller.setJukeboxMode(false);
    l.player.failing[l.path(2)] = 3; // input stream error
    l.controller.enqueue(l.path(2));
    l.controller.enqueue(l.path(3));
    l.controller.tick();
    // The failing entry leaves the queue, is reported by name, and the
    // player stays idle until the next status tick starts the next entry.
    QCOMPARE(l.failures, std::vector<std::string>{"02.mp3: Input stream error"});
    QCOMPARE(l.controller.queue().count(), 1);
    QCOMPARE(l.player.mode(), PlayerMode::Idle);
    l.controller.tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{3}));
    QCOMPARE(l.controller.queue().count(), 0);
    QVERIFY(!l.controller.waitingForUser());
}

void TestController::everyTrackFailingWaitsUntilOneWorks()
{
    Loaded l(2);
    l.controller.setJukeboxMode(false);
    l.player.failing = {{l.path(1), 3}, {l.path(2), 1}};
    for (int i = 0; i < 10; ++i)
        l.controller.tick();
    // Each track tried and reported once, then automatic play rests.
    QVERIFY(l.controller.waitingForUser());
    QCOMPARE(l.failures.size(), 2u);
    const int tries = l.player.startCalls;
    QCOMPARE(tries, 2);
    l.controller.tick();
    QCOMPARE(l.player.startCalls, tries);
    // The user presses Play: the next track is tried again, and once one
    // works the jukebox plays on.
    l.player.failing.erase(l.path(1));
    l.controller.play();
    l.controller.tick();
    QVERIFY(!l.controller.waitingForUser());
    QCOMPARE(l.player.mode(), PlayerMode::Playing);
    QCOMPARE(l.startedNumbers(), (QList<int>{1}));
}

void TestController::failingTrackReportedOncePerCatalogue()
{
    Loaded l(3);
    l.controller.setJukeboxMode(false);
    l.player.failing = {{l.path(1), 3}, {l.path(3), 3}};
    l.controller.tick();
    for (int i = 0; i < 20; ++i) {
        if (l.player.mode() == PlayerMode::Playing)
            l.end();
        else
            l.controller.tick();
        if (i % 5 == 0)
            l.controller.next(); // the user skips now and then
    }
    // Track 2 played again and again; the two broken ones were named once.
    QVERIFY(l.player.started.size() >= 5);
    QCOMPARE(l.failures, (std::vector<std::string>{"01.mp3: Input stream error", "03.mp3: Input stream error"}));
    // A new load starts with a clean slate.
    l.controller.addplaylist({l.path(1)});
    l.controller.tick();
    QCOMPARE(l.failures.size(), 3u);
}

void TestController::failingOutputKeepsQueueAndRetries()
{
    Loaded l(3);
    l.controller.enqueue(l.path(2));
    l.player.failAll = 5; // output device failure
    l.controller.tick();
    QCOMPARE(l.failures, std::vector<std::string>{"Output device failure"});
    QCOMPARE(l.controller.queue().count(), 1); // the track is not to blame
    QVERIFY(l.controller.outputRetryPending());
    l.controller.tick();
    QCOMPARE(l.player.startCalls, 1); // no retry before the pause is over
    QTRY_VERIFY_WITH_TIMEOUT(!l.controller.outputRetryPending(), 1500);
    l.controller.tick();
    QCOMPARE(l.player.startCalls, 2);
    QVERIFY(l.controller.outputRetryPending()); // the next pause is longer
    QTest::qWait(1100);
    QVERIFY(l.controller.outputRetryPending());
    // The output comes back; the user's Play does not wait for the pause.
    l.player.failAll = 0;
    l.controller.play();
    QCOMPARE(l.startedNumbers(), (QList<int>{2}));
    QCOMPARE(l.controller.queue().count(), 0);
    QVERIFY(!l.controller.outputRetryPending());
}

void TestController::transport()
{
    Loaded l(3);
    l.controller.setJukeboxMode(false);
    QVERIFY(!l.controller.stop()); // nothing playing
    l.controller.play();           // idle: starts the next track
    QCOMPARE(l.player.mode(), PlayerMode::Playing);
    l.controller.togglePause();
    QCOMPARE(l.player.mode(), PlayerMode::Paused);
    QVERIFY(!l.controller.stop()); // a paused track is not stopped
    l.controller.togglePause();
    QCOMPARE(l.player.mode(), PlayerMode::Playing);
    l.controller.seek(5000);
    QCOMPARE(l.player.position(), 5000);
    QVERIFY(l.controller.stop());
    l.controller.seek(9000); // not while stopped
    QCOMPARE(l.player.position(), 5000);
    l.controller.play(); // stopped: the same track again
    QCOMPARE(l.player.mode(), PlayerMode::Playing);
    l.controller.next();
    QCOMPARE(l.startedNumbers(), (QList<int>{1, 2}));
    l.controller.pause();
    l.controller.pause(); // pausing a paused track leaves it paused
    QCOMPARE(l.player.mode(), PlayerMode::Paused);
    l.controller.stopTrack(); // a remote Stop stops a paused track too
    QCOMPARE(l.player.mode(), PlayerMode::Stopped);
}

void TestController::signalsWhatChanged()
{
    Loaded l(3);
    QSignalSpy queue(&l.controller, &JukeboxController::queueChanged);
    QSignalSpy started(&l.controller, &JukeboxController::trackStarted);
    QSignalSpy modes(&l.controller, &JukeboxController::modeChanged);
    QSignalSpy seeked(&l.controller, &JukeboxController::seeked);
    QSignalSpy catalogue(&l.controller, &JukeboxController::catalogueChanged);
    l.controller.enqueue(l.path(3));
    QCOMPARE(queue.count(), 1);
    l.controller.tick();
    QCOMPARE(queue.count(), 2); // taken from the queue
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).value<TMpegFileRef>()->number, 3);
    QCOMPARE(modes.count(), 1);
    QCOMPARE(modes.at(0).at(0).value<PlayerMode>(), PlayerMode::Playing);
    l.controller.tick(); // nothing changed: nothing said
    QCOMPARE(modes.count(), 1);
    l.controller.seek(1000);
    QCOMPARE(seeked.count(), 1);
    l.controller.addplaylist({l.path(1)});
    QCOMPARE(catalogue.count(), 1);
    QCOMPARE(l.controller.catalogue().filecount, 1);
}

void TestController::browseLinesNameTheirRecords_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("playlistLast");
    QTest::addColumn<QStringList>("lines");    // as the browse list shows them
    QTest::addColumn<QStringList>("expected"); // the records they name
    const QStringList names{"x.mp3", "gone.mp3", "z.mp3", "1.mp3"};
    QTest::newRow("single source") << true << false << names << QStringList{"b/x.mp3", "", "b/z.mp3", ""};
    // The list shows the second folder only, whose records follow the first's.
    QTest::newRow("multiple sources") << false << false << names << QStringList{"b/x.mp3", "", "b/z.mp3", ""};
    QTest::newRow("a playlist after them") << false << true << QStringList{"a/1.mp3", "b/gone.mp3", "b/z.mp3"}
                                           << QStringList{"a/1.mp3", "", "b/z.mp3"};
}

void TestController::browseLinesNameTheirRecords()
{
    QFETCH(bool, single);
    QFETCH(bool, playlistLast);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (const char *name : {"a/1.mp3", "a/2.mp3", "b/x.mp3", "b/z.mp3"}) {
        std::filesystem::create_directories(root + "/" + std::string(name).substr(0, 1));
        std::ofstream(root + "/" + name, std::ios::binary) << "x";
    }
    ScriptedPlayer player;
    JukeboxController controller(player);
    controller.setSingleSource(single);
    controller.addfiles({"1.mp3", "2.mp3"}, root + "/a", {});
    controller.addfiles({"x.mp3", "gone.mp3", "z.mp3"}, root + "/b", {}); // one that cannot be read
    if (playlistLast)
        controller.addplaylist({root + "/a/1.mp3", root + "/b/gone.mp3", root + "/b/z.mp3"});
    QStringList named;
    for (const QString &line : lines) {
        const std::string entry = (playlistLast ? root + "/" : std::string()) + line.toStdString();
        const TMpegFileRef record = controller.browseRecord(entry);
        named << (record ? QString::fromStdString(record->path.substr(root.size() + 1)) : QString());
    }
    QCOMPARE(named, expected);
}

QTEST_GUILESS_MAIN(TestController)
#include "tst_controller.moc"
