// The built program playing into the test sound server, judged by ear: each
// test track has its own pitch, so the pitch heard tells which track plays.

#include "support/RunningJubilo.h"

#include "MarkedTones.h"
#include "PulseServer.h"
#include "SoundProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";
constexpr int kRate = SoundProbe::kRate;

// Places of the transport buttons in the main window.
const QPoint kPlay(178 + 24 + 11, 86 + 12);
const QPoint kStop(178 + 48 + 11, 86 + 12);
const QPoint kPause(178 + 72 + 11, 86 + 12);

struct Listening {
    Listening()
    {
        QVERIFY2(probe.start(), qPrintable(probe.error()));
        QVERIFY2(probe.waitForData(), qPrintable(probe.error()));
    }
    int64_t now() const { return probe.frames(); }
    // What the last `ms` milliseconds sounded like, once they have been heard.
    SoundProbe::Analysis last(int ms)
    {
        const int64_t end = probe.frames();
        return probe.analyse(end - int64_t(ms) * kRate / 1000, int64_t(ms) * kRate / 1000);
    }
    // Waits up to `timeoutMs` for the last `windowMs` to be sound that `wanted` accepts.
    bool heardWithin(int timeoutMs, int windowMs, const std::function<bool(double hz)> &wanted)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            QThread::msleep(50);
            const auto a = last(windowMs);
            if (!a.silent && wanted(a.frequency))
                return true;
        }
        return false;
    }
    // Waits for a tone near `hz` in a 200 ms window, for up to `timeoutMs`.
    bool hears(double hz, int timeoutMs)
    {
        return heardWithin(timeoutMs, 200, [hz](double heard) { return std::abs(heard - hz) < 8; });
    }
    // Waits for the next track to begin: a tone other than the one heard now
    // (JukeBox play may pick the same track again, so give it a few tracks).
    bool hearsNextTrack(int timeoutMs)
    {
        const double now = last(200).frequency;
        return heardWithin(timeoutMs, 100, [now](double heard) { return std::abs(heard - now) > 50; });
    }
    SoundProbe probe;
};

int windowsNamed(const RunningJubilo &j, const QString &name)
{
    return int(RunningJubilo::visibleWindows(j.pid(), name).size());
}

// Types a track number and waits until the queue window has grown by a line;
// the free-running digit timeout may clear a number typed across its tick.
bool queueNumber(const RunningJubilo &j, const QString &digits, int lines)
{
    QString queue;
    for (int wait = 0; wait < 40 && queue.isEmpty(); ++wait) {
        queue = RunningJubilo::xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(j.pid()), "--name",
                                        "^Playlist$"});
        QThread::msleep(50);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        QStringList keys;
        for (QChar c : digits)
            keys << c;
        RunningJubilo::xdotool({"windowactivate", "--sync", QString::number(j.window())});
        RunningJubilo::xdotool(QStringList{"key"} + keys);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1500) {
            const QString g = RunningJubilo::xdotool({"getwindowgeometry", "--shell", queue});
            if (g.contains(QString("HEIGHT=%1").arg(25 + 13 * lines)))
                return true;
            QThread::msleep(50);
        }
    }
    return false;
}

} // namespace

class TestE2EPlayback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startsPlayingByItself();
    void numberThenSpacePlaysThatTrack();
    void pauseStopAndPlay();
    void albumPlayInCatalogueOrder();
    void missingQueuedFileSkippedWithOneMessage();
    void trackChangesAreSampleExact();
    void firstChangeIsSampleExactBehindAStreamAlreadyThere();
};

void TestE2EPlayback::initTestCase()
{
    QVERIFY2(SoundProbe::available(), "needs the sound server that scripts/test.sh starts");
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
}

