// A party killed mid-song comes back: started with --resume (Keep Session)
// and Level Loudness in a folder of 20 s tones, five songs typed into the
// queue, the track half played and measured, the jukebox is killed with
// SIGKILL. Started again with --resume, the same track plays within 3 s of
// where it was (asked over MPRIS), and the queue, in the same order, and the
// measurements are back (the journal the new copy keeps says so).

#include "support/RunningJubilo.h"

#include "jukebox/SessionJournal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>

namespace {

QVariant mprisProperty(const QString &name)
{
    QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.jubilo", "/org/mpris/MediaPlayer2",
                                                    "org.freedesktop.DBus.Properties", "Get");
    m.setArguments({QString("org.mpris.MediaPlayer2.Player"), name});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
}

std::optional<SessionState> kept(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString why;
    return journal::decode(file.readAll(), &why);
}

bool makeTone(const QString &dir, int index, int hz)
{
    const QString wav = dir + "/t.wav";
    const QString mp3 = QString("%1/%2 Tone %3.mp3").arg(dir).arg(index, 2, 10, QChar('0')).arg(hz);
    return QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "20", "sine", QString::number(hz),
                                     "vol", "0.3"}) == 0
           && QProcess::execute("lame", {"--quiet", "-b", "128", wav, mp3}) == 0 && QFile::remove(wav);
}

} // namespace

class TestE2EResume : public QObject {
    Q_OBJECT
private slots:
    void killedPartyComesBack();
};

void TestE2EResume::killedPartyComesBack()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the session bus that scripts/test.sh starts");
    QTemporaryDir music, state;
    for (int i = 1; i <= 8; ++i)
        QVERIFY(makeTone(music.path(), i, 300 + 60 * i));
    QProcessEnvironment env;
    env.insert("XDG_STATE_HOME", state.path());
    const QString journalPath = state.path() + "/jubilo/session.json";

    std::optional<SessionState> before;
    {
        RunningJubilo jubilo(music.path(), {"--resume", "--level-loudness"}, env);
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        for (const char *number : {"002", "005", "003", "008", "006"}) {
            for (const char digit : std::string(number))
                jubilo.key(QString(digit));
            QTest::qWait(150);
        }
        // Half of the track played, the queue and a measurement kept.
        QVERIFY(QTest::qWaitFor(
            [&] {
                before = kept(journalPath);
                return before && before->queue.size() == 5 && before->positionMs > 9000 && !before->gains.empty();
            },
            20000));
        ::kill(pid_t(jubilo.pid()), SIGKILL);
    }
    QStringList queued;
    for (const SessionState::Queued &q : before->queue)
        queued << QString::fromStdString(q.path).section('/', -1).left(2);
    QCOMPARE(queued, (QStringList{"02", "05", "03", "08", "06"}));
    // What the journal last said is at most a second old: where it was is
    // between that and a second later.
    const int wasAt = before->positionMs + 500;

    RunningJubilo again(music.path(), {"--resume"}, env);
    QVERIFY2(again.started(), qPrintable(again.output()));
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QTRY_COMPARE_WITH_TIMEOUT(bus->servicePid("org.mpris.MediaPlayer2.jubilo").value(), uint(again.pid()), 10000);
    const QVariantMap metadata = qdbus_cast<QVariantMap>(mprisProperty("Metadata"));
    QCOMPARE(QUrl(metadata.value("xesam:url").toString()).toLocalFile().toStdString(), before->playing);
    const qlonglong position = mprisProperty("Position").toLongLong() / 1000;
    qInfo("kept at %d ms, resumed at %lld ms", before->positionMs, position);
    QVERIFY2(std::abs(position - wasAt) <= 3000, qPrintable(QString::number(position)));
    QCOMPARE(mprisProperty("PlaybackStatus").toString(), "Playing");
    // The new copy keeps the session on: its journal holds the same queue
    // and the measurements.
    std::optional<SessionState> after;
    QVERIFY(QTest::qWaitFor(
        [&] {
            after = kept(journalPath);
            return after && after->positionMs != before->positionMs;
        },
        5000));
    QCOMPARE(after->queue, before->queue);
    QCOMPARE(after->playing, before->playing);
    for (const auto &gain : before->gains)
        QVERIFY(std::find(after->gains.begin(), after->gains.end(), gain) != after->gains.end());
}

QTEST_MAIN(TestE2EResume)
#include "tst_e2e_resume.moc"
