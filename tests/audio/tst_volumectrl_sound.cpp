// The master volume over the platform's mixer, on the test sound server: a
// level set here is the sink's volume, and one set with pactl reaches the
// mixer's cache through its change notifications. A private server that
// does not answer (SIGSTOP) at start, and a mixer without a "Master" element.
#include <QScopeGuard>
#include <QtTest>

#include "audio/volumectrl.h"
#include "PulseServer.h"
#include "TestSession.h"

namespace {

// The master volume under test, for the whole run.
MasterVolume &master()
{
    static auto *volume = new MasterVolume;
    return *volume;
}

// What InitVolumeControl raised, or an empty string.
QString initRaises()
{
    try {
        master().open();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

} // namespace

class TestVolumeCtrlSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE_SOUND_SERVER();
        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"}).isNull());
        master().open();
        QVERIFY(master().mixer()->Active());
        QCOMPARE(master().volumeMax(), 65536);
        QCOMPARE(master().fraction(), 1.0);
    }
    void cleanupTestCase() { pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"}); }

    void setVolumePercent_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("level");
        QTest::newRow("50") << 50 << 32768;
        QTest::newRow("10") << 10 << 6554; // 6553.6
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("99") << 99 << 64881; // 64880.64
    }
    void setVolumePercent()
    {
        QFETCH(int, percent);
        QFETCH(int, level);
        QVERIFY(master().setPercent(percent));
        QTRY_COMPARE(pulse::sinkVolumes(), (QList<int>{level, level}));
        master().refresh();
        QCOMPARE(master().fraction(), level / 65536.0);
    }

    void pactlReachesTheCache()
    {
        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "20000", "40001"}).isNull());
        QTRY_COMPARE(master().mixer()->ControlValue(mcMasterVolume, 1), 40001u);
        QCOMPARE(master().mixer()->ControlValue(mcMasterVolume, 0), 20000u);
        master().refresh();
        QCOMPARE(master().attenuation(), 65536 - 30000);
        QCOMPARE(master().fraction(), 30000 / 65536.0);
    }

    void stalledServerAtStart()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        const QByteArray shared = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.address().toUtf8());
        const auto restore = qScopeGuard([&] {
            server.resume();
            qputenv("PULSE_SERVER", shared);
            initRaises();
        });
        server.stop();
        QElapsedTimer took;
        took.start();
        QCOMPARE(initRaises(), "The mixer does not answer; the volume bar waits for it to come back.");
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString("%1 ms").arg(took.elapsed())));
        QCOMPARE(master().fraction(), 0.0);
        QVERIFY(!master().setPercent(50));
        QCOMPARE(master().reopenDelayMs(), 1000);

        // Picked up by the back-off once the server answers again.
        server.resume();
        QTRY_VERIFY_WITH_TIMEOUT(master().mixer()->Active(), 15000);
        QCOMPARE(master().fraction(), 1.0);
    }

    void withoutMasterSaysSo()
    {
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(QString(JUBILO_SOURCE) + "/tests/support/alsa-no-master.conf"));
        const auto restore = qScopeGuard([] {
            qunsetenv("ALSA_CONFIG_PATH");
            initRaises();
        });
        QCOMPARE(initRaises(), "Can't find audio output mixer line for PulseAudio");
        QCOMPARE(master().fraction(), 0.0);
        QVERIFY(!master().setPercent(50));
        QCOMPARE(master().reopenDelayMs(), 0); // nothing to wait for
    }
};

QTEST_GUILESS_MAIN(TestVolumeCtrlSound)
#include "tst_volumectrl_sound.moc"
