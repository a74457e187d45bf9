// The controller on a scripted player: what plays next, failing tracks and a
// failing output, the transport, the sources it opens and what it signals.
// No display, no sound, and the retry pauses on a clock of the test's own.

#include "jukebox/JukeboxController.h"
#include "jukebox/NumberEntry.h"
#include "jukebox/PlaylistFile.h"
#include "jukebox/SourceFolder.h"

#include "platform/SimulatedMixerDevice.h"
#include "ScriptedPlayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QSet>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Loaded {
    // A catalogue of count tracks named 01.mp3, 02.mp3 ...
    explicit Loaded(int count)
    {
        for (int i = 1; i <= count; ++i) {
            const std::string path = dir.path().toStdString() + "/" + (i < 10 ? "0" : "") + std::to_string(i) + ".mp3";
            std::ofstream(path, std::ios::binary) << "x";
        }
        controller.setMonotonicClock([this] { return now; });
        controller.openFolder(dir.path().toStdString(), {});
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
    void end() { player.finish(); }

    qint64 now = 0;
    QTemporaryDir dir;
    ScriptedPlayer player;
    JukeboxController controller{player};
    std::vector<std::string> failures;
};

// A catalogue from list.pls in a folder that holds a.mp3, b.mp3 and c.mp3.
struct Listed {
    explicit Listed(const std::string &pls)
    {
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
            std::ofstream(root + "/" + name, std::ios::binary) << "x";
        std::ofstream(root + "/list.pls") << pls;
        QObject::connect(&controller, &JukeboxController::failure,
                         [this](const std::string &m) { failures << QString::fromStdString(m); });
        entry.setClock([] { return 0; });
        result = controller.openPlaylist(root + "/list.pls");
    }
    // Each record as its number and file name, "-" for one without a path.
    QStringList records() const
    {
        QStringList shown;
        for (int n = 1; n <= controller.catalogue().filecount; ++n) {
            const TMpegFile &r = *controller.catalogue().record(n);
            shown << QString::number(r.number) + " "
                         + (r.path.empty() ? QString("-") : QString::fromStdString(r.path.substr(root.size() + 1)));
        }
        return shown;
    }
    QList<int> startedNumbers() const
    {
        QList<int> numbers;
        for (const std::string &p : player.started)
            numbers << controller.catalogue().findnumber(p);
        return numbers;
    }
    void type(const char *digits)
    {
        for (const char *c = digits; *c; ++c)
            entry.keyTyped(QChar(*c));
    }

    QTemporaryDir dir;
    const std::string root = std::filesystem::canonical(dir.path().toStdString()).string();
    ScriptedPlayer player;
    JukeboxController controller{player};
    NumberEntry entry{controller};
    QStringList failures;
    SourceResult result;
};

// Tags and measurements for even loudness, made up by the test: gains by
// path for the tags, loudness by path for the meter, which waits while the
// gate is shut. It remembers what it was asked, in order.
struct FakeLoudness {
    std::map<std::string, double> tagged;
    std::map<std::string, double> lufs;

    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    std::vector<std::string> measured;

    void setOpen(bool o)
    {
        {
            std::lock_guard lk(mu);
            open = o;
        }
        cv.notify_all();
    }
    std::vector<std::string> asked()
    {
        std::lock_guard lk(mu);
        return measured;
    }
    std::unique_ptr<LoudnessLevels> levels()
    {
        return std::make_unique<LoudnessLevels>(
            [this](const std::string &path) -> std::optional<StoredGain> {
                const auto it = tagged.find(path);
                return it == tagged.end() ? std::nullopt : std::optional<StoredGain>({it->second, GainSource::Tag});
            },
            [this](const std::string &path, const std::atomic<bool> &cancel) -> std::optional<double> {
                std::unique_lock lk(mu);
                measured.push_back(path);
                cv.wait(lk, [&] { return open || cancel.load(); });
                const auto it = lufs.find(path);
                return it == lufs.end() ? std::nullopt : std::optional<double>(it->second);
            });
    }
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
    void failingOutputKeepsQueueAndRetries_data();
    void failingOutputKeepsQueueAndRetries();
    void transport();
    void signalsWhatChanged();
    void oneEndOneNextTrack();
    void queueRefusesWhatItHolds_data();
    void queueRefusesWhatItHolds();
    void eachDoorKeepsItsDuplicateRule_data();
    void eachDoorKeepsItsDuplicateRule();
    void openSource_data();
    void openSource();
    void openSeveral_data();
    void openSeveral();
    void playlistEntriesKeepTheirNumbers_data();
    void playlistEntriesKeepTheirNumbers();
    void emptyEntriesArePassedOver_data();
    void emptyEntriesArePassedOver();
    void emptyEntryChosenQueuesNothing();
    void unreadablePlaylistKeepsTheCatalogue();
    void playlistPastTheLimitsSaysAtLeast();
    void failingStartTrackReportedOnceByName();
    void browseLinesNameTheirRecords();
    void commandSurface_data();
    void commandSurface();
    void guestAllowance();
    void fairTurns();
    void voteToSkip();
    void avoidRecentTracks_data();
    void avoidRecentTracks();
    void startFolderPlaysFirstThenLoads_data();
    void startFolderPlaysFirstThenLoads();
    void levelLoudnessOffSetsNoGain();
    void levelLoudnessMeasuresTheNextTrack();
    void levelLoudnessUnmeasuredTrackTakesItsGainWhenReady();
    void levelLoudnessSwitchedWhilePlaying();
    void levelLoudnessJukeboxPicksAhead();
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
    l.player.failing[l.path(2)] = PlayerErrorKind::Input;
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
    l.player.failing = {{l.path(1), PlayerErrorKind::Input}, {l.path(2), PlayerErrorKind::Decoder}};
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
    l.player.failing = {{l.path(1), PlayerErrorKind::Input}, {l.path(3), PlayerErrorKind::Input}};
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
    l.controller.openFolder(l.dir.path().toStdString(), {});
    l.controller.tick();
    QVERIFY(l.failures.size() >= 3u);
}

void TestController::failingOutputKeepsQueueAndRetries_data()
{
    QTest::addColumn<bool>("toldLater");
    QTest::newRow("start fails") << false;
    QTest::newRow("failure told after the start") << true;
}

