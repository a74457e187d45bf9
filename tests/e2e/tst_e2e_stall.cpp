// A sound server that stops answering (SIGSTOP) while the jukebox plays:
// the window must go on answering. Space skips to the next track, which
// has to drop the stalled stream, and Ctrl+L must still bring up the queue
// window at once. Left stopped for half a minute, while the jukebox tries
// its output again and again, no key, volume click or MPRIS write waits.

#include "support/RunningJubilo.h"

#include "PulseServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {
const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";

// The most an input may wait for the window, beyond what it takes with a
// server that answers.
constexpr qint64 kGoalMs = 100;

// One call of xdotool, so that it is looked at every few ms.
bool queueShown(const RunningJubilo &j)
{
    return !RunningJubilo::xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(j.pid()), "--name",
                                    "^Playlist$"})
                .isEmpty();
}

// Keys go to the window with the focus, which a message box that has just
// come up may have taken: the main window is activated until it has it.
// Taking the focus is the program's own doing too.
void keyToMain(const RunningJubilo &j, const QString &keys)
{
    const QString id = QString::number(j.window());
    QDeadlineTimer deadline(5000);
    QDeadlineTimer again(0);
    while (RunningJubilo::xdotool({"getwindowfocus"}) != id && !deadline.hasExpired()) {
        if (again.hasExpired()) {
            RunningJubilo::xdotool({"windowactivate", id});
            again.setRemainingTime(200);
        }
        QThread::msleep(2);
    }
    RunningJubilo::xdotool({"key", keys});
}

// Ctrl+L shows or hides the queue window: ms from the key until the X server
// shows the change, after `first` (another input the window takes before
// the key); -1 when it never came.
qint64 queueToggled(const RunningJubilo &j, const std::function<void()> &first = {})
{
    const bool shown = queueShown(j);
    if (first)
        first();
    QElapsedTimer t;
    t.start();
    keyToMain(j, "ctrl+l");
    while (queueShown(j) == shown) {
        if (t.elapsed() > 5000)
            return -1;
        QThread::msleep(2);
    }
    return t.elapsed();
}

// The volume bar's column x, in the main window's coordinates.
QPoint bar(int x) { return {22 + x, 86 + 5 + 7}; }

// ms until the player's MPRIS object has taken a volume; -1 for an error.
qint64 mprisVolumeSet(double level)
{
    QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.jubilo", "/org/mpris/MediaPlayer2",
                                                    "org.freedesktop.DBus.Properties", "Set");
    m.setArguments({"org.mpris.MediaPlayer2.Player", "Volume", QVariant::fromValue(QDBusVariant(level))});
    QElapsedTimer t;
    t.start();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage ? t.elapsed() : -1;
}
QProcessEnvironment environmentOf(const PulseServer &server)
{
    QProcessEnvironment env;
    env.insert("PULSE_SERVER", server.address());
    return env;
}

// The jukebox's stream is on the server: it plays there.
bool playsOn(const PulseServer &server)
{
    return QTest::qWaitFor(
        [&] { return !pulse::pactl({"list", "short", "sink-inputs"}, server.address()).trimmed().isEmpty(); },
        10000);
}
} // namespace

class TestE2EStall : public QObject {
    Q_OBJECT
private slots:
    void stalledServerLeavesTheWindowAnswering();
    void stoppedServerHoldsUpNoInput();
};

void TestE2EStall::stalledServerLeavesTheWindowAnswering()
{
    PulseServer server;
    QVERIFY2(server.start(), qPrintable(server.log()));
    RunningJubilo jubilo(kTones, {}, environmentOf(server));
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QVERIFY(playsOn(server));

    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(server.pid()), SIGCONT); });
    QTest::qWait(300); // the playback thread is now stuck in its write
    jubilo.key("space");
    QElapsedTimer answered;
    answered.start();
    jubilo.key("ctrl+l");
    QTRY_VERIFY_WITH_TIMEOUT(!RunningJubilo::visibleWindows(jubilo.pid(), "^Playlist$").isEmpty(), 1000);
    qInfo("queue window shown %lld ms after Ctrl+L", answered.elapsed());
}

// The track stalls and ends after 2.5 s, and the output is tried again
// after 1, 2, 4, 8 and 10 s, each try waiting up to a second for the
// server: none of that may hold the window. Inputs go in one after another
// for 30 s; each is timed from outside and compared to what it takes while
// the server answers, so that a slow machine slows both alike.
void TestE2EStall::stoppedServerHoldsUpNoInput()
{
    PulseServer server;
    QVERIFY2(server.start(), qPrintable(server.log()));
    RunningJubilo jubilo(kTones, {}, environmentOf(server));
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QVERIFY(playsOn(server));
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY2(bus, "needs the session bus that scripts/test.sh starts");
    QTRY_COMPARE(bus->servicePid("org.mpris.MediaPlayer2.jubilo").value(), uint(jubilo.pid()));

    int round = 0;
    struct Input {
        const char *name;
        std::function<qint64()> answer;
        qint64 usual = 0;
        QList<qint64> stopped;
    };
    Input inputs[] = {
        {"key", [&] { return queueToggled(jubilo); }, 0, {}},
        {"volume click", [&] { return queueToggled(jubilo, [&] { jubilo.click(bar(++round % 2 ? 30 : 100)); }); }, 0, {}},
        {"MPRIS volume", [&] { return mprisVolumeSet(++round % 2 ? 0.25 : 0.75); }, 0, {}},
    };
    for (int i = 0; i < 4; ++i) {
        for (Input &input : inputs) {
            const qint64 ms = input.answer();
            QVERIFY2(ms >= 0, input.name);
            input.usual = std::max(input.usual, ms);
        }
    }

    server.stop();
    const auto resume = qScopeGuard([&] { server.resume(); });
    QElapsedTimer stopped;
    stopped.start();
    for (int i = 0; stopped.elapsed() < 30000; ++i) {
        Input &input = inputs[i % std::size(inputs)];
        qint64 ms = input.answer();
        // The failure's message box may come up between the focus check and
        // the key and take the key: the window answered, the key went
        // elsewhere. Once more then; a window that waits shows as a time.
        if (ms < 0)
            ms = input.answer();
        input.stopped << ms;
        QThread::msleep(100);
    }
    server.resume();

    QStringList late;
    for (const Input &input : inputs) {
        QStringList times;
        for (const qint64 ms : input.stopped) {
            times << QString::number(ms);
            if (ms < 0 || ms > input.usual + kGoalMs)
                late << QString("%1 %2 ms").arg(input.name).arg(ms);
        }
        qInfo("%s: %lld ms at most with the server answering; stopped: %s", input.name, input.usual,
              qPrintable(times.join(' ')));
    }
    QVERIFY2(late.isEmpty(), qPrintable(QString("waited beyond %1 ms more than usual: ").arg(kGoalMs) + late.join(", ")));
}

QTEST_MAIN(TestE2EStall)
#include "tst_e2e_stall.moc"
