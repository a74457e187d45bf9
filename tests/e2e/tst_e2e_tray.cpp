// The tray icon and the single-instance guard under a real X server with
// jwm's notification area, first on kit_helper, then on the program itself:
// the icon docks, double clicks show and hide the window, a later copy brings
// the running one out of the tray (the program then loads the later copy's
// folder, on its one sound stream, or plays the tracks it was given in
// order); a later copy that cannot reach it plays by itself; without a
// notification area the window shows.
#include "support/RunningJubilo.h"
#include "support/TrayDock.h"

#include "SoundProbe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kHelper = QString(JUBILO_BIN) + "/kit_helper";
const QString kJubilo = QString(JUBILO_BIN) + "/jubilo";
const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";

// A started program whose output is read line by line.
struct Started {
    QProcess process;
    QByteArray out;

    Started(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QString &workDir = {})
    {
        process.setProcessEnvironment(env);
        if (!workDir.isEmpty())
            process.setWorkingDirectory(workDir);
        process.start(program, args);
        process.waitForStarted(5000);
    }
    ~Started()
    {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool saw(const QByteArray &text, int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        while (!out.contains(text) && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            out += process.readAllStandardOutput();
        }
        out += process.readAllStandardOutput();
        return out.contains(text);
    }
    qint64 pid() const { return process.processId(); }
};

QProcessEnvironment environment(const QString &runtime, const QString &display = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.remove("QT_QPA_PLATFORM");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    return env;
}

// A folder with copies of the test tones named.
bool copyTones(const QString &to, const QStringList &names)
{
    for (const QString &name : names)
        if (!QFile::copy(kTones + "/" + name, to + "/" + name))
            return false;
    return true;
}

// What the probe heard in the last ms milliseconds.
SoundProbe::Analysis lastHeard(SoundProbe &ear, int ms)
{
    const int64_t frames = int64_t(ms) * SoundProbe::kRate / 1000;
    return ear.analyse(ear.frames() - frames, frames);
}

int soundStreams()
{
    QProcess p;
    p.start("pactl", {"list", "short", "sink-inputs"});
    p.waitForFinished(5000);
    const QByteArray out = p.readAllStandardOutput().trimmed();
    return out.isEmpty() ? 0 : int(out.count('\n') + 1);
}

// A private X server without a window manager, so without a notification area.
struct BareX {
    QProcess xvfb;
    QString display;
    BareX()
    {
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (xvfb.waitForReadyRead(10000))
            display = ":" + QString::fromLatin1(xvfb.readAllStandardOutput()).trimmed();
    }
    ~BareX()
    {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
};

} // namespace

class TestE2ETray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    }

    void iconDocksAndDoubleClicksToggle()
    {
        using namespace traydock;
        QTemporaryDir runtime;
        Started first(kHelper, {"--tray"}, environment(runtime.path()));
        QVERIFY(first.saw("tray hidden-main-form"));
        QTRY_VERIFY_WITH_TIMEOUT(dockIcon(first.pid()), 10000);
        QVERIFY(shownWindows(first.pid()).isEmpty());

        const QPoint icon = dockIcon(first.pid())->geometry.center();
        doubleClick(icon);
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(first.pid()).size(), 1, 5000);
        doubleClick(icon);
        QTRY_VERIFY_WITH_TIMEOUT(shownWindows(first.pid()).isEmpty(), 5000);
        QVERIFY(dockIcon(first.pid()));

        // A later copy brings the window out of the tray and ends.
        Started later(kHelper, {"--tray", "/music/b"}, environment(runtime.path()));
        QVERIFY(later.saw("second"));
        QVERIFY(later.process.waitForFinished(5000));
        QVERIFY(first.saw("received " + QByteArray("/music/b").toHex() + " visible=1"));
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(first.pid()).size(), 1, 5000);
    }

    void withoutATrayTheWindowShows()
    {
        using namespace traydock;
        QTemporaryDir runtime, home;
        BareX x;
        QVERIFY(!x.display.isEmpty());
        Started copy(kHelper, {"--tray"}, environment(runtime.path(), x.display));
        QVERIFY(copy.saw("tray show-main-form"));
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(copy.pid(), x.display).size(), 1, 10000);
        QVERIFY(!dockIcon(copy.pid(), x.display));

        // A notification area that comes later gets the icon.
        QProcessEnvironment env = environment(runtime.path(), x.display);
        env.insert("HOME", home.path());
        Started jwm("jwm", {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(dockIcon(copy.pid(), x.display), 10000);
    }

    void jubiloStartsInTheTray()
    {
        using namespace traydock;
        QTemporaryDir runtime;
        Started first(kJubilo, {}, environment(runtime.path()), kTones);
        QTRY_VERIFY_WITH_TIMEOUT(dockIcon(first.pid()), 10000);
        QVERIFY(shownWindows(first.pid()).isEmpty());

        const QPoint icon = dockIcon(first.pid())->geometry.center();
        doubleClick(icon);
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(first.pid()).size(), 1, 5000);
        QCOMPARE(shownWindows(first.pid()).first().geometry.size(), QSize(431, 125));
        doubleClick(icon);
        QTRY_VERIFY_WITH_TIMEOUT(shownWindows(first.pid()).isEmpty(), 5000);
    }

    void secondStartLoadsItsFolderInTheFirst()
    {
        using namespace traydock;
        QVERIFY2(SoundProbe::available(), "needs the sound server that scripts/test.sh starts");
        QTemporaryDir runtime, folder1, folder2;
        QVERIFY(copyTones(folder1.path(), {"Band 1 - Tone 440.mp3", "Band 2 - Tone 550.mp3"}));
        QVERIFY(copyTones(folder2.path(), {"Band 6 - Tone 990.mp3"}));
        SoundProbe ear;
        QVERIFY2(ear.start() && ear.waitForData(), qPrintable(ear.error()));
        auto heard = [&](int ms) { return lastHeard(ear, ms); };

        QProcessEnvironment env = environment(runtime.path());
        QProcess first;
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(folder1.path());
        first.start(kJubilo, {});
        QTRY_VERIFY_WITH_TIMEOUT(!heard(200).silent, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(dockIcon(first.processId()), 10000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(QDir::tempPath());
        second.start(kJubilo, {folder2.path()});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // The first copy came forward and, once its track ends, plays from the new folder.
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(first.processId()).size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(heard(200).frequency - 990) < 8, 6000);
        QCOMPARE(soundStreams(), 1);
        first.terminate();
        first.waitForFinished(5000);
    }

    // The instance lock is held, but nothing answers at the socket: the
    // later copy says so in one box and plays what it was given itself. It
    // used to end with its argument lost, or crash in a timer of a window it
    // never made.
    void secondStartThatCannotHandOverPlaysItself()
    {
        using namespace traydock;
        QVERIFY2(SoundProbe::available(), "needs the sound server that scripts/test.sh starts");
        QTemporaryDir runtime, folder;
        QVERIFY(copyTones(folder.path(), {"Band 6 - Tone 990.mp3"}));
        const int lock = open(QFile::encodeName(runtime.path() + "/Jubilo.OneInstance.Default").constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QVERIFY(flock(lock, LOCK_EX | LOCK_NB) == 0);
        SoundProbe ear;
        QVERIFY2(ear.start() && ear.waitForData(), qPrintable(ear.error()));

        Started later(kJubilo, {folder.path()}, environment(runtime.path()), QDir::tempPath());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(lastHeard(ear, 200).frequency - 990) < 8, 10000);
        QStringList shown;
        QTRY_COMPARE_WITH_TIMEOUT((shown = RunningJubilo::visibleWindows(later.pid(), "^Jubilo$")).size(), 1, 5000);
        // The message box: the main window stays in the notification area.
        QVERIFY(!RunningJubilo::xdotool({"getwindowgeometry", "--shell", shown.first()}).contains("WIDTH=431\nHEIGHT=125"));
        // Past the main window's longest timer (2.5 s), still playing.
        QTest::qWait(3000);
        QCOMPARE(later.process.state(), QProcess::Running);
        QCOMPARE(RunningJubilo::visibleWindows(later.pid(), "^Jubilo$").size(), 1);
        QVERIFY(!lastHeard(ear, 200).silent);
        close(lock);
    }

    // "Open with" on three tracks while the jukebox runs: the first plays at
    // once, the others after it in the order given, before anything JukeBox
    // play would pick from the rest of their folder.
    void secondStartWithTracksPlaysThemInOrder()
    {
        using namespace traydock;
        QVERIFY2(SoundProbe::available(), "needs the sound server that scripts/test.sh starts");
        QTemporaryDir runtime, folder1, folder2;
        QVERIFY(copyTones(folder1.path(), {"Band 1 - Tone 440.mp3"}));
        const QStringList tones{"Band 1 - Tone 440.mp3", "Band 2 - Tone 550.mp3", "Band 3 - Tone 660.mp3",
                                "Band 4 - Tone 770.mp3", "Band 5 - Tone 880.mp3", "Band 6 - Tone 990.mp3"};
        QVERIFY(copyTones(folder2.path(), tones));
        SoundProbe ear;
        QVERIFY2(ear.start() && ear.waitForData(), qPrintable(ear.error()));
        // The tone of the last 400 ms, when both its halves sound one of the
        // tones: at a track change the outgoing and incoming tracks can
        // overlap for a moment, and the crossings of two tones at once count
        // as a pitch between them.
        const auto tone = [&] {
            const int64_t half = int64_t(200) * SoundProbe::kRate / 1000;
            const auto pitch = [](double f) {
                for (int t : {440, 550, 660, 770, 880, 990})
                    if (std::abs(f - t) < 8)
                        return t;
                return 0;
            };
            const int earlier = pitch(ear.analyse(ear.frames() - 2 * half, half).frequency);
            return earlier == pitch(ear.analyse(ear.frames() - half, half).frequency) ? earlier : 0;
        };

        QProcessEnvironment env = environment(runtime.path());
        QProcess first;
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(folder1.path());
        first.start(kJubilo, {});
        QTRY_COMPARE_WITH_TIMEOUT(tone(), 440, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(dockIcon(first.processId()), 10000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(folder2.path());
        second.start(kJubilo, {"Band 6 - Tone 990.mp3", folder2.path() + "/Band 2 - Tone 550.mp3",
                               "Band 4 - Tone 770.mp3"});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // Each tone lasts 2 s; the first given starts at once.
        QTRY_COMPARE_WITH_TIMEOUT(tone(), 990, 1500);
        int previous = 990;
        for (int expected : {550, 770}) {
            int next = 0;
            QTRY_VERIFY_WITH_TIMEOUT((next = tone()) != 0 && next != previous, 4000);
            QCOMPARE(next, expected);
            previous = next;
        }
        QCOMPARE(soundStreams(), 1);
        first.terminate();
        first.waitForFinished(5000);
    }

    void jubiloWithoutATrayShowsItsWindow()
    {
        using namespace traydock;
        QTemporaryDir runtime;
        BareX x;
        QVERIFY(!x.display.isEmpty());
        QProcess jubilo;
        jubilo.setProcessEnvironment(environment(runtime.path(), x.display));
        jubilo.setWorkingDirectory(kTones);
        jubilo.start(kJubilo, {});
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(jubilo.processId(), x.display).size(), 1, 10000);
        QCOMPARE(shownWindows(jubilo.processId(), x.display).first().geometry.size(), QSize(431, 125));
        jubilo.terminate();
        jubilo.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestE2ETray)
#include "tst_e2e_tray.moc"