void TestController::failingOutputKeepsQueueAndRetries()
{
    QFETCH(bool, toldLater);
    Loaded l(3);
    l.player.outputFailsLater = toldLater;
    // What a player tells later has come by the time the next event is handled.
    const auto tick = [&] {
        l.controller.tick();
        QCoreApplication::sendPostedEvents();
    };
    l.controller.enqueue(l.path(2));
    l.player.outputFails = true;
    tick();
    QCOMPARE(l.failures, std::vector<std::string>{"Output device failure"});
    QCOMPARE(l.controller.queue().count(), 1); // the track is not to blame
    QVERIFY(l.controller.outputRetryPending());
    l.now = 999;
    tick();
    QCOMPARE(l.player.startCalls, 1); // no retry before the pause is over
    l.now = 1000;
    tick();
    QCOMPARE(l.player.startCalls, 2);
    l.now = 2999; // the next pause is longer: two seconds
    tick();
    QCOMPARE(l.player.startCalls, 2);
    l.now = 3000;
    tick();
    QCOMPARE(l.player.startCalls, 3);
    QCOMPARE(l.failures.size(), 1u); // retries that fail alike say nothing more
    // The output comes back by itself: the track plays and the pauses start
    // again from one second when the output fails next.
    l.player.outputFails = false;
    l.now = 7000;
    tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{2}));
    QCOMPARE(l.controller.queue().count(), 0);
    l.player.outputFails = true;
    l.end();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(l.player.startCalls, 5);
    QCOMPARE(l.failures.size(), 2u); // a new outage is said again
    l.now += 1000;
    tick();
    QCOMPARE(l.player.startCalls, 6);
    QCOMPARE(l.failures.size(), 2u);
    // The user's Play does not wait for the pause.
    l.player.outputFails = false;
    QVERIFY(l.controller.outputRetryPending());
    l.controller.play();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(l.player.mode(), PlayerMode::Playing);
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
    const std::string list = l.dir.path().toStdString() + "/one.m3u";
    std::ofstream(list) << "01.mp3\n";
    l.controller.openSource(list);
    QCOMPARE(catalogue.count(), 1);
    QCOMPARE(l.controller.catalogue().filecount, 1);
}

void TestController::oneEndOneNextTrack()
{
    Loaded l(4);
    l.controller.setJukeboxMode(false);
    // An end with no track started is nobody's.
    emit l.player.ended();
    QVERIFY(l.player.started.empty());
    l.controller.tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{1}));
    // The track has run out but its end is not told yet: the status tick
    // must not start another on its own.
    l.player.runOut();
    for (int i = 0; i < 3; ++i)
        l.controller.tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{1}));
    emit l.player.ended();
    QCOMPARE(l.startedNumbers(), (QList<int>{1, 2}));
    l.controller.tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{1, 2}));
}

void TestController::queueRefusesWhatItHolds_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("result");
    QTest::newRow("the same path") << "/m/Tone.mp3" << "/m/Tone.mp3" << int(EnqueueResult::AlreadyQueued);
    QTest::newRow("equal but for case") << "/m/Tone.mp3" << "/M/tONE.MP3" << int(EnqueueResult::AlreadyQueued);
    QTest::newRow("another path") << "/m/Tone.mp3" << "/m/Tone 2.mp3" << int(EnqueueResult::Added);
    QTest::newRow("no path") << "/m/Tone.mp3" << "" << int(EnqueueResult::NoSuchTrack);
}

void TestController::queueRefusesWhatItHolds()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, result);
    Loaded l(3);
    QCOMPARE(l.controller.enqueue(first.toStdString()), EnqueueResult::Added);
    QCOMPARE(int(l.controller.enqueue(second.toStdString())), result);
    QCOMPARE(l.controller.queue().count(), result == int(EnqueueResult::Added) ? 2 : 1);
    // By number: only what the catalogue holds.
    QCOMPARE(l.controller.enqueueNumber(0), EnqueueResult::NoSuchTrack);
    QCOMPARE(l.controller.enqueueNumber(4), EnqueueResult::NoSuchTrack);
    QCOMPARE(l.controller.enqueueNumber(3), EnqueueResult::Added);
    QCOMPARE(l.controller.enqueueNumber(3), EnqueueResult::AlreadyQueued);
}

void TestController::eachDoorKeepsItsDuplicateRule_data()
{
    // "typed": the number typed on the keypad; "card": a card or a browse
    // line, which ask by path; "remote": the phone remote and the hand-off
    // of a second start, which ask by number.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("queued");
    QTest::addColumn<QStringList>("notices");
    const QString added = "Added : 002";
    QTest::newRow("typed twice: queued twice") << "typed" << "typed" << 2 << QStringList{added, added};
    QTest::newRow("typed while a card's pick waits") << "card" << "typed" << 2 << QStringList{added};
    QTest::newRow("a card twice: once") << "card" << "card" << 1 << QStringList{};
    QTest::newRow("a card after a typed number: refused") << "typed" << "card" << 1 << QStringList{added};
    QTest::newRow("the remote twice: once") << "remote" << "remote" << 1 << QStringList{};
    QTest::newRow("the remote after a typed number: refused") << "typed" << "remote" << 1 << QStringList{added};
}

void TestController::eachDoorKeepsItsDuplicateRule()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, queued);
    QFETCH(QStringList, notices);
    Loaded l(3);
    NumberEntry entry(l.controller);
    entry.setClock([] { return 0; });
    QSignalSpy said(&entry, &NumberEntry::notice);
    std::vector<EnqueueResult> answers;
    const auto add = [&](const QString &door) {
        if (door == "typed") {
            for (QChar c : QString("002"))
                entry.keyTyped(c);
            QCOMPARE(entry.text(), QString());
        } else if (door == "card") {
            answers.push_back(l.controller.enqueue(l.path(2)));
        } else {
            answers.push_back(l.controller.enqueueNumber(2));
        }
    };
    add(first);
    add(second);
    QCOMPARE(l.controller.queue().count(), queued);
    for (int i = 0; i < queued; ++i)
        QCOMPARE(l.controller.queue().at(i), l.path(2));
    QStringList texts;
    for (const QList<QVariant> &args : said)
        texts << args.at(0).toString();
    QCOMPARE(texts, notices);
    // A door that asks the queue's rule hears it refused.
    if (second != "typed")
        QCOMPARE(answers.back(), queued == 1 ? EnqueueResult::AlreadyQueued : EnqueueResult::Added);
}

void TestController::openSource_data()
{
    QTest::addColumn<QString>("source"); // relative to the test folder
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("records"); // relative to the test folder
    QTest::addColumn<QString>("playing");
    using Kind = SourceResult::Kind;
    const QStringList album{"a/1.mp3", "a/2.mp3"};
    QTest::newRow("folder") << "a" << int(Kind::Folder) << album << "";
    QTest::newRow("folder, trailing separator") << "a/" << int(Kind::Folder) << album << "";
    QTest::newRow("track: its folder, and it plays") << "a/2.mp3" << int(Kind::Track) << album << "a/2.mp3";
    QTest::newRow("track through a detour") << "b/../a/2.mp3" << int(Kind::Track) << album << "a/2.mp3";
    QTest::newRow("m3u, entries against its folder")
        << "b/list.m3u" << int(Kind::Playlist) << QStringList{"b/x.mp3", "b/../a/1.mp3"} << "";
    QTest::newRow("pls") << "b/list.pls" << int(Kind::Playlist) << QStringList{"b/x.mp3"} << "";
    QTest::newRow("missing") << "a/3.mp3" << int(Kind::None) << QStringList{} << "";
    QTest::newRow("fifo") << "b/fifo.mp3" << int(Kind::None) << QStringList{} << "";
    QTest::newRow("not a track") << "b/notes.txt" << int(Kind::None) << QStringList{} << "";
}

