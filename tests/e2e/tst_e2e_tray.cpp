// The tray icon and the single-instance guard under a real X server with
// jwm's notification area (kit_helper stands for the program): the icon
// docks, double clicks show and hide the window, a later copy brings it out
// of the tray; without a notification area the window shows.
#include "support/TrayDock.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kHelper = QString(JUBILO_BIN) + "/kit_helper";

// A started program whose output is read line by line.
struct Started {
    QProcess process;
    QByteArray out;

    Started(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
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

        const QPoint icon = dockIcon(first.pid())->center();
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
        QProcess xvfb;
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForReadyRead(10000));
        const QString display = ":" + QString::fromLatin1(xvfb.readAllStandardOutput()).trimmed();

        Started copy(kHelper, {"--tray"}, environment(runtime.path(), display));
        QVERIFY(copy.saw("tray show-main-form"));
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(copy.pid(), display).size(), 1, 10000);
        QVERIFY(!dockIcon(copy.pid(), display));

        // A notification area that comes later gets the icon.
        QProcessEnvironment env = environment(runtime.path(), display);
        env.insert("HOME", home.path());
        Started jwm("jwm", {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(dockIcon(copy.pid(), display), 10000);

        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestE2ETray)
#include "tst_e2e_tray.moc"
