// TMidiMixer and EMMError over the simulated mixer: which slots are found,
// how channels are read and written, notifications, the error messages, and
// opening, closing and switching devices.
#include <QtTest>

#include "audio/cmpMidiMixer.h"
#include "platform/ErrorGuard.h"
#include "MixerLayouts.h"

#include <functional>

using namespace mixer;
using namespace layouts;

namespace {

using Edit = std::function<void(SimulatedMixerDevice &)>;
using Call = SimulatedMixerDevice::Call;
using Write = SimulatedMixerDevice::Write;

// An opened mixer over `device`, which the caller keeps a pointer to.
struct Opened {
    SimulatedMixerDevice *device;
    std::unique_ptr<TMidiMixer> mixer;
};

Opened open(std::unique_ptr<SimulatedMixerDevice> device, int id = -2)
{
    SimulatedMixerDevice *raw = device.get();
    auto m = std::make_unique<TMidiMixer>(nullptr, std::move(device));
    m->SetMidiDeviceID(id);
    return {raw, std::move(m)};
}

QString raised(const std::function<void()> &op)
{
    try {
        op();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

// Collects what reaches the central reporter while alive.
struct Reports {
    QStringList messages;
    Reports()
    {
        errorguard::reporter() = [this](const std::string &m) { messages << QString::fromStdString(m); };
    }
    ~Reports() { errorguard::reporter() = nullptr; }
};

} // namespace
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Call)

class TestMidiMixer : public QObject {
    Q_OBJECT

private slots:
    void errorText_data()
    {
        QTest::addColumn<uint32_t>("code");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("message");
        QTest::newRow("0") << 0u << "mixerOpen" << "Multimedia Unknown Error 0 - Unknown error in mixerOpen";
        QTest::newRow("1") << 1u << "mixerGetLineControls"
                           << "Multimedia System Error 1 - Unspecified error in mixerGetLineControls";
        QTest::newRow("11") << 11u << "mixerOpen" << "Multimedia System Error 11 - Invalid parameter passed in mixerOpen";
        QTest::newRow("12") << 12u << "mixerGetControlDetails"
                            << "Multimedia System Error 12 - Handle being used simultaneously on another thread (eg "
                               "callback) in mixerGetControlDetails";
        QTest::newRow("20") << 20u << "mixerOpen"
                            << "Multimedia System Error 20 - Driver does not call DriverCallback in mixerOpen";
        QTest::newRow("21") << 21u << "mixerOpen" << "Multimedia Unknown Error 21 - Unknown error in mixerOpen";
        QTest::newRow("1023") << 1023u << "mixerOpen" << "Multimedia Unknown Error 1023 - Unknown error in mixerOpen";
        QTest::newRow("1024") << 1024u << "mixerGetLineControls"
                              << "Multimedia Mixer Error 1024 - Invalid Mixer Line in mixerGetLineControls";
        QTest::newRow("1025") << 1025u << "mixerSetControlDetails"
                              << "Multimedia Mixer Error 1025 - Invalid Mixer Control in mixerSetControlDetails";
        QTest::newRow("1026") << 1026u << "mixerSetControlDetails"
                              << "Multimedia Mixer Error 1026 - Invalid Mixer Value in mixerSetControlDetails";
        QTest::newRow("1027") << 1027u << "mixerSetControlDetails"
                              << "Multimedia Unknown Error 1027 - Unknown error in mixerSetControlDetails";
    }
    void errorText()
    {
        QFETCH(uint32_t, code);
        QFETCH(QString, function);
        QFETCH(QString, message);
        QCOMPARE(QString(EMMError(code, function.toStdString()).what()), message);
    }

    void findsSlots_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QList<bool>>("available"); // slots 0..5