void TestController::openSource()
{
    QFETCH(QString, source);
    QFETCH(int, kind);
    QFETCH(QStringList, records);
    QFETCH(QString, playing);
    QTemporaryDir dir;
    const std::string root = std::filesystem::canonical(dir.path().toStdString()).string();
    std::filesystem::create_directories(root + "/a");
    std::filesystem::create_directories(root + "/b");
    for (const char *name : {"a/1.mp3", "a/2.mp3", "b/x.mp3", "b/notes.txt"})
        std::ofstream(root + "/" + name, std::ios::binary) << "x";
    std::ofstream(root + "/b/list.m3u") << "x.mp3\n../a/1.mp3\n";
    std::ofstream(root + "/b/list.pls") << "[playlist]\nFile1=x.mp3\nNumberOfEntries=1\n";
    QVERIFY(mkfifo((root + "/b/fifo.mp3").c_str(), 0600) == 0);

    ScriptedPlayer player;
    JukeboxController controller(player);
    // Nothing depends on the working folder, and nothing changes it.
    const std::string before = currentDirectory();
    const SourceResult result = controller.openSource(root + "/" + source.toStdString());
    QCOMPARE(currentDirectory(), before);
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.loaded, int(records.size()));
    QStringList loaded;
    for (int n = 1; n <= controller.catalogue().filecount; ++n) {
        const std::string &path = controller.catalogue().record(n)->path;
        QVERIFY2(path.starts_with(root + "/"), path.c_str());
        loaded << QString::fromStdString(path.substr(root.size() + 1));
    }
    QCOMPARE(loaded, records);
    if (playing.isEmpty()) {
        QVERIFY(player.started.empty());
    } else {
        QCOMPARE(player.started, std::vector<std::string>{root + "/" + playing.toStdString()});
        QCOMPARE(controller.nowplaying()->path, player.started.front());
    }
}

void TestController::openSeveral_data()
{
    QTest::addColumn<QStringList>("sources"); // relative to the test folder
    QTest::addColumn<QString>("playing");
    QTest::addColumn<QStringList>("queued");
    QTest::newRow("tracks of one folder: the first plays, the rest wait in order")
        << QStringList{"a/2.mp3", "a/3.mp3", "a/1.mp3"} << "a/2.mp3" << QStringList{"a/3.mp3", "a/1.mp3"};
    QTest::newRow("one track") << QStringList{"a/3.mp3"} << "a/3.mp3" << QStringList{};
    QTest::newRow("a folder, then its tracks") << QStringList{"a", "a/3.mp3", "a/1.mp3"} << ""
                                               << QStringList{"a/3.mp3", "a/1.mp3"};
    QTest::newRow("a playlist, then its entries")
        << QStringList{"b/list.m3u", "b/../a/1.mp3", "b/x.mp3", "a/2.mp3"} << ""
        << QStringList{"b/../a/1.mp3", "b/x.mp3"};
    QTest::newRow("through a detour") << QStringList{"a/1.mp3", "b/../a/2.mp3"} << "a/1.mp3"
                                      << QStringList{"a/2.mp3"};
    QTest::newRow("what the load did not take is passed over")
        << QStringList{"a/1.mp3", "b/x.mp3", "a", "b/list.m3u", "a/9.mp3", "b/fifo.mp3", "a/notes.txt", "a/2.mp3"}
        << "a/1.mp3" << QStringList{"a/2.mp3"};
    QTest::newRow("a track named twice waits once") << QStringList{"a/1.mp3", "a/2.mp3", "a/2.mp3"} << "a/1.mp3"
                                                    << QStringList{"a/2.mp3"};
    QTest::newRow("the first opens nothing: nothing waits") << QStringList{"a/9.mp3", "a/1.mp3"} << ""
                                                            << QStringList{};
}

void TestController::openSeveral()
{
    QFETCH(QStringList, sources);
    QFETCH(QString, playing);
    QFETCH(QStringList, queued);
    QTemporaryDir dir;
    const std::string root = std::filesystem::canonical(dir.path().toStdString()).string();
    std::filesystem::create_directories(root + "/a");
    std::filesystem::create_directories(root + "/b");
    for (const char *name : {"a/1.mp3", "a/2.mp3", "a/3.mp3", "a/notes.txt", "b/x.mp3"})
        std::ofstream(root + "/" + name, std::ios::binary) << "x";
    std::ofstream(root + "/b/list.m3u") << "x.mp3\n../a/1.mp3\n";
    QVERIFY(mkfifo((root + "/b/fifo.mp3").c_str(), 0600) == 0);

    ScriptedPlayer player;
    JukeboxController controller(player);
    std::vector<std::string> paths;
    for (const QString &source : sources)
        paths.push_back(root + "/" + source.toStdString());
    controller.openSources(paths);
    QStringList started;
    for (const std::string &path : player.started)
        started << QString::fromStdString(path.substr(root.size() + 1));
    QCOMPARE(started, playing.isEmpty() ? QStringList{} : QStringList{playing});
    QStringList waiting;
    for (int i = 0; i < controller.queue().count(); ++i) {
        const std::string &path = controller.queue().at(i);
        QVERIFY2(controller.catalogue().findnumber(path) > 0, path.c_str());
        waiting << QString::fromStdString(path.substr(root.size() + 1));
    }
    QCOMPARE(waiting, queued);
}

void TestController::playlistEntriesKeepTheirNumbers_data()
{
    QTest::addColumn<QString>("pls");
    QTest::addColumn<QStringList>("records");
    QTest::newRow("a missing entry") << "[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nFile3=c.mp3\n"
                                     << QStringList{"1 a.mp3", "2 -", "3 c.mp3"};
    QTest::newRow("an empty entry") << "[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nFile2=\nFile3=c.mp3\n"
                                    << QStringList{"1 a.mp3", "2 -", "3 c.mp3"};
    QTest::newRow("File01 is not File1") << "[playlist]\nNumberOfEntries=2\nFile01=a.mp3\nFile2=b.mp3\n"
                                         << QStringList{"1 -", "2 b.mp3"};
    QTest::newRow("the last entry missing") << "[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nFile2=b.mp3\n"
                                            << QStringList{"1 a.mp3", "2 b.mp3", "3 -"};
    QTest::newRow("no entry at all") << "[playlist]\nNumberOfEntries=2\n" << QStringList{"1 -", "2 -"};
}

void TestController::playlistEntriesKeepTheirNumbers()
{
    QFETCH(QString, pls);
    QFETCH(QStringList, records);
    Listed l(pls.toStdString());
    QCOMPARE(l.records(), records);
    QCOMPARE(l.result.loaded, int(records.size()));
    QCOMPARE(l.result.left.unreadable, 0);
    QCOMPARE(l.failures, QStringList{}); // an empty entry is no failure
    QCOMPARE(int(l.controller.browseLines().size()), int(records.size()));
    const TCatalogue &c = l.controller.catalogue();
    for (int n = 1; n <= c.filecount; ++n) {
        const TMpegFile &r = *c.record(n);
        if (r.path.empty()) {
            QVERIFY(r.namehead.empty() && r.nametail.empty() && r.tagartist.empty() && r.tagtitle.empty());
            QCOMPARE(l.controller.browseLines().at(std::size_t(n - 1)), std::string());
        } else {
            QCOMPARE(c.findnumber(r.path), n);
        }
    }
}

