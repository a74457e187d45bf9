// The volume bar of the built program under a real X server, over a private
// PulseAudio server of its own (so it can be stopped): a press sets the
// sink's volume, a volume set with pactl shows after the next key, and the
// server going away and coming back costs one message and no busy loop. A
// server that stops answering (SIGSTOP) leaves the window and MPRIS
// answering, at start too; a mixer without "Master" says so once.

#include "support/RunningJubilo.h"

#include "PulseServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";
const QString kNoMaster = QString(JUBILO_SOURCE) + "/tests/support/alsa-no-master.conf";
const QColor kBackground(0, 0, 83), kSegment(133, 91, 208);

// Column x of the bar, in its middle row, in the main window's coordinates.
QPoint bar(int x) { return {22 + x, 86 + 5 + 7}; }

QProcessEnvironment reaching(const PulseServer &server)
{
    QProcessEnvironment env;
    env.insert("PULSE_SERVER", server.address());
    return env;
}

// Whether the bar shows column x filled and column `empty` not.
bool showsUpTo(const RunningJubilo &j, int filled, int empty)
{
    const QImage shot = j.grab();
    return QColor(shot.pixel(bar(filled))) == kSegment && QColor(shot.pixel(bar(empty))) == kBackground;
}

int messages(const RunningJubilo &j)
{
    // The message box is named after the program, like its main window.
    QStringList found = RunningJubilo::visibleWindows(j.pid(), "^Jubilo$");
    found.removeAll(QString::number(j.window()));
    return int(found.size());
}

// CPU seconds the process has used.
double cpuSeconds(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Fields 14 and 15, after the command name in parentheses.
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Presses shift until the bar shows the server's 100 %, for up to 30 s.
bool showsFullAgain(const RunningJubilo &j)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        j.key("shift");
        QThread::msleep(250);
        if (showsUpTo(j, 131, 0))
            return true;
    }
    return false;
}

// A call to the player's MPRIS object that must be answered within a second.
QDBusMessage mprisCall(const QString &method, const QVariantList &args)
{
    QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.jubilo", "/org/mpris/MediaPlayer2",
                                                    "org.freedesktop.DBus.Properties", method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
}

} // namespace