        QTest::newRow("speakers and synthesizer")
            << Edit([](SimulatedMixerDevice &) {}) << QList<bool>{true, true, true, true, false, false};
        QTest::newRow("tone controls") << Edit([](SimulatedMixerDevice &d) {
            auto &c = d.destinations[0].controls;
            c.push_back(SimulatedMixerDevice::control(kTreble, MIXERCONTROL_CONTROLTYPE_TREBLE, 0, 100, {50, 50}));
            c.push_back(SimulatedMixerDevice::control(kBass, MIXERCONTROL_CONTROLTYPE_BASS, 0, 100, {50, 50}));
        }) << QList<bool>{true, true, true, true, true, true};
        QTest::newRow("no synthesizer") << Edit([](SimulatedMixerDevice &d) { d.destinations[0].sources.clear(); })
                                        << QList<bool>{false, true, false, true, false, false};
        QTest::newRow("synthesizer second source") << Edit([](SimulatedMixerDevice &d) {
            auto line = SimulatedMixerDevice::synthesizer(2, 100);
            line.line.componentType = 0x1003; // line in
            line.line.lineId = 2;
            line.controls.clear();
            d.destinations[0].sources.insert(d.destinations[0].sources.begin(), line);
        }) << QList<bool>{true, true, true, true, false, false};
        QTest::newRow("speakers second destination") << Edit([](SimulatedMixerDevice &d) {
            auto recording = SimulatedMixerDevice::speakers(2, 100);
            recording.line.componentType = 7; // wave in
            recording.line.lineId = 5;
            recording.controls.clear();
            d.destinations.insert(d.destinations.begin(), recording);
            d.caps.destinations = 2;
        }) << QList<bool>{true, true, true, true, false, false};
        QTest::newRow("no master volume") << Edit([](SimulatedMixerDevice &d) {
            d.destinations[0].controls.erase(d.destinations[0].controls.begin());
        }) << QList<bool>{true, false, true, true, false, false};
        QTest::newRow("controls answer invalid line")
            << Edit([](SimulatedMixerDevice &d) { d.results[Call::GetLineControls] = MIXERR_INVALLINE; })
            << QList<bool>{false, false, false, false, false, false};
    }
    void findsSlots()
    {
        QFETCH(Edit, edit);
        QFETCH(QList<bool>, available);
        auto device = card();
        edit(*device);
        auto [sim, mixer] = open(std::move(device));
        QVERIFY(mixer->Active());
        QVERIFY(sim->isOpen);
        QList<bool> found;
        for (int slot = 0; slot < TMidiMixer::kSlots; ++slot)
            found << mixer->ControlAvailable(TMixerControlType(slot));
        QCOMPARE(found, available);
        QCOMPARE(mixer->ControlMaximum(mcMasterVolume), available[mcMasterVolume] ? 65535u : 0u);
    }

    void readsTheLines()
    {
        auto device = card();
        masterVolume(*device).values = {40000, 40001};
        device->find(kMidiVolume)->values = {7, 9};
        device->find(kMasterMute)->values = {1, 1};
        auto [sim, mixer] = open(std::move(device));
        QCOMPARE(mixer->ControlValue(mcMasterVolume, 0), 40000u);
        QCOMPARE(mixer->ControlValue(mcMasterVolume, 1), 40001u);
        QCOMPARE(mixer->ControlValue(mcMidiVolume, 0), 7u);
        QCOMPARE(mixer->ControlValue(mcMidiVolume, 1), 9u);
        QCOMPARE(mixer->ControlValue(mcMasterMute, 1), 1u);
        QCOMPARE(mixer->ControlValue(mcTreble, 0), 0u);
        QCOMPARE(mixer->Capabilities().productName, std::string("Sim Card"));
        // Four reads of the speakers line (tone slots are not asked), two of the synthesizer.
        QCOMPARE(sim->reads, 4);
    }