void TestE2EPlayback::startsPlayingByItself()
{
    Listening ear;
    const int64_t launched = ear.now();
    RunningJubilo jubilo(kTones);
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QVERIFY(ear.probe.waitForFrames(launched + 2 * kRate));
    const int64_t first = ear.probe.firstSound(launched);
    QVERIFY2(first >= 0, "nothing was heard");
    // Generous for a sanitizer build; the benchmark measures the real figure.
    QVERIFY2(first - launched < 2 * kRate, qPrintable(QString("first sound after %1 ms").arg((first - launched) * 1000 / kRate)));
    const auto a = ear.probe.analyse(first + kRate / 10, kRate / 5);
    bool oneOfOurs = false;
    for (double hz : {440, 550, 660, 770, 880, 990})
        oneOfOurs = oneOfOurs || std::abs(a.frequency - hz) < 8;
    QVERIFY2(oneOfOurs, qPrintable(QString("heard %1 Hz").arg(a.frequency)));
}

void TestE2EPlayback::numberThenSpacePlaysThatTrack()
{
    Listening ear;
    RunningJubilo jubilo(kTones);
    QVERIFY(jubilo.started());
    QTRY_VERIFY_WITH_TIMEOUT(!ear.last(200).silent, 3000);
    jubilo.key("ctrl+l");
    // The tracks are 2 s long: one that ended between the number and the
    // space would start the queued track, and the space would skip it. So
    // the keys follow the start of a track.
    QVERIFY(ear.hearsNextTrack(7000));
    QVERIFY(queueNumber(jubilo, "005", 1));
    jubilo.key("space");
    QVERIFY2(ear.hears(880, 1500), qPrintable(QString("heard %1 Hz").arg(ear.last(200).frequency)));
}

void TestE2EPlayback::pauseStopAndPlay()
{
    Listening ear;
    RunningJubilo jubilo(kTones);
    QVERIFY(jubilo.started());
    QTRY_VERIFY_WITH_TIMEOUT(!ear.last(200).silent, 3000);
    const double pitch = ear.last(200).frequency;
    jubilo.click(kPause);
    QThread::msleep(500);
    QVERIFY2(ear.last(300).silent, "still sounding while paused");
    jubilo.click(kPlay);
    QVERIFY(ear.hears(pitch, 1500));
    // Stop gives silence; Play starts the same track again.
    jubilo.click(kStop);
    QThread::msleep(500);
    QVERIFY(ear.last(300).silent);
    jubilo.click(kPlay);
    QVERIFY(ear.hears(pitch, 1500));
}

void TestE2EPlayback::albumPlayInCatalogueOrder()
{
    Listening ear;
    RunningJubilo jubilo(kTones);
    QVERIFY(jubilo.started());
    // Options > Album Play from the popup menu, by keyboard.
    jubilo.click(QPoint(330, 30), 3);
    QThread::msleep(300);
    RunningJubilo::xdotool({"key", "Down", "Down", "Down", "Down", "Right", "l"});
    // Album play goes on from 1 after the track that plays now.
    jubilo.key("space");
    QVERIFY2(ear.hears(440, 2000), qPrintable(QString("heard %1 Hz").arg(ear.last(200).frequency)));
    QVERIFY2(ear.hears(550, 3000), qPrintable(QString("heard %1 Hz").arg(ear.last(200).frequency)));
    QVERIFY2(ear.hears(660, 3000), qPrintable(QString("heard %1 Hz").arg(ear.last(200).frequency)));
}

void TestE2EPlayback::missingQueuedFileSkippedWithOneMessage()
{
    QTemporaryDir dir;
    for (const QString &name : QDir(kTones).entryList({"*.mp3"}))
        QVERIFY(QFile::copy(kTones + "/" + name, dir.path() + "/" + name));
    Listening ear;
    RunningJubilo jubilo(dir.path());
    QVERIFY(jubilo.started());
    QTRY_VERIFY_WITH_TIMEOUT(!ear.last(200).silent, 3000);
    QVERIFY(QFile::remove(dir.path() + "/Band 2 - Tone 550.mp3"));
    jubilo.key("ctrl+l");
    // As above, the keys follow the start of a track: one that ended just
    // before the space would take the missing track from the queue itself,
    // and its message box, taking the focus, would get the space.
    QVERIFY(ear.hearsNextTrack(7000));
    QVERIFY(queueNumber(jubilo, "002", 1));
    jubilo.key("space");
    // One message box, and the jukebox plays on.
    QTRY_COMPARE_WITH_TIMEOUT(windowsNamed(jubilo, "^Jubilo$"), 2, 3000);
    QThread::msleep(1000);
    QVERIFY(!ear.last(300).silent);
    QCOMPARE(windowsNamed(jubilo, "^Jubilo$"), 2);
}