class TestE2EVolume : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    }

    void pressSetsTheSink()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        RunningJubilo jubilo(kTones, {}, reaching(server));
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        // Drawn from the mixer at start: the new sink is at 100 %.
        QTRY_VERIFY(showsUpTo(jubilo, 131, 0));

        jubilo.click(bar(67));
        QTRY_COMPARE(pulse::sinkVolumes(server.address()), (QList<int>{32768, 32768}));
        // 50 %: segments up to column 68.
        QTRY_VERIFY(showsUpTo(jubilo, 68, 70));
        QCOMPARE(messages(jubilo), 0);
    }

    void pactlShowsAfterTheNextKey()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        RunningJubilo jubilo(kTones, {}, reaching(server));
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QTRY_VERIFY(showsUpTo(jubilo, 131, 0));

        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "25%"}, server.address()).isNull());
        // 16384 of 65536: n = 34. The level reaches the cache at once and the
        // bar within a refresh; each key redraws it.
        QDeadlineTimer deadline(10000);
        bool shown = false;
        while (!shown && !deadline.hasExpired()) {
            jubilo.key("shift");
            QThread::msleep(200);
            shown = showsUpTo(jubilo, 33, 41);
        }
        QVERIFY(shown);
        QCOMPARE(messages(jubilo), 0);
    }

    void serverGoneAndBack()
    {
        // Nothing to play: a playing track would add the player's own message
        // about its output, and this counts the mixer's.
        QTemporaryDir empty;
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        RunningJubilo jubilo(empty.path(), {}, reaching(server));
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QTRY_VERIFY(showsUpTo(jubilo, 131, 0));

        server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(messages(jubilo), 1, 10000);
        // While it is gone the program waits: no busy loop on the dead descriptor.
        const double before = cpuSeconds(jubilo.pid());
        QThread::sleep(3);
        const double used = cpuSeconds(jubilo.pid()) - before;
        QVERIFY2(before >= 0 && used < 1.0, qPrintable(QString("%1 s of CPU in 3 s").arg(used)));
        jubilo.key("shift");
        QTRY_VERIFY(QColor(jubilo.grab().pixel(bar(1))) == kBackground); // empty while gone

        QVERIFY2(server.start(), qPrintable(server.log()));
        // Reopened within the back-off; the new sink is at 100 %.
        QDeadlineTimer deadline(30000);
        bool back = false;
        while (!back && !deadline.hasExpired()) {
            jubilo.key("shift");
            QThread::msleep(250);
            back = showsUpTo(jubilo, 131, 0);
        }
        QVERIFY(back);
        jubilo.click(bar(67));
        QTRY_COMPARE(pulse::sinkVolumes(server.address()), (QList<int>{32768, 32768}));
        QCOMPARE(messages(jubilo), 1);
    }

    void startsWhileServerStopped()
    {
        QTemporaryDir empty;
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        server.stop();
        const auto resume = qScopeGuard([&] { server.resume(); });
        RunningJubilo jubilo(empty.path(), {}, reaching(server));
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        // The mixer does not answer: said once, an empty bar.
        QTRY_COMPARE_WITH_TIMEOUT(messages(jubilo), 1, 10000);
        // The box may come before the window's next paint.
        QTRY_COMPARE(QColor(jubilo.grab().pixel(bar(1))), kBackground);

        server.resume();
        QVERIFY(showsFullAgain(jubilo));
        QCOMPARE(messages(jubilo), 1);
    }

    void stalledServerLeavesWindowAndMprisAnswering()
    {
        QTemporaryDir empty;
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        RunningJubilo jubilo(empty.path(), {}, reaching(server));
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QTRY_VERIFY(showsUpTo(jubilo, 131, 0));
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(bus, "needs the session bus that scripts/test.sh starts");
        QTRY_COMPARE(bus->servicePid("org.mpris.MediaPlayer2.jubilo").value(), uint(jubilo.pid()));

        server.stop();
        const auto resume = qScopeGuard([&] { server.resume(); });
        jubilo.click(bar(67));
        QElapsedTimer answered;
        answered.start();
        jubilo.key("ctrl+l");
        QTRY_VERIFY_WITH_TIMEOUT(!RunningJubilo::visibleWindows(jubilo.pid(), "^Playlist$").isEmpty(), 1000);
        qInfo("queue window shown %lld ms after the press", answered.elapsed());

        const QString player = "org.mpris.MediaPlayer2.Player";
        for (double level : {0.25, 0.5, 0.75}) {
            const QDBusMessage set = mprisCall("Set", {player, "Volume", QVariant::fromValue(QDBusVariant(level))});
            QVERIFY2(set.type() == QDBusMessage::ReplyMessage, qPrintable(set.errorMessage()));
        }
        const QDBusMessage get = mprisCall("Get", {player, "Volume"});
        QVERIFY2(get.type() == QDBusMessage::ReplyMessage, qPrintable(get.errorMessage()));

        // The stall then counts as the server gone: one message, and back with it.
        QTRY_COMPARE_WITH_TIMEOUT(messages(jubilo), 1, 10000);
        server.resume();
        // The write it kept lands first; then another program sets the level.
        QThread::msleep(300);
        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"}, server.address()).isNull());
        QVERIFY(showsFullAgain(jubilo));
        QCOMPARE(messages(jubilo), 1);
    }

    void withoutMasterSaysSoOnceAndPlays()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        QProcessEnvironment env = reaching(server);
        env.insert("ALSA_CONFIG_PATH", kNoMaster);
        RunningJubilo jubilo(kTones, {}, env);
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QTRY_COMPARE_WITH_TIMEOUT(messages(jubilo), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !pulse::pactl({"list", "short", "sink-inputs"}, server.address()).trimmed().isEmpty(), 10000);
        // Presses set nothing and say nothing more.
        jubilo.click(bar(67));
        jubilo.click(bar(30));
        QThread::sleep(2);
        QCOMPARE(messages(jubilo), 1);
        QCOMPARE(QColor(jubilo.grab().pixel(bar(1))), kBackground);
        QCOMPARE(pulse::sinkVolumes(server.address()), (QList<int>{65536, 65536}));
    }
};

QTEST_MAIN(TestE2EVolume)
#include "tst_e2e_volume.moc"
