// The built program with --snapcast, playing into a private snapserver whose
// stream has jubilo-snapcast-control as its control script: what MPRIS says
// of the jukebox reaches Server.GetStatus, a Stream.Control from Snapcast's
// side reaches the jukebox, and the rooms hear it meanwhile.
#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonObject>

#include "MarkedTones.h"
#include "SnapcastRig.h"
#include "TestSession.h"
#include "support/RunningJubilo.h"

namespace {

constexpr const char *kService = "org.mpris.MediaPlayer2.jubilo";

// The jukebox's own MPRIS metadata.
QVariantMap mprisMetadata()
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, "/org/mpris/MediaPlayer2",
                                                    "org.freedesktop.DBus.Properties", "Get");
    m.setArguments({"org.mpris.MediaPlayer2.Player", "Metadata"});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant v = reply.arguments().first().value<QDBusVariant>().variant();
    return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
}

// The Jubilo stream's properties as the server reports them.
QJsonObject streamProperties(SnapcastRig &rig)
{
    const QJsonArray streams = rig.call("Server.GetStatus").toObject()["server"].toObject()["streams"].toArray();
    for (const QJsonValue &s : streams)
        if (s.toObject()["id"].toString() == rig.streamId())
            return s.toObject()["properties"].toObject();
    return {};
}

} // namespace

class TestE2ESnapcast : public QObject {
    Q_OBJECT

private slots:
    void controlScriptShowsAndControlsTheJukebox()
    {
        JUBILO_REQUIRE(SnapcastRig::missing());
        JUBILO_REQUIRE(QDBusConnection::sessionBus().isConnected() ? QString()
                                                                   : QStringLiteral("no session bus"));
        QTemporaryDir music;
        QVERIFY(music.isValid());
        // Long enough that none ends by itself meanwhile.
        for (const char *name : {"Kitchen Tune.mp3", "Garden Tune.mp3", "Hall Tune.mp3"})
            QVERIFY(markedtones::make(music.filePath(name), 30.0));

        SnapcastRig rig;
        rig.setControlScript(QString(JUBILO_BIN) + "/jubilo-snapcast-control");
        QVERIFY2(rig.start(), qPrintable(rig.error()));
        const int64_t from[2] = {rig.frames(0), rig.frames(1)};
        RunningJubilo jubilo(music.path(), {"--snapcast=" + rig.sourceAddress()});
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QTRY_COMPARE_WITH_TIMEOUT(bus->servicePid(kService).value(), uint(jubilo.pid()), 10000);

        // Now playing, as the jukebox says it, in the server's status.
        QString title;
        QTRY_VERIFY_WITH_TIMEOUT(!(title = mprisMetadata().value("xesam:title").toString()).isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(streamProperties(rig)["metadata"].toObject()["title"].toString(), title, 10000);
        const QJsonObject props = streamProperties(rig);
        QCOMPARE(props["playbackStatus"].toString(), QStringLiteral("playing"));
        QVERIFY(props["canGoNext"].toBool());
        QVERIFY(props["canControl"].toBool());
        QCOMPARE(props["metadata"].toObject()["duration"].toDouble(),
                 mprisMetadata().value("mpris:length").toLongLong() / 1e6);

        // Both rooms hear it.
        QVERIFY(rig.waitForFrames(from, SnapcastRig::kRate * 3, 15000));
        for (int r = 0; r < 2; ++r) {
            const std::vector<int16_t> heard = rig.room(r, rig.frames(r) - SnapcastRig::kRate);
            QVERIFY2(std::any_of(heard.begin(), heard.end(), [](int16_t s) { return std::abs(s) > 1000; }),
                     qPrintable(QStringLiteral("room %1 hears nothing").arg(r)));
        }

        // Next from Snapcast's side: another track, in the jukebox and in
        // the server's status.
        const QString trackId = mprisMetadata().value("mpris:trackid").value<QDBusObjectPath>().path();
        const QJsonValue ok = rig.call("Stream.Control", {{"id", rig.streamId()}, {"command", "next"}});
        QVERIFY2(!ok.isUndefined(), qPrintable(rig.error()));
        QTRY_VERIFY_WITH_TIMEOUT(mprisMetadata().value("mpris:trackid").value<QDBusObjectPath>().path() != trackId,
                                 5000);
        const QString next = mprisMetadata().value("xesam:title").toString();
        QTRY_COMPARE_WITH_TIMEOUT(streamProperties(rig)["metadata"].toObject()["title"].toString(), next, 5000);

        // Pause, and the status follows.
        QVERIFY(!rig.call("Stream.Control", {{"id", rig.streamId()}, {"command", "pause"}}).isUndefined());
        QTRY_COMPARE_WITH_TIMEOUT(streamProperties(rig)["playbackStatus"].toString(), QStringLiteral("paused"), 5000);
    }

    // A restarted server: said once, and the jukebox plays into it again by
    // itself (its output is tried again after 1, 2, 4 ... up to 10 s).
    void restartedServerIsPlayedIntoAgain()
    {
        JUBILO_REQUIRE(SnapcastRig::missing());
        QTemporaryDir music;
        QVERIFY(music.isValid());
        for (const char *name : {"One Tune.mp3", "Two Tune.mp3"})
            QVERIFY(markedtones::make(music.filePath(name), 30.0));
        SnapcastRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error()));
        RunningJubilo jubilo(music.path(), {"--snapcast=" + rig.sourceAddress()});
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        // Both rooms have played sound since frame since[room].
        const auto hearsSince = [&rig](const int64_t since[2]) {
            for (int r = 0; r < 2; ++r) {
                const std::vector<int16_t> heard = rig.room(r, since[r]);
                if (std::none_of(heard.begin(), heard.end(), [](int16_t s) { return std::abs(s) > 1000; }))
                    return false;
            }
            return true;
        };
        const int64_t start[2] = {rig.frames(0), rig.frames(1)};
        QTRY_VERIFY_WITH_TIMEOUT(hearsSince(start), 10000);