void TestController::emptyEntriesArePassedOver_data()
{
    QTest::addColumn<QString>("pls");
    QTest::addColumn<bool>("jukebox");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("played");
    QTest::addColumn<bool>("waiting");
    // Records a, -, b, -, c.
    const QString gaps = "[playlist]\nNumberOfEntries=5\nFile1=a.mp3\nFile3=b.mp3\nFile5=c.mp3\n";
    const QString none = "[playlist]\nNumberOfEntries=3\n";
    QTest::newRow("Album play, at the end and by Next Track")
        << gaps << false << QStringList{} << "tick end next end" << QList<int>{1, 3, 5, 1} << false;
    // At noon the pick falls on record 2; the tracks are 1, 3 and 5.
    QTest::newRow("JukeBox play never picks them")
        << gaps << true << QStringList{} << "tick next end" << QList<int>{3, 3, 3} << false;
    QTest::newRow("the tracks among them fail: automatic play waits")
        << gaps << false << QStringList{"a.mp3", "b.mp3", "c.mp3"} << "tick tick tick tick tick tick tick"
        << QList<int>{} << true;
    QTest::newRow("nothing but them, Album play") << none << false << QStringList{} << "tick next tick"
                                                  << QList<int>{} << false;
    QTest::newRow("nothing but them, JukeBox play") << none << true << QStringList{} << "tick next tick"
                                                    << QList<int>{} << false;
}

void TestController::emptyEntriesArePassedOver()
{
    QFETCH(QString, pls);
    QFETCH(bool, jukebox);
    QFETCH(QStringList, failing);
    QFETCH(QString, steps);
    QFETCH(QList<int>, played);
    QFETCH(bool, waiting);
    Listed l(pls.toStdString());
    QVERIFY(l.failures.isEmpty());
    l.controller.setJukeboxMode(jukebox);
    l.controller.setClock([] { return QTime(12, 0); });
    QStringList reported;
    for (const QString &name : failing) {
        l.player.failing[l.root + "/" + name.toStdString()] = PlayerErrorKind::Input;
        reported << name + ": Input stream error";
    }
    for (const QString &step : steps.split(' ')) {
        if (step == "tick")
            l.controller.tick();
        else if (step == "next")
            l.controller.next();
        else
            l.player.finish();
    }
    QCOMPARE(l.startedNumbers(), played);
    // Each track tried once; an empty entry is never handed to the player.
    QCOMPARE(l.player.startCalls, int(played.size() + failing.size()));
    QCOMPARE(l.failures, reported);
    QCOMPARE(l.controller.waitingForUser(), waiting);
    QCOMPARE(l.player.mode(), played.isEmpty() ? PlayerMode::Idle : PlayerMode::Playing);
}

void TestController::emptyEntryChosenQueuesNothing()
{
    Listed l("[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nFile3=b.mp3\n");
    QSignalSpy said(&l.entry, &NumberEntry::notice);
    // Its number is valid, so the digits go, but there is nothing to queue.
    l.type("002");
    QCOMPARE(l.entry.text(), QString());
    QCOMPARE(said.count(), 0);
    // Nor from a card, a browse line or the remote.
    const TMpegFileRef record = l.controller.browseRecord(1);
    QVERIFY(record);
    QCOMPARE(l.controller.enqueue(record->path), EnqueueResult::NoSuchTrack);
    QCOMPARE(l.controller.enqueueNumber(2), EnqueueResult::NoSuchTrack);
    QCOMPARE(l.controller.queue().count(), 0);
    // The entry after it answers to its own number.
    l.type("003");
    QCOMPARE(l.controller.queue().count(), 1);
    QCOMPARE(l.controller.queue().at(0), l.root + "/b.mp3");
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.at(0).at(0).toString(), QString("Added : 003"));
}

void TestController::unreadablePlaylistKeepsTheCatalogue()
{
    Loaded l(3);
    l.controller.tick();
    QVERIFY_THROWS_EXCEPTION(std::exception, l.controller.openPlaylist(l.dir.path().toStdString() + "/gone.m3u"));
    QCOMPARE(l.controller.catalogue().filecount, 3);
    QCOMPARE(l.player.mode(), PlayerMode::Playing);
}

void TestController::playlistPastTheLimitsSaysAtLeast()
{
    Loaded l(1);
    const std::string list = l.dir.path().toStdString() + "/long.m3u";
    {
        std::ofstream out(list);
        for (std::size_t i = 0; i <= kMaxPlaylistEntries; ++i)
            out << "01.mp3\n";
    }
    l.controller.openSource(list);
    QCOMPARE(l.controller.catalogue().filecount, kCatalogueCapacity);
    QCOMPARE(l.failures, std::vector<std::string>{"At least 9600 entries were left out: the catalogue holds at most "
                                                  "400 tracks"});
}

void TestController::failingStartTrackReportedOnceByName()
{
    Loaded l(1);
    l.player.failing[l.path(1)] = PlayerErrorKind::Input;
    l.controller.openSource(l.path(1));
    for (int i = 0; i < 5; ++i)
        l.controller.tick();
    QCOMPARE(l.failures, std::vector<std::string>{"01.mp3: Input stream error"});
    QVERIFY(l.controller.waitingForUser());
}

void TestController::browseLinesNameTheirRecords()
{
    QTemporaryDir dir;
    const std::string root = std::filesystem::canonical(dir.path().toStdString()).string();
    for (const char *name : {"a/1.mp3", "a/2.mp3", "b/x.mp3", "b/z.mp3"}) {
        std::filesystem::create_directories(root + "/" + std::string(name).substr(0, 1));
        std::ofstream(root + "/" + name, std::ios::binary) << "x";
    }
    ScriptedPlayer player;
    JukeboxController controller(player);
    QSignalSpy changed(&controller, &JukeboxController::browseListChanged);
    const auto named = [&] {
        QStringList paths;
        for (int line = 0; line < int(controller.browseLines().size()); ++line) {
            const TMpegFileRef record = controller.browseRecord(line);
            paths << (record ? QString::fromStdString(record->path.substr(root.size() + 1)) : QString("-"));
        }
        return paths;
    };
    // The list shows the second folder only, whose records follow the first's.
    controller.setSingleSource(false);
    controller.openSource(root + "/a");
    controller.openSource(root + "/b");
    QCOMPARE(controller.catalogue().filecount, 4);
    QCOMPARE(controller.browseLines(), (std::vector<std::string>{"x.mp3", "z.mp3"}));
    QCOMPARE(named(), (QStringList{"b/x.mp3", "b/z.mp3"}));
    // A playlist's lines as written, one that names nothing readable among them.
    std::ofstream(root + "/list.m3u") << "a/1.mp3\nb/gone.mp3\n" << root << "/b/z.mp3\n";
    controller.openSource(root + "/list.m3u");
    QCOMPARE(controller.browseLines(), (std::vector<std::string>{"a/1.mp3", "b/gone.mp3", root + "/b/z.mp3"}));
    QCOMPARE(named(), (QStringList{"a/1.mp3", "-", "b/z.mp3"}));
    QVERIFY(!controller.browseRecord(3) && !controller.browseRecord(-1));
    QCOMPARE(changed.count(), 3);
}

