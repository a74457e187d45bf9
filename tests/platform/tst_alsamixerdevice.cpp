// The ALSA mixer device against real PulseAudio servers, reached through
// ALSA's "default" control device and the pulse plugin: its layout, values
// written and read back with pactl, changes made with pactl arriving as
// notifications, a server that goes away and comes back, one that stops
// answering (SIGSTOP), and a card without a "Master" element.
#include <QScopeGuard>
#include <QtTest>

#include "platform/MixerDevice.h"
#include "PulseServer.h"
#include "TestSession.h"
#include "Timed.h"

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

// While alive, ALSA's "default" mixer is the one of `server`: the pulse
// plugin reads PULSE_SERVER when it connects.
class Reaching {
public:
    explicit Reaching(const PulseServer &server) : m_shared(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", server.address().toUtf8());
    }
    ~Reaching() { qputenv("PULSE_SERVER", m_shared); }

private:
    QByteArray m_shared;
};

// How long a call that must not wait for the server may take at most.
constexpr qint64 kAnswerMs = 1000;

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

    void stalledServerTakesTheLastWriteLater()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        Reaching reaching(server);
        auto device = createAlsaMixerDevice();
        Events events;
        QCOMPARE(device->open(0, false, events.callbacks()), MMSYSERR_NOERROR);
        const uint32_t volumeId = controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME).controlId;

        server.stop();
        const auto resume = qScopeGuard([&] { server.resume(); });
        // A burst, as a dragged slider gives: none waits for the server, and
        // the device reads back the last one at once.
        const qint64 took = timed([&] {
            for (uint32_t level = 1000; level <= 60000; level += 1000) {
                const std::vector<uint32_t> values{level, level - 500};
                QCOMPARE(device->setControlDetails(volumeId, 2, 0, values), MMSYSERR_NOERROR);
            }
        });
        QVERIFY2(took < kAnswerMs, qPrintable(QString("60 writes took %1 ms").arg(took)));
        QCOMPARE(read(*device, volumeId), (QList<uint32_t>{60000, 59500}));

        QTest::qWait(300);
        server.resume();
        // The writes not yet sent went as one: the last one is what stays.
        QTRY_COMPARE(pulse::sinkVolumes(server.address()), (QList<int>{60000, 59500}));
        QCOMPARE(read(*device, volumeId), (QList<uint32_t>{60000, 59500}));
        QCOMPARE(events.lost, 0);
        device->close();
    }

    void stalledServerIsLostAndOpensAgainOnceBack()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        Reaching reaching(server);
        auto device = createAlsaMixerDevice();
        Events events;
        QCOMPARE(device->open(0, false, events.callbacks()), MMSYSERR_NOERROR);
        const uint32_t volumeId = controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME).controlId;

        server.stop();
        const auto resume = qScopeGuard([&] { server.resume(); });
        const std::vector<uint32_t> half{32768, 32768};
        QCOMPARE(device->setControlDetails(volumeId, 2, 0, half), MMSYSERR_NOERROR);
        QCOMPARE(events.lost, 0);
        // A write the server does not take in time: the device is lost, once.
        QTRY_COMPARE_WITH_TIMEOUT(events.lost, 1, 10000);
        QTest::qWait(300);
        QCOMPARE(events.lost, 1);
        MixerCaps caps;
        QCOMPARE(device->getDevCaps(caps), MMSYSERR_INVALHANDLE);

        // The server still keeps that write: an open does not wait for it again.
        MMRESULT whileStopped = MMSYSERR_NOERROR;
        const qint64 took = timed([&] { whileStopped = device->open(0, false, events.callbacks()); });
        QCOMPARE(whileStopped, MMSYSERR_NOTENABLED);
        QVERIFY2(took < kAnswerMs, qPrintable(QString("open took %1 ms").arg(took)));

        server.resume();
        QTRY_COMPARE_WITH_TIMEOUT(device->open(0, false, events.callbacks()), MMSYSERR_NOERROR, 10000);
        // Opened again, it reads what the server holds.
        const QList<int> sink = pulse::sinkVolumes(server.address());
        QCOMPARE(sink.size(), 2);
        QCOMPARE(read(*device, controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME).controlId),
                 (QList<uint32_t>{uint32_t(sink[0]), uint32_t(sink[1])}));
        device->close();
    }

    void openOnStalledServer()
    {
        PulseServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        Reaching reaching(server);
        auto device = createAlsaMixerDevice();
        Events events;

        server.stop();
        const auto resume = qScopeGuard([&] { server.resume(); });
        for (int attempt = 0; attempt < 2; ++attempt) {
            MMRESULT opened = MMSYSERR_NOERROR;
            const qint64 took = timed([&] { opened = device->open(0, false, events.callbacks()); });
            QCOMPARE(opened, MMSYSERR_NOTENABLED);
            QVERIFY2(took < kAnswerMs, qPrintable(QString("open %1 took %2 ms").arg(attempt).arg(took)));
        }

        server.resume();
        QTRY_COMPARE_WITH_TIMEOUT(device->open(0, false, events.callbacks()), MMSYSERR_NOERROR, 10000);
        QCOMPARE(read(*device, controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME).controlId),
                 (QList<uint32_t>{65536, 65536}));
        QCOMPARE(events.lost, 0);
        device->close();
    }

    void withoutMasterNoSpeakers()
    {
        const QByteArray config = QFile::encodeName(QString(JUBILO_SOURCE) + "/tests/support/alsa-no-master.conf");
        QVERIFY(QFile::exists(config));
        qputenv("ALSA_CONFIG_PATH", config);
        auto device = createAlsaMixerDevice();
        Events events;
        const MMRESULT opened = device->open(0, false, events.callbacks());
        qunsetenv("ALSA_CONFIG_PATH");
        QCOMPARE(opened, MMSYSERR_NOERROR);
        MixerCaps caps;
        QCOMPARE(device->getDevCaps(caps), MMSYSERR_NOERROR);
        QCOMPARE(caps.productName, std::string("PulseAudio"));
        // No speakers line: the mixer component says so.
        QCOMPARE(caps.destinations, 0u);
        MixerLine speakers;
        QCOMPARE(device->getLineInfo(speakers, LineInfoBy::Destination), MIXERR_INVALLINE);
        MMRESULT r = 0;
        controlOf(*device, MIXERCONTROL_CONTROLTYPE_VOLUME, &r);
        QCOMPARE(r, MIXERR_INVALLINE);
        device->close();
    }
};

QTEST_GUILESS_MAIN(TestAlsaMixerDevice)
#include "tst_alsamixerdevice.moc"
