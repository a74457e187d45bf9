// The master volume operations over the simulated mixer: the level
// arithmetic, the cached fraction, and a device that is missing or goes away.
#include <QtTest>

#include "audio/volumectrl.h"
#include "platform/ErrorGuard.h"
#include "MixerLayouts.h"

#include <climits>

using namespace mixer;
using namespace layouts;
using Call = SimulatedMixerDevice::Call;
using Write = SimulatedMixerDevice::Write;

namespace {

// The master volume under test, for the whole run.
MasterVolume &master()
{
    static auto *volume = new MasterVolume;
    return *volume;
}

// Opens the volume control over a simulated card and returns the card.
SimulatedMixerDevice *init(std::unique_ptr<SimulatedMixerDevice> device)
{
    SimulatedMixerDevice *raw = device.get();
    master().open(std::move(device));
    return raw;
}

SimulatedMixerDevice *init(uint32_t maximum, std::vector<uint32_t> values, uint32_t minimum = 0)
{
    auto device = card();
    auto &volume = masterVolume(*device);
    volume.control.minimum = minimum;
    volume.control.maximum = maximum;
    device->destinations[0].line.channels = uint32_t(values.size());
    volume.values = std::move(values);
    return init(std::move(device));
}

} // namespace
Q_DECLARE_METATYPE(std::vector<uint32_t>)
Q_DECLARE_METATYPE(SimulatedMixerDevice::Call)

class TestVolumeCtrl : public QObject {
    Q_OBJECT

    QStringList m_reports;

private slots:
    void init()
    {
        m_reports.clear();
        errorguard::reporter() = [this](const std::string &m) { m_reports << QString::fromStdString(m); };
    }
    void cleanup() { errorguard::reporter() = nullptr; }

