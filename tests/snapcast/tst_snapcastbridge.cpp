// The control script's side of snapserver's plug-in protocol, without a
// jukebox: MPRIS's properties mapped to Snapcast's, and the answers to what
// the server may send. The whole way through is tst_e2e_snapcast.
#include <QtTest>

#include <QDBusObjectPath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include "SnapcastBridge.h"

class TestSnapcastBridge : public QObject {
    Q_OBJECT

    // The one line the bridge answers `line` with.
    static QJsonObject answer(snapcast::Bridge &bridge, const QByteArray &line)
    {
        QSignalSpy sent(&bridge, &snapcast::Bridge::send);
        bridge.handleLine(line);
        if (sent.count() != 1)
            return {};
        const QByteArray out = sent.first().first().toByteArray();
        return out.endsWith('\n') ? QJsonDocument::fromJson(out).object() : QJsonObject();
    }

private slots:
    void mapsMprisProperties()
    {
        const QVariantMap player{
            {"PlaybackStatus", "Paused"},
            {"CanGoNext", true},
            {"CanGoPrevious", true},
            {"CanPlay", true},
            {"CanPause", true},
            {"CanSeek", false},
            {"CanControl", true},
            {"Metadata", QVariantMap{{"mpris:trackid", QVariant::fromValue(QDBusObjectPath("/jubilo/track/7"))},
                                     {"mpris:length", qlonglong(183500000)},
                                     {"xesam:title", "Kitchen Tune"},
                                     {"xesam:artist", QStringList{"The Cooks"}},
                                     {"xesam:album", "Recipes"}}},
        };
        const QJsonObject p = snapcast::streamProperties(player, 61250000, true);
        QCOMPARE(p["playbackStatus"].toString(), QStringLiteral("paused"));
        QCOMPARE(p["position"].toDouble(), 61.25);
        QVERIFY(p["canGoNext"].toBool() && p["canControl"].toBool() && !p["canSeek"].toBool());
        const QJsonObject m = p["metadata"].toObject();
        QCOMPARE(m["title"].toString(), QStringLiteral("Kitchen Tune"));
        QCOMPARE(m["artist"].toArray(), QJsonArray{"The Cooks"});
        QCOMPARE(m["album"].toString(), QStringLiteral("Recipes"));
        QCOMPARE(m["duration"].toDouble(), 183.5);
        QCOMPARE(m["trackId"].toString(), QStringLiteral("/jubilo/track/7"));

        // No jukebox: a stopped stream nobody can control, whatever was said.
        const QJsonObject none = snapcast::streamProperties(player, 0, false);
        QCOMPARE(none["playbackStatus"].toString(), QStringLiteral("stopped"));
        QVERIFY(!none["canControl"].toBool() && !none["canPlay"].toBool());
        QVERIFY(!none.contains("metadata"));
    }

    void answersTheServer_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("error");
        QTest::newRow("not JSON") << QByteArray("{nope") << -32700;
        QTest::newRow("unknown method") << QByteArray(R"({"id":3,"jsonrpc":"2.0","method":"Plugin.Stream.Nope"})")
                                        << -32601;
        QTest::newRow("a property") << QByteArray(R"({"id":4,"jsonrpc":"2.0","method":"Plugin.Stream.Player.SetProperty","params":{"volume":30}})")
                                    << -32602;
        QTest::newRow("an unknown command") << QByteArray(R"({"id":5,"jsonrpc":"2.0","method":"Plugin.Stream.Player.Control","params":{"command":"shuffle"}})")
                                            << -32602;
        QTest::newRow("seek without its offset") << QByteArray(R"({"id":6,"jsonrpc":"2.0","method":"Plugin.Stream.Player.Control","params":{"command":"seek","params":{}}})")
                                                 << -32602;
        // With no jukebox on the bus the call itself fails.
        QTest::newRow("next, nobody there") << QByteArray(R"({"id":7,"jsonrpc":"2.0","method":"Plugin.Stream.Player.Control","params":{"command":"next"}})")
                                            << -32603;
        QTest::newRow("properties, nobody there") << QByteArray(R"({"id":8,"jsonrpc":"2.0","method":"Plugin.Stream.Player.GetProperties"})")
                                                  << 0;
    }
    void answersTheServer()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, error);
        snapcast::Bridge bridge(QDBusConnection(QStringLiteral("none")), "org.mpris.MediaPlayer2.jubilo");
        const QJsonObject reply = answer(bridge, line);
        QCOMPARE(reply["jsonrpc"].toString(), QStringLiteral("2.0"));
        if (error == 0) {
            QCOMPARE(reply["result"].toObject()["playbackStatus"].toString(), QStringLiteral("stopped"));
            QCOMPARE(reply["id"].toInt(), 8);
        } else {
            QCOMPARE(reply["error"].toObject()["code"].toInt(), error);
        }
    }

    void startsReadyThenProperties()
    {
        snapcast::Bridge bridge(QDBusConnection(QStringLiteral("none")), "org.mpris.MediaPlayer2.jubilo");
        QSignalSpy sent(&bridge, &snapcast::Bridge::send);
        bridge.start();
        QCOMPARE(sent.count(), 2);
        QCOMPARE(QJsonDocument::fromJson(sent[0][0].toByteArray())["method"].toString(),
                 QStringLiteral("Plugin.Stream.Ready"));
        QCOMPARE(QJsonDocument::fromJson(sent[1][0].toByteArray())["method"].toString(),
                 QStringLiteral("Plugin.Stream.Player.Properties"));
        // A response or notification from the server needs no answer.
        bridge.handleLine(R"({"id":1,"jsonrpc":"2.0","result":"ok"})");
        QCOMPARE(sent.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSnapcastBridge)
#include "tst_snapcastbridge.moc"