// Three tracks of one format opened together, as "Open with" on a selection
// does: the first plays and the others follow from the queue, and every
// sample the decoder makes of each is heard, in order, with nothing between
// them. The null sink runs at the tracks' own rate, so its monitor holds the
// very samples played.
void TestE2EPlayback::trackChangesAreSampleExact()
{
    if (markedtones::sinkRate() != kRate)
        QSKIP("the sink resamples, so what is heard cannot be matched sample by sample");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const markedtones::Run run = markedtones::makeRun(dir.path(), 3, markedtones::decoded);
    QVERIFY2(!run.tracks.isEmpty(), "the marked tracks could not be made");
    Listening ear;
    const int64_t launched = ear.now();
    RunningJubilo jubilo(dir.path(), run.tracks);
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QVERIFY(ear.probe.waitForFrames(launched + 2 * kRate));
    const int64_t first = ear.probe.firstSound(launched);
    QVERIFY2(first >= 0, "nothing was heard");
    QVERIFY(ear.probe.waitForFrames(first + int64_t(run.expected.size()) + kRate / 2, 10000));
    const std::vector<int16_t> heard = ear.probe.samples(first, ear.probe.frames() - first);
    const QString broken = markedtones::heardInOneRun(heard, run, size_t(kRate / 2), run.junctions.back() + size_t(kRate / 2));
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

// Started with a folder while a recorder is already on the sink, the
// jukebox plays the tracks it picks with nothing between them from the
// first change on. The sink is that of a server just started: its idle null
// sink has rendered 2 s ahead, which the recorder half a second before the
// jukebox does not shorten, so the jukebox's first stream is taken up more
// than a second after its first write, as behind any sink that had
// rendered further ahead than it can take back (a desktop's other players
// and level meters). The server is the test's own, at the tracks' rate.
void TestE2EPlayback::firstChangeIsSampleExactBehindAStreamAlreadyThere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::vector<std::vector<int16_t>> tracks;
    for (int i = 0; i < 3; ++i) {
        const QString mp3 = dir.filePath(QString("marked%1.mp3").arg(i));
        QVERIFY2(markedtones::make(mp3, 2.0), "the marked tracks could not be made");
        tracks.push_back(markedtones::decoded(mp3));
        QVERIFY(tracks.back().size() > size_t(kRate));
    }
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    PulseServer server;
    QVERIFY2(server.start(), qPrintable(server.log()));
    // Its first data comes only once the sink has played what it rendered
    // ahead, so this does not wait for it.
    SoundProbe probe(250, server.address(), PulseServer::sink());
    QVERIFY2(probe.start(), qPrintable(probe.error()));
    QThread::msleep(500);
    QProcessEnvironment env;
    env.insert("PULSE_SERVER", server.address());
    RunningJubilo jubilo(workDir.path(), {dir.path()}, env);
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QVERIFY(probe.waitForFrames(2 * kRate, 10000));
    const int64_t first = probe.firstSound(0);
    QVERIFY2(first >= 0, "nothing was heard");
    QVERIFY(probe.waitForFrames(first + int64_t(3 * tracks.front().size()) + kRate / 2, 15000));
    const std::vector<int16_t> heard = probe.samples(first, probe.frames() - first);
    const QString broken = markedtones::heardInAnyOrder(heard, tracks, size_t(kRate / 2), 2);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

QTEST_MAIN(TestE2EPlayback)
#include "tst_e2e_playback.moc"