namespace {

// Every command, as the fixture of commandSurface() sends it: its name, the
// command, whether the guest lock keeps it for the host, and what it comes
// to unlocked there (Album play, 01 playing, 03 and 04 queued).
struct SurfaceRow {
    const char *name;
    std::function<Command(Loaded &, const std::string &root)> make;
    bool hostOnly;
    Answer::Kind unlocked;
    // Answered only: the door that sent it carries it out.
    bool answerOnly = false;
};

const std::vector<SurfaceRow> &surfaceRows()
{
    using K = Answer::Kind;
    static const std::vector<SurfaceRow> rows = {
        {"Play", [](Loaded &l, auto &) { l.player.current = PlayerMode::Stopped; return cmd::Play{}; }, false, K::Done},
        {"Restart", [](Loaded &, auto &) { return cmd::Restart{}; }, true, K::Done},
        {"Stop", [](Loaded &, auto &) { return cmd::Stop{}; }, true, K::Done},
        {"StopTrack", [](Loaded &, auto &) { return cmd::StopTrack{}; }, true, K::Done},
        {"TogglePause", [](Loaded &, auto &) { return cmd::TogglePause{}; }, true, K::Done},
        {"Pause", [](Loaded &, auto &) { return cmd::Pause{}; }, true, K::Done},
        {"PlayPause while playing", [](Loaded &, auto &) { return cmd::PlayPause{}; }, true, K::Done},
        {"PlayPause while paused",
         [](Loaded &l, auto &) {
             l.player.current = PlayerMode::Paused;
             return cmd::PlayPause{};
         },
         false, K::Done},
        {"Next", [](Loaded &, auto &) { return cmd::Next{}; }, true, K::Done},
        {"Seek", [](Loaded &, auto &) { return cmd::Seek{4000}; }, true, K::Done},
        {"SetVolume", [](Loaded &, auto &) { return cmd::SetVolume{40}; }, true, K::Done},
        {"Enqueue", [](Loaded &l, auto &) { return cmd::Enqueue{l.path(2)}; }, false, K::Done},
        {"Enqueue queued", [](Loaded &l, auto &) { return cmd::Enqueue{l.path(3)}; }, false, K::NotNow},
        {"EnqueueNumber", [](Loaded &, auto &) { return cmd::EnqueueNumber{2, {"s", "p"}}; }, false, K::Done},
        {"EnqueueNumber none", [](Loaded &, auto &) { return cmd::EnqueueNumber{9, {"s", "p"}}; }, false, K::NotNow},
        {"EnqueueTyped", [](Loaded &, auto &) { return cmd::EnqueueTyped{3}; }, false, K::Done},
        {"PlayQueued", [](Loaded &, auto &) { return cmd::PlayQueued{1}; }, true, K::Done},
        {"MoveToTop", [](Loaded &, auto &) { return cmd::MoveToTop{1}; }, true, K::Done},
        {"RemoveQueued", [](Loaded &, auto &) { return cmd::RemoveQueued{0}; }, true, K::Done},
        {"ClearQueue", [](Loaded &, auto &) { return cmd::ClearQueue{}; }, true, K::Done},
        {"OpenSources", [](Loaded &l, auto &root) { return cmd::OpenSources{{root + "/other/x.mp3", l.path(2)}}; },
         true, K::Done},
        {"OpenSources nothing", [](Loaded &, auto &root) { return cmd::OpenSources{{root + "/nowhere"}}; }, true,
         K::NotNow},
        {"OpenOffered", [](Loaded &, auto &) { return cmd::OpenOffered{1}; }, true, K::Done},
        {"OpenFolder", [](Loaded &, auto &root) { return cmd::OpenFolder{root + "/other", {}}; }, true, K::Done},
        {"OpenPlaylist", [](Loaded &, auto &root) { return cmd::OpenPlaylist{root + "/list.m3u"}; }, true, K::Done},
        {"Set SingleSource", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::SingleSource, false}; }, true,
         K::Done},
        {"Set JukeboxMode", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::JukeboxMode, true}; }, true, K::Done},
        {"Set AvoidRecent", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::AvoidRecent, true}; }, true, K::Done},
        {"Set LevelLoudness", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::LevelLoudness, true}; }, true,
         K::Done},
        {"Set ShowTags", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::ShowTags, true}; }, false, K::Done},
        {"Set FairTurns", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::FairTurns, true}; }, true, K::Done},
        {"Set VoteSkip", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::VoteSkip, true}; }, true, K::Done},
        {"Set KeepSession", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::KeepSession, true}; }, true, K::Done},
        {"Set WholeHouse", [](Loaded &, auto &) { return cmd::Set{cmd::Setting::WholeHouse, true}; }, true, K::Done},
        // Voting is off here.
        {"VoteSkip", [](Loaded &, auto &) { return cmd::VoteSkip{{"s", "p"}, 4}; }, false, K::NotNow},
        {"ChooseSource", [](Loaded &, auto &) { return cmd::ChooseSource{}; }, true, K::Done, true},
        {"RemoteSettings", [](Loaded &, auto &) { return cmd::RemoteSettings{}; }, true, K::Done, true},
        {"Exit", [](Loaded &, auto &) { return cmd::Exit{}; }, true, K::Done, true},
        {"Hide", [](Loaded &, auto &) { return cmd::Hide{}; }, true, K::Done, true},
    };
    return rows;
}

} // namespace

void TestController::commandSurface_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("origin");
    QTest::addColumn<bool>("locked");
    const std::pair<Origin, const char *> origins[] = {
        {Origin::Keyboard, "keyboard"}, {Origin::Window, "window"},         {Origin::Tray, "tray"},
        {Origin::Mpris, "MPRIS"},       {Origin::RemoteGuest, "guest"},     {Origin::RemoteHost, "remote host"},
        {Origin::CommandLine, "command line"}, {Origin::SecondCopy, "second copy"}};
    for (std::size_t row = 0; row < surfaceRows().size(); ++row)
        for (const auto &[origin, name] : origins)
            for (const bool locked : {false, true})
                QTest::addRow("%s from the %s%s", surfaceRows()[row].name, name, locked ? ", locked" : "")
                    << int(row) << int(origin) << locked;
}