    void setVolumePercent_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<uint32_t>("level");
        QTest::newRow("0") << 0 << 0u;
        QTest::newRow("10, just below a tenth") << 10 << 6553u;
        QTest::newRow("50, tie to even") << 50 << 32768u;
        QTest::newRow("70, tie to even") << 70 << 45874u;
        QTest::newRow("90") << 90 << 58982u;
        QTest::newRow("99") << 99 << 64880u;
        QTest::newRow("100") << 100 << 65535u;
    }
    void setVolumePercent()
    {
        QFETCH(int, percent);
        QFETCH(uint32_t, level);
        SimulatedMixerDevice *sim = ::init(65535, {1, 1});
        QVERIFY(master().setPercent(percent));
        // Two writes, one per channel, the first with the old second value.
        const std::vector<Write> expected{{kMasterVolume, 2, {level, 1}}, {kMasterVolume, 2, {level, level}}};
        QCOMPARE(sim->writes, expected);
        // The cached level moves only with RefreshVolume.
        QCOMPARE(master().fraction(), 1.0 / 65535);
        master().refresh();
        QCOMPARE(master().fraction(), double(level) / 65535);
    }

    void percentOutOfRange_data()
    {
        QTest::addColumn<int>("percent");
        QTest::newRow("101") << 101;
        QTest::newRow("-1") << -1;
        QTest::newRow("INT_MIN") << INT_MIN;
        QTest::newRow("INT_MAX") << INT_MAX;
    }
    void percentOutOfRange()
    {
        QFETCH(int, percent);
        SimulatedMixerDevice *sim = ::init(65535, {1, 1});
        QVERIFY(!master().setPercent(percent));
        QVERIFY(sim->writes.empty());
    }

    void sameLevelSendsNothing()
    {
        SimulatedMixerDevice *sim = ::init(65535, {32768, 32768});
        QVERIFY(master().setPercent(50));
        QVERIFY(sim->writes.empty());
    }

    void monoAndUniformWriteOneValue()
    {
        SimulatedMixerDevice *sim = ::init(65535, {100});
        QVERIFY(master().setPercent(50));
        // One value a write; the cached second channel still differs, so two writes.
        QCOMPARE(sim->writes, (std::vector<Write>{{kMasterVolume, 1, {32768}}, {kMasterVolume, 1, {32768}}}));

        auto device = card();
        masterVolume(*device).control.flags = MIXERCONTROL_CONTROLF_UNIFORM;
        sim = ::init(std::move(device));
        QVERIFY(master().setPercent(100));
        QCOMPARE(sim->writes, (std::vector<Write>{{kMasterVolume, 1, {65535}}, {kMasterVolume, 1, {65535}}}));
    }

    void refresh_data()
    {
        QTest::addColumn<uint32_t>("minimum");
        QTest::addColumn<uint32_t>("maximum");
        QTest::addColumn<std::vector<uint32_t>>("values");
        QTest::addColumn<int>("attenuation");
        QTest::addColumn<double>("fraction");
        QTest::newRow("average truncated") << 0u << 65535u << std::vector<uint32_t>{40000, 40001} << 25535
                                           << 40000.0 / 65535;
        QTest::newRow("silent") << 0u << 65536u << std::vector<uint32_t>{0, 0} << 65536 << 0.0;
        QTest::newRow("full") << 0u << 65536u << std::vector<uint32_t>{65536, 65536} << 0 << 1.0;
        QTest::newRow("mono") << 0u << 100u << std::vector<uint32_t>{25} << 75 << 0.25;
        // The lower bound plays no part in the scale.
        QTest::newRow("range not from 0") << 100u << 200u << std::vector<uint32_t>{150, 150} << 50 << 0.75;
        QTest::newRow("values near 2^32") << 0u << 0xFFFFFFF0u << std::vector<uint32_t>{0xFFFFFFF0u, 0xFFFFFFF0u}
                                          << 0 << 0.0; // upper bound negative as a signed 32-bit number
    }
    void refresh()
    {
        QFETCH(uint32_t, minimum);
        QFETCH(uint32_t, maximum);
        QFETCH(std::vector<uint32_t>, values);
        QFETCH(int, attenuation);
        QFETCH(double, fraction);
        ::init(maximum, values, minimum);
        QCOMPARE(master().volumeMax(), int(maximum));
        QCOMPARE(master().attenuation(), attenuation);
        QCOMPARE(master().fraction(), fraction);
    }

    void otherProgramsChangeReachTheCache()
    {
        SimulatedMixerDevice *sim = ::init(65535, {0, 0});
        sim->change(kMasterVolume, {65535, 0});
        QCOMPARE(master().fraction(), 0.0);
        master().refresh();
        QCOMPARE(master().fraction(), 32767.0 / 65535);
    }

    void noMasterVolume()
    {
        auto device = card();
        device->destinations[0].controls.erase(device->destinations[0].controls.begin());
        ::init(std::move(device));
        QVERIFY(master().mixer()->Active());
        master().refresh();
        QCOMPARE(master().volumeMax(), 0);
        QCOMPARE(master().fraction(), 0.0);
    }

    void noDeviceAtStart()
    {
        auto device = card();
        device->results[Call::Open] = MMSYSERR_NODRIVER;
        SimulatedMixerDevice *sim = device.get();
        QString message;
        try {
            master().open(std::move(device));
        } catch (const EMMError &e) {
            message = e.what();
        }
        QCOMPARE(message, "Multimedia System Error 6 - No device driver present in mixerOpen");
        master().refresh();
        QCOMPARE(master().fraction(), 0.0);
        // Nothing to set: no write, no second message.
        QVERIFY(!master().setPercent(50));
        QVERIFY(sim->writes.empty());
        QCOMPARE(master().reopenDelayMs(), 0);
    }

    void notAnsweringAtStart()
    {
        // The device's server did not answer the open in time: waited for
        // like a device that went away, and said once.
        auto device = card();
        device->results[Call::Open] = MMSYSERR_NOTENABLED;
        SimulatedMixerDevice *sim = device.get();
        QString message;
        try {
            master().open(std::move(device));
        } catch (const std::exception &e) {
            message = e.what();
        }
        QCOMPARE(message, "The mixer does not answer; the volume bar waits for it to come back.");
        QCOMPARE(master().fraction(), 0.0);
        QVERIFY(!master().setPercent(50));
        QCOMPARE(master().reopenDelayMs(), 1000);
        master().reopenNow();
        QCOMPARE(master().reopenDelayMs(), 2000);

        sim->results.clear();
        masterVolume(*sim).values = {65535, 65535};
        master().reopenNow();
        QVERIFY(master().mixer()->Active());
        QCOMPARE(master().reopenDelayMs(), 0);
        QCOMPARE(master().fraction(), 1.0);
        QVERIFY(m_reports.isEmpty());
    }

    void backoff_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("delay");
        const int delays[] = {1000, 2000, 4000, 8000, 10000, 10000, 10000};
        for (int i = 0; i < 7; ++i)
            QTest::addRow("attempt %d", i) << i << delays[i];
        QTest::newRow("far on") << 1000 << 10000;
    }
    void backoff()
    {
        QFETCH(int, attempt);
        QFETCH(int, delay);
        QCOMPARE(MasterVolume::backoffDelayMs(attempt), delay);
    }

    void lostAndBack()
    {
        SimulatedMixerDevice *sim = ::init(65535, {32768, 32768});
        QCOMPARE(master().fraction(), 32768.0 / 65535);

        sim->fireLost();
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(m_reports[0].contains("Sim Card"));
        QVERIFY(!master().mixer()->Active());
        QVERIFY(!sim->isOpen);
        QCOMPARE(master().fraction(), 0.0);
        master().refresh(); // the periodic refresh keeps the bar empty
        QCOMPARE(master().fraction(), 0.0);
        QVERIFY(!master().setPercent(50));
        QVERIFY(sim->writes.empty());

        // Still gone: each attempt waits longer, up to 10 s, and says nothing.
        sim->results[Call::Open] = MMSYSERR_NODRIVER;
        QList<int> delays{master().reopenDelayMs()};
        for (int i = 0; i < 5; ++i) {
            master().reopenNow();
            delays << master().reopenDelayMs();
        }
        QCOMPARE(delays, (QList<int>{1000, 2000, 4000, 8000, 10000, 10000}));
        QCOMPARE(m_reports.size(), 1);

        // Back, with a level another program set meanwhile.
        sim->results.clear();
        masterVolume(*sim).values = {65535, 65535};
        master().reopenNow();
        QVERIFY(master().mixer()->Active());
        QCOMPARE(master().reopenDelayMs(), 0);
        QCOMPARE(master().fraction(), 1.0);
        QVERIFY(master().setPercent(50));
        QCOMPARE(sim->writes.size(), size_t(2));

        // A second loss is a new one: reported, and the back-off starts over.
        sim->fireLost();
        QCOMPARE(m_reports.size(), 2);
        QCOMPARE(master().reopenDelayMs(), 1000);
    }

    void reopenTimerFires()
    {
        SimulatedMixerDevice *sim = ::init(65535, {100, 100});
        sim->fireLost();
        QVERIFY(!sim->isOpen);
        // The first attempt comes after a second, from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(sim->isOpen, 5000);
        QCOMPARE(master().fraction(), 100.0 / 65535);
    }

    void deviceErrorsOnEveryCall_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("open") << Call::Open;
        QTest::newRow("caps") << Call::GetDevCaps;
        QTest::newRow("line info") << Call::GetLineInfo;
        QTest::newRow("line controls") << Call::GetLineControls;
        QTest::newRow("read") << Call::GetControlDetails;
        QTest::newRow("write") << Call::SetControlDetails;
    }
    void deviceErrorsOnEveryCall()
    {
        QFETCH(Call, call);
        auto device = card();
        device->results[call] = MMSYSERR_ERROR;
        bool raised = false;
        try {
            master().open(std::move(device));
            master().setPercent(30);
        } catch (const std::exception &) {
            raised = true;
        }
        // Every failure surfaces as a message and leaves a usable module.
        QVERIFY(raised);
        master().refresh();
        QVERIFY(master().fraction() >= 0.0 && master().fraction() <= 1.0);
    }
};

QTEST_GUILESS_MAIN(TestVolumeCtrl)
#include "tst_volumectrl.moc"