    void openFails_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("open") << Edit([](SimulatedMixerDevice &d) { d.results[Call::Open] = 11; })
                              << "Multimedia System Error 11 - Invalid parameter passed in mixerOpen";
        QTest::newRow("no speakers") << Edit([](SimulatedMixerDevice &d) {
            d.destinations[0].line.componentType = 7;
        }) << "Can't find audio output mixer line for Sim Card";
        QTest::newRow("no destinations") << Edit([](SimulatedMixerDevice &d) { d.caps.destinations = 0; })
                                         << "Can't find audio output mixer line for Sim Card";
        QTest::newRow("line controls")
            << Edit([](SimulatedMixerDevice &d) { d.results[Call::GetLineControls] = MMSYSERR_NOTSUPPORTED; })
            << "Multimedia System Error 8 - Function isn't supported in mixerGetLineControls";
        QTest::newRow("read") << Edit([](SimulatedMixerDevice &d) { d.results[Call::GetControlDetails] = 1026; })
                              << "Multimedia Mixer Error 1026 - Invalid Mixer Value in mixerGetControlDetails";
        QTest::newRow("unknown read code")
            << Edit([](SimulatedMixerDevice &d) { d.results[Call::GetControlDetails] = 0xFFFFFFFF; })
            << "Multimedia Unknown Error -1 - Unknown error in mixerGetControlDetails";
        QTest::newRow("product name cut to 31")
            << Edit([](SimulatedMixerDevice &d) {
                   d.caps.productName = std::string(40, 'x');
                   d.caps.destinations = 0;
               })
            << "Can't find audio output mixer line for " + QString(31, 'x');
    }
    void openFails()
    {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        auto device = card();
        edit(*device);
        SimulatedMixerDevice *sim = device.get();
        TMidiMixer m(nullptr, std::move(device));
        QCOMPARE(raised([&] { m.SetMidiDeviceID(-2); }), message);
        QVERIFY(!m.Active());
        QVERIFY(!sim->isOpen); // a device opened half-way is closed again
    }

    void channels_data()
    {
        QTest::addColumn<uint32_t>("channels");
        QTest::addColumn<uint32_t>("flags");
        QTest::addColumn<QList<uint32_t>>("values");
        QTest::addColumn<QList<uint32_t>>("cached");
        QTest::addColumn<QList<uint32_t>>("written"); // after setting channel 0 to 300

        QTest::newRow("stereo") << 2u << 0u << QList<uint32_t>{100, 200} << QList<uint32_t>{100, 200}
                                << QList<uint32_t>{300, 200};
        QTest::newRow("mono") << 1u << 0u << QList<uint32_t>{150} << QList<uint32_t>{150, 150} << QList<uint32_t>{300};
        QTest::newRow("uniform stereo") << 2u << MIXERCONTROL_CONTROLF_UNIFORM << QList<uint32_t>{120, 120}
                                        << QList<uint32_t>{120, 120} << QList<uint32_t>{300};
        QTest::newRow("six channels keep the rear ones")
            << 6u << 0u << QList<uint32_t>{1, 2, 3, 4, 5, 6} << QList<uint32_t>{1, 2}
            << QList<uint32_t>{300, 2, 3, 4, 5, 6};
        QList<uint32_t> twenty, sixteen;
        for (uint32_t i = 1; i <= 20; ++i)
            twenty << i;
        sixteen = twenty.mid(0, 16);
        sixteen[0] = 300;
        QTest::newRow("twenty channels, the first 16 used")
            << 20u << 0u << twenty << QList<uint32_t>{1, 2} << sixteen;
        QTest::newRow("no channels read as one") << 0u << 0u << QList<uint32_t>{77} << QList<uint32_t>{77, 77}
                                                 << QList<uint32_t>{300};
    }
    void channels()
    {
        QFETCH(uint32_t, channels);
        QFETCH(uint32_t, flags);
        QFETCH(QList<uint32_t>, values);
        QFETCH(QList<uint32_t>, cached);
        QFETCH(QList<uint32_t>, written);
        auto device = card();
        device->destinations[0].line.channels = channels;
        masterVolume(*device).values = {values.begin(), values.end()};
        masterVolume(*device).control.flags = flags;
        auto [sim, mixer] = open(std::move(device));
        QCOMPARE((QList<uint32_t>{mixer->ControlValue(mcMasterVolume, 0), mixer->ControlValue(mcMasterVolume, 1)}),
                 cached);
        mixer->SetControlValue(mcMasterVolume, 0, 300);
        QCOMPARE(sim->writes.size(), size_t(1));
        QCOMPARE(sim->writes[0].controlId, kMasterVolume);
        QCOMPARE(sim->writes[0].channels, uint32_t(written.size()));
        QCOMPARE(QList<uint32_t>(sim->writes[0].values.begin(), sim->writes[0].values.end()), written);
    }

    void setControlValue()
    {
        auto device = card();
        masterVolume(*device).values = {10, 20};
        auto [sim, mixer] = open(std::move(device));
        mixer->SetControlValue(mcMasterVolume, 1, 20); // unchanged: nothing sent
        QVERIFY(sim->writes.empty());
        mixer->SetControlValue(mcMasterVolume, 0, 30);
        mixer->SetControlValue(mcMasterVolume, 1, 30);
        const std::vector<Write> expected{{kMasterVolume, 2, {30, 20}}, {kMasterVolume, 2, {30, 30}}};
        QCOMPARE(sim->writes, expected);
        QCOMPARE(masterVolume(*sim).values, (std::vector<uint32_t>{30, 30}));

        // No availability check: the tone slot goes out with control id 0 and
        // the device's answer is reported.
        QCOMPARE(raised([&] { mixer->SetControlValue(mcBass, 0, 5); }),
                 "Multimedia Mixer Error 1025 - Invalid Mixer Control in mixerSetControlDetails");
        sim->results[Call::SetControlDetails] = 1027;
        QCOMPARE(raised([&] { mixer->SetControlValue(mcMasterVolume, 0, 31); }),
                 "Multimedia Unknown Error 1027 - Unknown error in mixerSetControlDetails");
    }

    void notifications_data()
    {
        QTest::addColumn<uint32_t>("id");
        QTest::addColumn<int>("slot"); // -1: none fires
        QTest::newRow("master volume") << kMasterVolume << int(mcMasterVolume);
        QTest::newRow("master mute") << kMasterMute << int(mcMasterMute);
        QTest::newRow("synthesizer volume") << kMidiVolume << int(mcMidiVolume);
        QTest::newRow("unknown control") << 99u << -1;
        // Slots never found hold id 0; the first of them (treble) answers.
        QTest::newRow("id 0") << 0u << int(mcTreble);
    }
    void notifications()
    {
        QFETCH(uint32_t, id);
        QFETCH(int, slot);
        auto [sim, mixer] = open(card());
        QList<int> fired;
        mixer->OnControlChange = [&, m = mixer.get()](TMidiMixer *sender, TMixerControlType control) {
            QCOMPARE(sender, m);
            fired << control;
        };
        const int readsBefore = sim->reads;
        sim->change(id, {500, 600});
        QCOMPARE(fired, slot < 0 ? QList<int>{} : QList<int>{slot});
        QCOMPARE(sim->reads, readsBefore + (slot < 0 || slot == mcTreble ? 0 : 1));
        if (slot >= 0 && slot != mcTreble) {
            QCOMPARE(mixer->ControlValue(TMixerControlType(slot), 0), 500u);
            QCOMPARE(mixer->ControlValue(TMixerControlType(slot), 1), 600u);
        }
    }

    void notificationErrorIsReported()
    {
        Reports reports;
        auto [sim, mixer] = open(card());
        sim->results[Call::GetControlDetails] = MMSYSERR_INVALHANDLE;
        bool fired = false;
        mixer->OnControlChange = [&](TMidiMixer *, TMixerControlType) { fired = true; };
        sim->fireChange(kMasterVolume);
        QVERIFY(!fired);
        QCOMPARE(reports.messages,
                 QStringList{"Multimedia System Error 5 - Device handle is invalid in mixerGetControlDetails"});
        sim->results.clear();
        sim->change(kMasterVolume, {1, 2}); // still listening
        QVERIFY(fired);
    }

    void notificationWhileDestroyed()
    {
        auto [sim, mixer] = open(card());
        bool fired = false;
        mixer->OnControlChange = [&](TMidiMixer *, TMixerControlType) { fired = true; };
        int reads = 0;
        sim->onClose = [&, s = sim] {
            const int before = s->reads;
            s->fireChange(kMasterVolume);
            reads = s->reads - before;
        };
        mixer.reset();
        QCOMPARE(reads, 1);
        QVERIFY(!fired);
    }

    void activeAndDeviceId()
    {
        auto device = card();
        SimulatedMixerDevice *sim = device.get();
        TMidiMixer m(nullptr, std::move(device));
        QVERIFY(m.Active());
        QCOMPARE(m.MidiDeviceID(), -1);
        m.SetActive(true); // created active with nothing open: nothing happens
        QCOMPARE(sim->opens, 0);

        m.SetMidiDeviceID(-2); // reopens on mixer 0
        QCOMPARE(sim->opens, 1);
        QCOMPARE(sim->openedId, 0);
        QVERIFY(!sim->openedMidiOut);
        m.SetMidiDeviceID(-2);
        QCOMPARE(sim->opens, 1);

        m.SetMidiDeviceID(3); // active: closed and opened on the new device
        QCOMPARE(sim->closes, 1);
        QCOMPARE(sim->opens, 2);
        QCOMPARE(sim->openedId, 3);
        QVERIFY(sim->openedMidiOut);
        QVERIFY(m.Active());

        m.SetActive(false);
        QCOMPARE(sim->closes, 2);
        QVERIFY(!sim->isOpen);
        m.SetMidiDeviceID(-1); // inactive: only stored
        QCOMPARE(m.MidiDeviceID(), -1);
        QCOMPARE(sim->opens, 2);
        m.SetActive(true);
        QCOMPARE(sim->opens, 3);
        QCOMPARE(sim->openedId, -1);
        QVERIFY(sim->openedMidiOut);
    }

    void loaded()
    {
        auto device = card();
        SimulatedMixerDevice *sim = device.get();
        TMidiMixer m(nullptr, std::move(device));
        m.Loaded();
        QCOMPARE(sim->opens, 1);
        QCOMPARE(sim->openedId, -1);
        QVERIFY(m.ControlAvailable(mcMasterVolume));
    }

    void deviceLost()
    {
        auto [sim, mixer] = open(card());
        int lost = 0;
        mixer->OnDeviceLost = [&](TMidiMixer *) { ++lost; };
        sim->fireLost();
        QCOMPARE(lost, 1);
        QVERIFY(!mixer->Active());
        QVERIFY(!sim->isOpen);
        QVERIFY(!mixer->ControlAvailable(mcMasterVolume));
        QCOMPARE(mixer->ControlMaximum(mcMasterVolume), 0u);
        mixer->SetActive(true);
        QVERIFY(mixer->ControlAvailable(mcMasterVolume));
        QCOMPARE(mixer->ControlMaximum(mcMasterVolume), 65535u);
    }
};

QTEST_GUILESS_MAIN(TestMidiMixer)
#include "tst_midimixer.moc"