void TestController::commandSurface()
{
    QFETCH(int, row);
    QFETCH(int, origin);
    QFETCH(bool, locked);
    const SurfaceRow &command = surfaceRows()[std::size_t(row)];
    Loaded l(4);
    l.controller.setTickScheduler([](int) {});
    const std::string root = l.dir.path().toStdString();
    std::filesystem::create_directories(root + "/other");
    std::ofstream(root + "/other/x.mp3") << "x";
    std::ofstream(root + "/list.m3u") << "other/x.mp3\n";
    auto device = mixer::SimulatedMixerDevice::card("Sim Card", false);
    l.controller.volume().open(std::move(device));
    l.controller.setJukeboxMode(false);
    l.controller.tick();
    l.controller.enqueue(l.path(3));
    l.controller.enqueue(l.path(4));
    // What a command changes, in one string.
    const auto state = [&] {
        const JukeboxController &c = l.controller;
        QString queued;
        for (int i = 0; i < c.queue().count(); ++i)
            queued += QString::number(c.catalogue().findnumber(c.queue().at(i)));
        return QString("%1 %2 %3 %4 %5 %6 %7%8%9%10%11%14%15%16%17 %12 %13")
            .arg(int(l.player.mode()))
            .arg(l.player.startCalls)
            .arg(l.player.restarts)
            .arg(l.player.position())
            .arg(queued)
            .arg(c.catalogue().filecount)
            .arg(c.singleSource())
            .arg(c.jukeboxMode())
            .arg(c.avoidRecent())
            .arg(c.levelLoudness())
            .arg(c.showtags())
            .arg(c.nowplaying()->number)
            .arg(qRound(l.controller.volume().fraction() * 100))
            .arg(c.fairTurns())
            .arg(c.voteSkip())
            .arg(c.keepSession())
            .arg(c.wholeHouse());
    };
    QSignalSpy refused(&l.controller, &JukeboxController::refused);
    if (locked)
        QVERIFY(l.controller.lockGuests("2580"));
    const Command sent = command.make(l, root);
    const QString before = state();
    const Answer answer = l.controller.execute(sent, Origin(origin));

    // The remote's host proved itself with the remote's PIN, and the command
    // line is whoever started the program: the lock lets them through.
    const bool passes = Origin(origin) == Origin::RemoteHost || Origin(origin) == Origin::CommandLine;
    if (locked && command.hostOnly && !passes) {
        QCOMPARE(answer.kind, Answer::Kind::Locked);
        QVERIFY2(answer.reason.startsWith("Locked: "), qPrintable(answer.reason));
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), answer.reason);
        QCOMPARE(state(), before);
        return;
    }
    QCOMPARE(answer.kind, command.unlocked);
    QCOMPARE(refused.count(), 0);
    if (answer.kind == Answer::Kind::NotNow)
        QVERIFY(!answer.reason.isEmpty());
    // What was carried out shows; what is only answered changes nothing here.
    if (command.answerOnly || answer.kind == Answer::Kind::NotNow)
        QCOMPARE(state(), before);
    else
        QVERIFY2(state() != before, qPrintable(state()));
}

void TestController::fairTurns()
{
    Loaded l(12);
    l.controller.setTickScheduler([](int) {});
    l.controller.setFairTurns(true);
    const Guest a{"sa", "10.0.0.1"}, b{"sb", "10.0.0.2"}, c{"sc", "10.0.0.3"};
    const auto guest = [&](const Guest &g, int n) {
        QCOMPARE(l.controller.execute(cmd::EnqueueNumber{n, g}, Origin::RemoteGuest).enqueued, EnqueueResult::Added);
    };
    const auto host = [&](int n) { QVERIFY(l.controller.execute(cmd::Enqueue{l.path(n)}, Origin::Window).done()); };
    const auto order = [&] {
        QList<int> numbers;
        for (int i = 0; i < l.controller.queue().count(); ++i)
            numbers << l.controller.catalogue().findnumber(l.controller.queue().at(i));
        return numbers;
    };
    // A asks three at once, then B, the host and C one each: round by round,
    // each round in the order they first asked.
    guest(a, 1);
    guest(a, 2);
    guest(a, 3);
    guest(b, 4);
    host(5);
    guest(c, 6);
    QCOMPARE(order(), (QList<int>{1, 4, 5, 6, 2, 3}));
    guest(b, 7);
    host(8);
    QCOMPARE(order(), (QList<int>{1, 4, 5, 6, 2, 7, 8, 3}));
    // A's first has played: A's next round is one later, and the queue
    // ahead stays as it was.
    l.controller.tick();
    QCOMPARE(l.controller.nowplaying()->number, 1);
    guest(a, 9);
    guest(c, 10);
    QCOMPARE(order(), (QList<int>{4, 5, 6, 2, 7, 8, 3, 10, 9}));
    // Off, first come, first served.
    l.controller.setFairTurns(false);
    guest(b, 11);
    QCOMPARE(order().back(), 11);
}

void TestController::voteToSkip()
{
    Loaded l(4);
    l.controller.setTickScheduler([](int) {});
    l.controller.setJukeboxMode(false);
    l.controller.tick();
    const int playing = l.controller.nowplaying()->number;
    const auto vote = [&](const Guest &g) { return l.controller.execute(cmd::VoteSkip{g, 6}, Origin::RemoteGuest); };
    const Guest a{"sa", "10.0.0.1"}, aFreshTab{"sa2", "10.0.0.1"}, b{"sb", "10.0.0.2"}, c{"sc", "10.0.0.3"};
    QCOMPARE(vote(a).kind, Answer::Kind::NotNow); // off
    l.controller.setVoteSkip(true);
    // The host enabled it: the guest lock does not stop it.
    QVERIFY(l.controller.lockGuests("2580"));
    QSignalSpy skipped(&l.controller, &JukeboxController::skippedByVote);
    Answer answer = vote(a);
    QVERIFY(answer.done());
    QCOMPARE(answer.votes, 1);
    QCOMPARE(answer.votesNeeded, 3); // half of 6 guests, and at least 3
    answer = vote(aFreshTab);
    QCOMPARE(answer.kind, Answer::Kind::NotNow); // one vote a phone
    QCOMPARE(answer.votes, 1);
    QCOMPARE(vote(b).votes, 2);
    QCOMPARE(l.controller.nowplaying()->number, playing);
    QCOMPARE(vote(c).votes, 3);
    QCOMPARE(skipped.count(), 1);
    QVERIFY(l.controller.nowplaying()->number != playing);
    QCOMPARE(l.player.started.size(), 2u);
    // A new song: everyone may vote again.
    QCOMPARE(vote(a).votes, 1);
    QCOMPARE(GuestPolicy::votesNeeded(9), 5);
}

void TestController::guestAllowance()
{
    Loaded l(6);
    l.controller.setTickScheduler([](int) {});
    l.controller.guests().setAllowance(2);
    const auto queue = [&](int number, const Guest &guest, Origin origin = Origin::RemoteGuest) {
        return l.controller.execute(cmd::EnqueueNumber{number, guest}, origin).enqueued;
    };
    const Guest phoneA{"s1", "10.0.0.5"}, freshTab{"s2", "10.0.0.5"}, phoneB{"s3", "10.0.0.6"};
    QCOMPARE(queue(1, phoneA), EnqueueResult::Added);
    QCOMPARE(queue(2, phoneA), EnqueueResult::Added);
    QCOMPARE(queue(3, phoneA), EnqueueResult::OverAllowance);
    // A fresh tab on the same phone is the same guest; another phone is not.
    QCOMPARE(queue(3, freshTab), EnqueueResult::OverAllowance);
    QCOMPARE(queue(3, phoneB), EnqueueResult::Added);
    // A song already waiting is said so, at the limit too.
    QCOMPARE(queue(2, phoneA), EnqueueResult::AlreadyQueued);
    // The host's songs are not counted.
    QCOMPARE(queue(4, phoneA, Origin::RemoteHost), EnqueueResult::Added);
    QCOMPARE(l.controller.guests().waiting(phoneA), 2);
    // One of them has played: room for one more.
    l.controller.tick();
    QCOMPARE(l.controller.guests().waiting(phoneA), 1);
    QCOMPARE(queue(5, freshTab), EnqueueResult::Added);
    QCOMPARE(queue(6, phoneA), EnqueueResult::OverAllowance);
    l.controller.clearQueue();
    QCOMPARE(l.controller.guests().waiting(phoneA), 0);
}

