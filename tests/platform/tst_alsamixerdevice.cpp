// The ALSA mixer device against real PulseAudio servers, reached through
// ALSA's "default" control device and the pulse plugin: its layout, values
// written and read back with pactl, changes made with pactl arriving as
// notifications, and a server that goes away and comes back.
#include <QtTest>

#include "platform/MixerDevice.h"
#include "PulseServer.h"
#include "TestSession.h"

#include <alsa/asoundlib.h>

#include <array>

using namespace mixer;

namespace {

struct Events {
    QList<uint32_t> changed;
    int lost = 0;
    MixerDevice::Callbacks callbacks()
    {
        return {[this](uint32_t id) { changed << id; }, [this] { ++lost; }};
    }
};

MixerControl controlOf(MixerDevice &device, uint32_t type, MMRESULT *result = nullptr)
{
    MixerControl c;
    const MMRESULT r = device.getLineControl(0, type, 2, c);
    if (result)
        *result = r;
    return c;
}

// Stands for a handler another library installed and then unloaded.
bool g_strangerCalled = false;
void strangerHandler(const char *, int, const char *, int, const char *, ...) { g_strangerCalled = true; }

QList<uint32_t> read(MixerDevice &device, uint32_t id, uint32_t channels = 2)
{
    std::array<uint32_t, 16> values{};
    if (device.getControlDetails(id, channels, 0, values) != MMSYSERR_NOERROR)
        return {};
    return QList<uint32_t>(values.begin(), values.begin() + channels);
}

} // namespace

class TestAlsaMixerDevice : public QObject {
    Q_OBJECT

    std::unique_ptr<MixerDevice> m_device;
    Events m_events;
    uint32_t m_volumeId = 0;

private slots:
    void initTestCase()
    {
        JUBILO_REQUIRE_SOUND_SERVER();
        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"}).isNull());
        m_device = createAlsaMixerDevice();
        QCOMPARE(m_device->open(0, false, m_events.callbacks()), MMSYSERR_NOERROR);
    }
    void cleanupTestCase()
    {
        if (m_device)
            m_device->close();
        // The sink is shared with the other sound tests.
        pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"});
    }

