// A sound server that stops answering (SIGSTOP) while the jukebox plays:
// the window must go on answering. Space skips to the next track, which
// has to drop the stalled stream, and Ctrl+L must still bring up the queue
// window at once.

#include "support/RunningJubilo.h"

#include "PulseServer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

namespace {
const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";
}

class TestE2EStall : public QObject {
    Q_OBJECT
private slots:
    void stalledServerLeavesTheWindowAnswering();
};

void TestE2EStall::stalledServerLeavesTheWindowAnswering()
{
    PulseServer server;
    QVERIFY2(server.start(), qPrintable(server.log()));
    QProcessEnvironment env;
    env.insert("PULSE_SERVER", server.address());
    RunningJubilo jubilo(kTones, {}, env);
    QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
    QTRY_VERIFY_WITH_TIMEOUT(!pulse::pactl({"list", "short", "sink-inputs"}, server.address()).trimmed().isEmpty(),
                             10000);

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

QTEST_MAIN(TestE2EStall)
#include "tst_e2e_stall.moc"