void TestController::startFolderPlaysFirstThenLoads_data()
{
    QTest::addColumn<bool>("jukebox");
    QTest::addColumn<bool>("avoidRecent");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<bool>("early"); // the first track starts before the rest is read
    QTest::newRow("JukeBox play") << true << false << false << false << true;
    QTest::newRow("avoiding recent tracks") << true << true << false << false << true;
    QTest::newRow("Album play") << false << false << false << false << true;
    // Its failure is reported at once; the next track comes from the whole folder.
    QTest::newRow("a failing first track") << false << false << false << true << false;
    QTest::newRow("something queued waits for the load") << true << false << true << false << false;
}

void TestController::startFolderPlaysFirstThenLoads()
{
    QFETCH(bool, jukebox);
    QFETCH(bool, avoidRecent);
    QFETCH(bool, queued);
    QFETCH(bool, firstFails);
    QFETCH(bool, early);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    for (int i = 1; i <= 12; ++i)
        std::ofstream(folder + "/" + (i < 10 ? "0" : "") + std::to_string(i) + ".mp3", std::ios::binary) << "x";
    struct Run {
        std::vector<std::string> started, failures;
        std::vector<int> numbers;
        QList<int> countsAtStart;
        // Each call of the start-up load's hook: records loaded, and
        // whether a track played, by then.
        QList<QPair<int, bool>> atHook;
    };
    // The same clock for both: the start-up load plays and reports what a
    // plain load and the first status update do, track for track.
    const auto run = [&](bool playingFirst) {
        ScriptedPlayer player;
        JukeboxController c(player);
        Run r;
        int ms = 0;
        c.setClock([&ms] { return QTime(0, 0).addMSecs((ms += 7919) % 86400000); });
        c.setJukeboxMode(jukebox);
        c.setAvoidRecent(avoidRecent);
        if (firstFails)
            player.failing = {{folder + "/01.mp3", PlayerErrorKind::Input}};
        if (queued)
            c.enqueue(folder + "/07.mp3");
        QObject::connect(&c, &JukeboxController::failure, [&](const std::string &m) { r.failures.push_back(m); });
        QObject::connect(&c, &JukeboxController::trackStarted, [&](const TMpegFileRef &record) {
            r.countsAtStart << c.catalogue().filecount;
            r.numbers.push_back(record->number);
        });
        if (playingFirst)
            c.openFolderPlayingFirst(folder, [&] {
                r.atHook.append({c.catalogue().filecount, player.mode() == PlayerMode::Playing});
            });
        else
            c.openFolder(folder, {});
        c.tick();
        while (player.started.size() < 30) {
            if (player.mode() == PlayerMode::Playing)
                player.finish();
            else
                c.tick();
        }
        // The playing track's record is the catalogue's own.
        if (c.catalogue().record(c.nowplaying()->number) != c.nowplaying())
            r.numbers.push_back(-1);
        r.started = player.started;
        return r;
    };
    const Run plain = run(false);
    const Run first = run(true);
    QCOMPARE(first.started, plain.started);
    QCOMPARE(first.numbers, plain.numbers);
    QCOMPARE(first.failures, plain.failures);
    QCOMPARE(first.countsAtStart.first(), early ? 0 : 12);
    // Start-up makes its windows in the hook: once, after an early start
    // and before the load.
    QCOMPARE(first.atHook, (QList<QPair<int, bool>>{{0, early}}));
    QVERIFY(first.countsAtStart.mid(1) == QList<int>(first.countsAtStart.size() - 1, 12));
    QVERIFY(!plain.numbers.empty() && plain.numbers.back() != -1);
}

void TestController::avoidRecentTracks_data()
{
    QTest::addColumn<int>("tracks");
    QTest::addColumn<int>("window"); // no track twice within this many picks
    QTest::newRow("twelve") << 12 << 6;
    QTest::newRow("fifty: at most twenty") << 50 << 20;
    QTest::newRow("three") << 3 << 1;
    QTest::newRow("two: as without it") << 2 << 0;
}

void TestController::avoidRecentTracks()
{
    QFETCH(int, tracks);
    QFETCH(int, window);
    // The same clock for both runs: off, the picks are exactly those of
    // JukeBox play without the option.
    const auto run = [&](bool avoid) {
        Loaded l(tracks);
        int ms = 0;
        l.controller.setClock([&ms] { return QTime(0, 0).addMSecs((ms += 7919) % 86400000); });
        l.controller.setAvoidRecent(avoid);
        l.controller.tick();
        while (l.player.started.size() < 1000)
            l.end();
        return l.startedNumbers();
    };
    const QList<int> plain = run(false);
    const QList<int> avoiding = run(true);
    QList<int> expected;
    int ms = 0;
    for (int i = 0; i < 1000; ++i)
        expected << jukeboxPick(jukeboxSeed(QTime(0, 0).addMSecs((ms += 7919) % 86400000)), tracks) + 1;
    QCOMPARE(plain, expected);
    int repeats = 0;
    for (int i = 0; i < plain.size(); ++i)
        for (int j = std::max(0, i - window); j < i; ++j)
            repeats += plain[j] == plain[i];
    if (tracks >= 12)
        QVERIFY(repeats > 0); // without the option, quick repeats do happen
    if (window == 0)
        QCOMPARE(avoiding, plain);
    for (int i = 0; i < avoiding.size(); ++i)
        for (int j = std::max(0, i - window); j < i; ++j)
            QVERIFY2(avoiding[j] != avoiding[i], qPrintable(QString("pick %1 repeats pick %2").arg(i).arg(j)));
    // ... and no wider: a track may come again just past it.
    if (window > 0) {
        int justPast = 0;
        for (int i = window + 1; i < avoiding.size(); ++i)
            justPast += avoiding[i - window - 1] == avoiding[i];
        QVERIFY2(justPast > 0, "no track came again right after the window");
    }
    // Every track still comes up.
    QCOMPARE(QSet<int>(avoiding.begin(), avoiding.end()).size(), tracks);
    // A guest who asks for a song again gets it.
    Loaded l(tracks);
    l.controller.setAvoidRecent(true);
    l.controller.enqueue(l.path(1));
    l.controller.tick();
    l.controller.enqueue(l.path(1));
    l.end();
    QCOMPARE(l.startedNumbers(), (QList<int>{1, 1}));
}

// Off, as by default, the player is never asked for a gain and nothing is
// read or measured.
void TestController::levelLoudnessOffSetsNoGain()
{
    Loaded l(4);
    FakeLoudness fake;
    l.controller.setLoudnessLevels(fake.levels());
    QVERIFY(!l.controller.levelLoudness());
    l.controller.setJukeboxMode(false);
    l.controller.enqueue(l.path(3));
    l.controller.tick();
    l.end();
    l.end();
    QCOMPARE(l.startedNumbers(), (QList<int>{3, 1, 2}));
    QVERIFY(l.player.gains.empty());
    QVERIFY(fake.asked().empty());
}