        rig.killServer();
        // The failure is said in a message box, once.
        const auto dialogs = [&jubilo] {
            const QStringList shown = RunningJubilo::visibleWindows(jubilo.pid(), "^Jubilo$");
            return std::count_if(shown.begin(), shown.end(), RunningJubilo::isDialog);
        };
        QTRY_COMPARE_WITH_TIMEOUT(dialogs(), 1, 5000);
        QTest::qWait(2000);
        QVERIFY2(rig.startServer(), qPrintable(rig.error()));
        QElapsedTimer back;
        back.start();
        const int64_t again[2] = {rig.frames(0), rig.frames(1)};
        QTRY_VERIFY_WITH_TIMEOUT(hearsSince(again), 20000);
        qInfo("heard again %lld ms after the server came back", back.elapsed());
        QCOMPARE(dialogs(), 1);
    }

    // The guest lock refuses Snapcast's Next as it refuses any MPRIS call.
    void guestLockHoldsForSnapcast()
    {
        JUBILO_REQUIRE(SnapcastRig::missing());
        QTemporaryDir music;
        QVERIFY(music.isValid());
        for (const char *name : {"One Tune.mp3", "Two Tune.mp3"})
            QVERIFY(markedtones::make(music.filePath(name), 30.0));
        SnapcastRig rig;
        rig.setControlScript(QString(JUBILO_BIN) + "/jubilo-snapcast-control");
        QVERIFY2(rig.start(), qPrintable(rig.error()));
        RunningJubilo jubilo(music.path(), {"--guest-lock", "--snapcast=" + rig.sourceAddress()}, {}, "2468\n");
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QTRY_COMPARE_WITH_TIMEOUT(bus->servicePid(kService).value(), uint(jubilo.pid()), 10000);
        QString title;
        QTRY_VERIFY_WITH_TIMEOUT(!(title = mprisMetadata().value("xesam:title").toString()).isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(streamProperties(rig)["metadata"].toObject()["title"].toString(), title, 10000);
        const QString trackId = mprisMetadata().value("mpris:trackid").value<QDBusObjectPath>().path();

        // The server sees what MPRIS says under the lock, and refuses by itself.
        QCOMPARE(streamProperties(rig)["canGoNext"].toBool(), false);
        const QJsonValue refused = rig.call("Stream.Control", {{"id", rig.streamId()}, {"command", "next"}});
        QVERIFY(refused.isUndefined());
        QVERIFY2(rig.error().contains("canGoNext"), qPrintable(rig.error()));
        QTest::qWait(1000);
        QCOMPARE(mprisMetadata().value("mpris:trackid").value<QDBusObjectPath>().path(), trackId);
    }
};

QTEST_MAIN(TestE2ESnapcast)
#include "tst_e2e_snapcast.moc"
