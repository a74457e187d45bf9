// The built program under a real X server: the borderless main window at its
// stored size, showing the palette at the stored places.

#include "support/RunningJubilo.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";
}

class TestE2EWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mainWindowAsStored();
    void ctrlLShowsQueueUnderneath();
    void missingDecoderEndsAfterItsMessage();
};

void TestE2EWindow::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
}

void TestE2EWindow::mainWindowAsStored()
{
    RunningJubilo jubilo(kTones);
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    // Borderless: the X window is the client area itself.
    QTRY_COMPARE(jubilo.geometry().size(), QSize(431, 125));
    const QString frame = RunningJubilo::xdotool({"getwindowname", QString::number(jubilo.window())});
    QCOMPARE(frame, QString("Jubilo"));

    struct Spot {
        const char *what;
        QPoint at;
        QColor colour;
    };
    const Spot spots[] = {
        {"title bar", {300, 10}, QColor(60, 55, 142)},
        {"left frame", {4, 60}, QColor(60, 55, 142)},
        {"right frame", {426, 60}, QColor(60, 55, 142)},
        {"bottom frame", {200, 120}, QColor(60, 55, 142)},
        {"track panel", {400, 50}, QColor(4, 0, 81)},
        {"background under the status line", {330, 30}, QColor(0, 0, 83)},
        {"transport panel", {295, 88}, QColor(0, 0, 0)},
        {"volume bar border", {22, 91}, QColor(128, 128, 0)},
        // A gap between segments: the window colour at any volume.
        {"volume bar inside", {82, 98}, QColor(0, 0, 83)},
    };
    // The status line is covered until the catalogue has tracks; with tracks
    // loaded the cover goes within a status tick, showing the window colour.
    QTRY_VERIFY_WITH_TIMEOUT(QColor(jubilo.grab().pixel(330, 30)) == QColor(0, 0, 83), 5000);
    const QImage shot = jubilo.grab();
    for (const Spot &s : spots)
        QVERIFY2(QColor(shot.pixel(s.at)) == s.colour,
                 qPrintable(QString("%1 at %2,%3 is %4").arg(s.what).arg(s.at.x()).arg(s.at.y()).arg(QColor(shot.pixel(s.at)).name())));
    // Yellow title text somewhere in the title bar.
    bool yellow = false;
    for (int x = 11; x < 110 && !yellow; ++x)
        for (int y = 3; y < 17 && !yellow; ++y)
            yellow = QColor(shot.pixel(x, y)) == QColor(255, 255, 0);
    QVERIFY(yellow);
}

void TestE2EWindow::ctrlLShowsQueueUnderneath()
{
    RunningJubilo jubilo(kTones);
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    const QRect main = jubilo.geometry();
    jubilo.key("ctrl+l");
    QString queue;
    QTRY_VERIFY((queue = RunningJubilo::xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(jubilo.pid()),
                                                  "--name", "^Playlist$"})).size() > 0);
    const QString shell = RunningJubilo::xdotool({"getwindowgeometry", "--shell", queue.split('\n').first()});
    QVERIFY2(shell.contains(QString("X=%1").arg(main.x())), qPrintable(shell));
    QVERIFY2(shell.contains(QString("Y=%1").arg(main.y() + main.height())), qPrintable(shell));
}

void TestE2EWindow::missingDecoderEndsAfterItsMessage()
{
    // The program alone, without the decoding library beside it.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QString(JUBILO_BIN) + "/jubilo", dir.path() + "/jubilo"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_LIBRARY_PATH");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(kTones);
    p.start(dir.path() + "/jubilo", {});
    QVERIFY(p.waitForStarted());
    QString box;
    QTRY_VERIFY_WITH_TIMEOUT(!(box = RunningJubilo::visibleWindows(p.processId(), "^Jubilo$").join('\n')).isEmpty(), 10000);
    // A message box, not the main window: no main window was made.
    QVERIFY(RunningJubilo::xdotool({"getwindowgeometry", "--shell", box.split('\n').first()}).contains("WIDTH=") );
    QVERIFY(!RunningJubilo::xdotool({"getwindowgeometry", "--shell", box.split('\n').first()}).contains("WIDTH=431\nHEIGHT=125"));
    // A user reads it a while: the window's timers must not fire meanwhile
    // into side windows that were never made (the longest runs 2.5 s).
    QTest::qWait(3000);
    QCOMPARE(p.state(), QProcess::Running);
    RunningJubilo::xdotool({"windowactivate", "--sync", box.split('\n').first()});
    RunningJubilo::xdotool({"key", "Return"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
}

QTEST_MAIN(TestE2EWindow)
#include "tst_e2e_window.moc"