    void layout()
    {
        MixerCaps caps;
        QCOMPARE(m_device->getDevCaps(caps), MMSYSERR_NOERROR);
        QCOMPARE(caps.productName, std::string("PulseAudio"));
        QCOMPARE(caps.destinations, 1u);

        MixerLine speakers;
        QCOMPARE(m_device->getLineInfo(speakers, LineInfoBy::Destination), MMSYSERR_NOERROR);
        QCOMPARE(speakers.componentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
        QCOMPARE(speakers.channels, 2u);
        QCOMPARE(speakers.connections, 0u); // no synthesizer behind PulseAudio
        QCOMPARE(speakers.controls, 2u);
        MixerLine synth;
        QCOMPARE(m_device->getLineInfo(synth, LineInfoBy::Source), MIXERR_INVALLINE);

        MMRESULT r = 0;
        const MixerControl volume = controlOf(*m_device, MIXERCONTROL_CONTROLTYPE_VOLUME, &r);
        QCOMPARE(r, MMSYSERR_NOERROR);
        QCOMPARE(volume.minimum, 0u);
        QCOMPARE(volume.maximum, 65536u);
        QCOMPARE(volume.flags, 0u); // PulseAudio sets each channel
        const MixerControl mute = controlOf(*m_device, MIXERCONTROL_CONTROLTYPE_MUTE, &r);
        QCOMPARE(r, MMSYSERR_NOERROR);
        QCOMPARE(mute.maximum, 1u);
        QCOMPARE(mute.flags, MIXERCONTROL_CONTROLF_UNIFORM);
        QVERIFY(mute.controlId != volume.controlId);
        controlOf(*m_device, MIXERCONTROL_CONTROLTYPE_BASS, &r);
        QCOMPARE(r, MIXERR_INVALCONTROL);
        m_volumeId = volume.controlId;
    }

    void setReadsBackInPactl_data()
    {
        QTest::addColumn<QList<uint32_t>>("values");
        QTest::addColumn<QList<int>>("sink");
        QTest::newRow("half") << QList<uint32_t>{32768, 32768} << QList<int>{32768, 32768};
        QTest::newRow("left and right") << QList<uint32_t>{13107, 52429} << QList<int>{13107, 52429};
        QTest::newRow("silent") << QList<uint32_t>{0, 0} << QList<int>{0, 0};
        QTest::newRow("one value for all") << QList<uint32_t>{45875} << QList<int>{45875, 45875};
    }
    void setReadsBackInPactl()
    {
        QFETCH(QList<uint32_t>, values);
        QFETCH(QList<int>, sink);
        const std::vector<uint32_t> sent(values.begin(), values.end());
        QCOMPARE(m_device->setControlDetails(m_volumeId, uint32_t(sent.size()), 0, sent), MMSYSERR_NOERROR);
        QTRY_COMPARE(pulse::sinkVolumes(), sink);
        QTRY_COMPARE(read(*m_device, m_volumeId), (QList<uint32_t>{uint32_t(sink[0]), uint32_t(sink[1])}));
    }

    void outOfRangeIsRefused()
    {
        const std::vector<uint32_t> sent{65537, 0};
        QCOMPARE(m_device->setControlDetails(m_volumeId, 2, 0, sent), MIXERR_INVALVALUE);
        QCOMPARE(m_device->setControlDetails(999, 2, 0, sent), MIXERR_INVALCONTROL);
    }

    void pactlChangeIsNotified()
    {
        m_events.changed.clear();
        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "19661"}).isNull());
        QTRY_VERIFY(m_events.changed.contains(m_volumeId));
        QCOMPARE(read(*m_device, m_volumeId), (QList<uint32_t>{19661, 19661}));

        m_events.changed.clear();
        QVERIFY(!pulse::pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}).isNull());
        const uint32_t muteId = controlOf(*m_device, MIXERCONTROL_CONTROLTYPE_MUTE).controlId;
        QTRY_VERIFY(m_events.changed.contains(muteId));
        QCOMPARE(read(*m_device, muteId, 1), QList<uint32_t>{1});
        const std::vector<uint32_t> unmute{0};
        QCOMPARE(m_device->setControlDetails(muteId, 1, 0, unmute), MMSYSERR_NOERROR);
        QTRY_COMPARE(pulse::pactl({"get-sink-mute", "@DEFAULT_SINK@"}).trimmed(), QString("Mute: no"));
        QCOMPARE(m_events.lost, 0);
    }

    void serverGoneAndBack()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        const QByteArray shared = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.address().toUtf8());
        auto device = createAlsaMixerDevice();
        Events events;
        const MMRESULT opened = device->open(0, false, events.callbacks());
        qputenv("PULSE_SERVER", shared);
        QCOMPARE(opened, MMSYSERR_NOERROR);
        QCOMPARE(read(*device, controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME).controlId),
                 (QList<uint32_t>{65536, 65536}));

        server.kill();
        QTRY_COMPARE(events.lost, 1);
        // Its descriptor stays readable, but it is no longer listened to.
        QTest::qWait(300);
        QCOMPARE(events.lost, 1);
        device->close();

        qputenv("PULSE_SERVER", server.address().toUtf8());
        // The failed connection makes ALSA report; that must not reach a
        // handler some other user of the library left behind.
        snd_lib_error_set_handler(&strangerHandler);
        const MMRESULT whileGone = device->open(0, false, events.callbacks());
        QVERIFY(!g_strangerCalled);
        QVERIFY(server.start());
        QCOMPARE(whileGone, MMSYSERR_NODRIVER);
        const MMRESULT back = device->open(0, false, events.callbacks());
        qputenv("PULSE_SERVER", shared);
        QCOMPARE(back, MMSYSERR_NOERROR);
        QCOMPARE(pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "50%"}, server.address()).isNull(), false);
        const uint32_t volumeId = controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME).controlId;
        QTRY_COMPARE(read(*device, volumeId), (QList<uint32_t>{32768, 32768}));
        device->close();
    }
};

QTEST_GUILESS_MAIN(TestAlsaMixerDevice)
#include "tst_alsamixerdevice.moc"