// A tagged track plays at its tag's gain; the next one, from the queue or
// from Album play, is measured while it plays and starts at its own gain.
void TestController::levelLoudnessMeasuresTheNextTrack()
{
    Loaded l(4);
    FakeLoudness fake;
    fake.tagged[l.path(1)] = -3.5;
    fake.lufs[l.path(2)] = -10;
    fake.lufs[l.path(3)] = -30;
    // track 4 cannot be measured: it plays as it was made
    l.controller.setLoudnessLevels(fake.levels());
    l.controller.setJukeboxMode(false);
    l.controller.setLevelLoudness(true);
    l.controller.enqueue(l.path(3));
    l.controller.tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{3}));
    // Nothing known yet of the queue's first: it starts low and is measured.
    QCOMPARE(l.player.gains.back().gainDb, LoudnessLevels::kUnmeasuredGainDb);
    QTRY_COMPARE(l.player.gains.back().gainDb, 12.0);
    QCOMPARE(l.player.gains.back().path, l.path(3));
    // Album play's next is track 1, tagged: it starts at its tag's gain,
    // measured meanwhile to check the tag (this one cannot be: it stands).
    // (In either order: track 1 was asked for when Level Loudness came on.)
    QTRY_COMPARE(fake.asked().size(), 2u);
    const std::vector<std::string> asked = fake.asked();
    QCOMPARE(std::set<std::string>(asked.begin(), asked.end()), (std::set<std::string>{l.path(1), l.path(3)}));
    l.end();
    QCOMPARE(l.player.gains.back().gainDb, -3.5);
    // While track 1 plays, track 2 is measured.
    QTRY_COMPARE(fake.asked().size(), 3u);
    QCOMPARE(fake.asked().back(), l.path(2));
    QTest::qWait(20);
    const std::size_t before = l.player.gains.size();
    l.end();
    QCOMPARE(l.player.gains.size(), before + 1);
    QCOMPARE(l.player.gains.back().gainDb, -8.0);
    // Track 3 comes again, its gain known; track 4 is measured meanwhile.
    l.end();
    QCOMPARE(l.player.gains.back().gainDb, 12.0);
    QTRY_COMPARE(fake.asked().size(), 4u);
    QCOMPARE(fake.asked().back(), l.path(4));
    QTest::qWait(20);
    l.end();
    QCOMPARE(l.startedNumbers(), (QList<int>{3, 1, 2, 3, 4}));
    QCOMPARE(l.player.gains.back().gainDb, 0.0);
    // Known gains are not measured again.
    l.end();
    l.end();
    QCOMPARE(l.player.gains.back().gainDb, -8.0);
    QCOMPARE(fake.asked().size(), 4u);
}

// JukeBox play picks one track ahead under Level Loudness: the pick is
// measured while the track before it plays and starts at its own gain.
void TestController::levelLoudnessJukeboxPicksAhead()
{
    Loaded l(12);
    FakeLoudness fake;
    for (int n = 1; n <= 12; ++n)
        fake.lufs[l.path(n)] = -20 - n;
    l.controller.setTickScheduler([](int) {});
    l.controller.setLoudnessLevels(fake.levels());
    l.controller.setLevelLoudness(true);
    // So that no pick is the track playing, nor one measured already.
    l.controller.setAvoidRecent(true);
    int minute = 0;
    l.controller.setClock([&] { return QTime(12, minute, 56, 789); });
    l.controller.tick();
    QCOMPARE(l.startedNumbers().size(), 1);
    // The first, and the pick after it, are measured.
    QTRY_COMPARE(fake.asked().size(), 2u);
    const std::string ahead = fake.asked().back();
    QTRY_COMPARE(l.player.gains.back().path, l.path(l.startedNumbers().front()));
    // Whatever the clock says when the track ends, the pick made ahead plays,
    // at its measured gain from its first sample.
    minute = 40;
    QTest::qWait(20);
    l.end();
    QCOMPARE(l.player.started.back(), ahead);
    QCOMPARE(l.player.gains.back().gainDb, -18.0 - (-20 - l.controller.catalogue().findnumber(ahead)));
    // A new pick ahead for the next one.
    QTRY_COMPARE(fake.asked().size(), 3u);
}

// A track that comes up unmeasured (the first of a start, a queued one
// skipped to at once) starts at the safe gain and takes its own once
// measured; a measurement for a track no longer playing changes nothing.
void TestController::levelLoudnessUnmeasuredTrackTakesItsGainWhenReady()
{
    Loaded l(12);
    FakeLoudness fake;
    for (int n = 1; n <= 12; ++n)
        fake.lufs[l.path(n)] = -20 - n;
    l.controller.setLoudnessLevels(fake.levels());
    l.controller.setClock([] { return QTime(12, 34, 56, 789); }); // record 6
    l.controller.setLevelLoudness(true);
    fake.setOpen(false);
    l.controller.tick();
    QCOMPARE(l.startedNumbers(), (QList<int>{6}));
    QCOMPARE(l.player.gains.size(), 1u);
    QCOMPARE(l.player.gains.back().gainDb, LoudnessLevels::kUnmeasuredGainDb);
    QTRY_COMPARE(fake.asked().size(), 1u);
    // Track 6 is skipped before its measurement is in; track 2 comes next.
    l.controller.enqueue(l.path(2));
    l.controller.next();
    QCOMPARE(l.startedNumbers(), (QList<int>{6, 2}));
    QCOMPARE(l.player.gains.back().gainDb, LoudnessLevels::kUnmeasuredGainDb);
    // Track 2 is measured first, ahead of what was asked before.
    fake.setOpen(true);
    QTRY_COMPARE(l.player.gains.back().gainDb, 4.0);
    QCOMPARE(l.player.gains.back().path, l.path(2));
    QTRY_COMPARE(fake.asked().size(), 2u);
    QTest::qWait(20);
    // Track 6's result came too, and set nothing.
    for (const auto &set : l.player.gains)
        QVERIFY(set.gainDb != 8.0);
}

// Turned on while a track plays, that track takes its gain; turned off,
// the gain is none at once.
void TestController::levelLoudnessSwitchedWhilePlaying()
{
    Loaded l(3);
    FakeLoudness fake;
    fake.tagged[l.path(1)] = -6;
    l.controller.setLoudnessLevels(fake.levels());
    l.controller.setJukeboxMode(false);
    l.controller.tick();
    QVERIFY(l.player.gains.empty());
    QSignalSpy settings(&l.controller, &JukeboxController::settingsChanged);
    l.controller.setLevelLoudness(true);
    QCOMPARE(settings.count(), 1);
    QCOMPARE(l.player.gains.size(), 1u);
    QCOMPARE(l.player.gains.back().gainDb, -6.0);
    l.controller.setLevelLoudness(false);
    QCOMPARE(l.player.gains.back().gainDb, 0.0);
    l.end();
    QCOMPARE(l.player.gains.size(), 2u);
}

QTEST_GUILESS_MAIN(TestController)
#include "tst_controller.moc"
