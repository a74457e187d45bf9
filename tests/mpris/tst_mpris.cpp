// The built program on the test session bus, driven as a desktop drives it:
// playerctl and plain D-Bus calls, judged by what the sound server hears.
// Each track sounds at its own pitch for 3 s and 1000 Hz higher after that.

#include "support/RunningJubilo.h"

#include "PulseServer.h"
#include "SoundProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <memory>

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/mpris-tones";
const QString kOther = QString(JUBILO_FIXTURES) + "/mpris-other";
const QString kService = "org.mpris.MediaPlayer2.jubilo";
const QString kPath = "/org/mpris/MediaPlayer2";
const QString kRoot = "org.mpris.MediaPlayer2";
const QString kPlayer = "org.mpris.MediaPlayer2.Player";
const QString kProperties = "org.freedesktop.DBus.Properties";
constexpr int kRate = SoundProbe::kRate;

QDBusConnection bus() { return QDBusConnection::sessionBus(); }

bool onBus() { return bus().interface()->isServiceRegistered(kService); }

QString playerctl(const QStringList &args)
{
    QProcess p;
    p.start("playerctl", QStringList{"-p", "jubilo"} + args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    m.setArguments(args);
    return bus().call(m, QDBus::Block, 10000);
}

QVariant busProperty(const QString &interface, const QString &name)
{
    const QDBusMessage reply = call(kProperties, "Get", {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QVariantMap metadata()
{
    return qdbus_cast<QVariantMap>(busProperty(kPlayer, "Metadata"));
}

QString title() { return metadata().value("xesam:title").toString(); }

QString trackId() { return metadata().value("mpris:trackid").value<QDBusObjectPath>().path(); }

QString uriOf(const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

QDBusMessage busSet(const QString &name, const QVariant &value)
{
    return call(kProperties, "Set", {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
}

qlonglong positionUs() { return busProperty(kPlayer, "Position").toLongLong(); }

// The test sink's level as a fraction (its volumes run 0..65536), -1 when pactl fails.
double sinkFraction()
{
    const QList<int> v = pulse::sinkVolumes();
    return v.isEmpty() ? -1 : (v.first() + v.last()) / 2 / 65536.0;
}

bool near(const QVariant &volume, double fraction) { return volume.isValid() && std::abs(volume.toDouble() - fraction) < 0.01; }

// The pitch a title names: "Tone 440" sounds at 440 Hz (and 1440 Hz later).
int pitchOf(const QString &title) { return title.section(' ', -1).toInt(); }

struct Listening {
    Listening()
    {
        QVERIFY2(probe.start(), qPrintable(probe.error()));
        QVERIFY2(probe.waitForData(), qPrintable(probe.error()));
    }
    SoundProbe::Analysis last(int ms)
    {
        const int64_t end = probe.frames();
        return probe.analyse(end - int64_t(ms) * kRate / 1000, int64_t(ms) * kRate / 1000);
    }
    // Waits for a tone near one of `hz` in a 200 ms window.
    bool hears(std::initializer_list<double> hz, int timeoutMs = 2000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            QThread::msleep(100);
            const auto a = last(200);
            for (double f : hz)
                if (!a.silent && std::abs(a.frequency - f) < 8)
                    return true;
        }
        return false;
    }
    // Whether ms of silence follow within a second (a loaded server may
    // take some tens of ms to act on a pause).
    bool silentFor(int ms)
    {
        QThread::msleep(ms + 100);
        QDeadlineTimer deadline(1000);
        while (!last(ms).silent) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }
    QString heard() { return QString("heard %1 Hz").arg(last(200).frequency); }
    SoundProbe probe;
};

// Collects the player's PropertiesChanged and Seeked signals.
class Signals : public QObject {
    Q_OBJECT
public:
    Signals()
    {
        bus().connect(kService, kPath, kProperties, "PropertiesChanged", this,
                      SLOT(changed(QString, QVariantMap, QStringList)));
        bus().connect(kService, kPath, kPlayer, "Seeked", this, SLOT(seeked(qlonglong)));
    }
    QList<QVariantMap> changes;
    QList<qlonglong> seeks;
    // The last value announced for name, or an invalid one.
    QVariant lastChange(const QString &name) const
    {
        for (auto it = changes.crbegin(); it != changes.crend(); ++it)
            if (it->contains(name))
                return it->value(name);
        return {};
    }
public slots:
    void changed(const QString &interface, const QVariantMap &props, const QStringList &)
    {
        if (interface == kPlayer)
            changes.append(props);
    }
    void seeked(qlonglong us) { seeks.append(us); }
};

} // namespace

class TestMpris : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void playerctlShowsTheTrack();
    void nextChangesTheTone();
    void pausePlayStopAndStatus();
    void positionSeeks();
    void openLoadsAFolder();
    void openLoadsAPlaylist();
    void everyStartHasItsTrackId();
    void trackArgumentKeepsItsUrlAndTag();
    void guestLockRefusesHostCalls();
    void propertyTable();
    void propertiesChangedAndSeeked();
    void rateTakesOnlyOne();
    void introspectionTellsWhatIsAnnounced();
    void volumeFollowsTheMixer_data();
    void volumeFollowsTheMixer();
    void badInputIsRefusedOrIgnored();
    void floodOfCalls();
    void raiseAndQuit();
    void noSessionBusNoMpris();

private:
    // Starts the program and waits for its name on the bus and its first sound.
    bool startJubilo(Listening &ear);
    std::unique_ptr<RunningJubilo> m_jubilo;
};

void TestMpris::initTestCase()
{
    QVERIFY2(SoundProbe::available(), "needs the sound server that scripts/test.sh starts");
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    QVERIFY2(bus().isConnected(), "needs the session bus that scripts/test.sh starts");
}

void TestMpris::init()
{
    // The copy of the test before has left the bus.
    QTRY_VERIFY_WITH_TIMEOUT(!onBus(), 5000);
    QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"}).isNull());
}

void TestMpris::cleanup()
{
    m_jubilo.reset();
    // The tests after this one listen to the same sink.
    pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"});
}

bool TestMpris::startJubilo(Listening &ear)
{
    m_jubilo = std::make_unique<RunningJubilo>(kTones);
    if (!m_jubilo->started()) {
        qWarning("%s", qPrintable(m_jubilo->output()));
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (!onBus() && t.elapsed() < 5000)
        QThread::msleep(50);
    return onBus() && ear.hears({440, 550, 660, 770, 880}, 3000);
}

void TestMpris::playerctlShowsTheTrack()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const QString shown = playerctl({"metadata", "--format", "{{xesam:title}}|{{xesam:artist}}|{{mpris:length}}"});
    const QStringList parts = shown.split('|');
    QCOMPARE(parts.size(), 3);
    QVERIFY2(parts[0].startsWith("Tone "), qPrintable(shown));
    const int pitch = pitchOf(parts[0]);
    QCOMPARE(parts[1], QString("Band %1").arg((pitch - 330) / 110));
    QVERIFY2(std::abs(parts[2].toLongLong() - 6000000) < 100000, qPrintable(shown));
    QVERIFY2(ear.hears({double(pitch), pitch + 1000.0}), qPrintable(ear.heard()));
    QCOMPARE(playerctl({"status"}), "Playing");
}

void TestMpris::nextChangesTheTone()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const QString before = title();
    // JukeBox play picks at random and may pick the same track again.
    QString after = before;
    for (int i = 0; i < 8 && after == before; ++i) {
        const QString id = trackId();
        playerctl({"next"});
        // The track starts anew even when it is the same one, under an id of its own.
        QTRY_VERIFY_WITH_TIMEOUT(positionUs() < 1500000, 3000);
        after = title();
        QVERIFY2(trackId() != id, qPrintable(id));
    }
    QVERIFY2(after != before, "next never changed the track");
    QVERIFY2(ear.hears({double(pitchOf(after))}), qPrintable(ear.heard() + " for " + after));
}

void TestMpris::pausePlayStopAndStatus()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    playerctl({"pause"});
    QCOMPARE(playerctl({"status"}), "Paused");
    QVERIFY2(ear.silentFor(300), "still sounding while paused");
    playerctl({"play"});
    QCOMPARE(playerctl({"status"}), "Playing");
    QVERIFY2(ear.hears({440, 550, 660, 770, 880, 1440, 1550, 1660, 1770, 1880}), qPrintable(ear.heard()));
    playerctl({"stop"});
    QCOMPARE(playerctl({"status"}), "Stopped");
    QVERIFY2(ear.silentFor(300), "still sounding when stopped");
    playerctl({"play-pause"});
    QCOMPARE(playerctl({"status"}), "Playing");
    QThread::msleep(400);
    QVERIFY(!ear.last(300).silent);
    // Stop stops a paused track as well.
    playerctl({"pause"});
    QCOMPARE(playerctl({"status"}), "Paused");
    playerctl({"stop"});
    QCOMPARE(playerctl({"status"}), "Stopped");
}

void TestMpris::positionSeeks()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const int pitch = pitchOf(title());
    playerctl({"position", "4"});
    const double at = playerctl({"position"}).toDouble();
    QVERIFY2(at >= 4.0 && at < 5.5, qPrintable(QString::number(at)));
    // The second half of the track sounds 1000 Hz higher.
    QVERIFY2(ear.hears({pitch + 1000.0}, 1500), qPrintable(ear.heard()));
}

void TestMpris::openLoadsAFolder()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    playerctl({"open", QUrl::fromLocalFile(kOther).toString()});
    // The new catalogue holds one untagged track: next plays it, titled by its file name.
    playerctl({"next"});
    QTRY_COMPARE_WITH_TIMEOUT(title(), "Plain 330", 3000);
    QVERIFY(!metadata().contains("xesam:artist"));
    QCOMPARE(metadata().value("xesam:url").toString(),
             QUrl::fromLocalFile(kOther + "/Plain 330.mp3").toString(QUrl::FullyEncoded));
    QVERIFY2(ear.hears({330}), qPrintable(ear.heard()));
}

void TestMpris::openLoadsAPlaylist()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("lists"));
    QFile list(dir.filePath("lists/other.m3u8"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Named from the playlist's folder, "../" and all.
    const QString track = kOther + "/Plain 330.mp3";
    const QString relative = QDir(dir.filePath("lists")).relativeFilePath(track);
    QVERIFY2(relative.startsWith("../"), qPrintable(relative));
    list.write("#EXTM3U\n#EXTINF:6,Plain 330\n" + QFile::encodeName(relative) + "\n");
    list.close();
    QCOMPARE(call(kPlayer, "OpenUri", {QUrl::fromLocalFile(list.fileName()).toString()}).type(),
             QDBusMessage::ReplyMessage);
    // The playlist is the new catalogue: its one track plays next.
    call(kPlayer, "Next");
    QTRY_COMPARE_WITH_TIMEOUT(title(), "Plain 330", 3000);
    QCOMPARE(metadata().value("xesam:url").toString(), uriOf(track));
    QVERIFY2(ear.hears({330}), qPrintable(ear.heard()));
}

void TestMpris::everyStartHasItsTrackId()
{
    // Two tracks that are each the first of the folder they load: a client
    // waits for the id to change after OpenUri, and a SetPosition meant for
    // the track before must not move this one.
    Listening ear;
    QVERIFY(startJubilo(ear));
    Signals seen;
    QCOMPARE(call(kPlayer, "OpenUri", {uriOf(kOther + "/Plain 330.mp3")}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(title(), "Plain 330", 3000);
    const QString before = trackId();
    QCOMPARE(call(kPlayer, "OpenUri", {uriOf(kTones + "/Band 1 - Tone 440.mp3")}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(title(), "Tone 440", 3000);
    const QString now = trackId();
    QVERIFY2(now != before, qPrintable(now));
    const auto announced = [&seen] {
        return qdbus_cast<QVariantMap>(seen.lastChange("Metadata")).value("mpris:trackid").value<QDBusObjectPath>();
    };
    QTRY_COMPARE_WITH_TIMEOUT(announced().path(), now, 2000);

    QCOMPARE(call(kPlayer, "SetPosition", {QVariant::fromValue(QDBusObjectPath(before)), qlonglong(4000000)}).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY2(positionUs() < 2500000, qPrintable(QString::number(positionUs())));
    QVERIFY2(ear.hears({440}), qPrintable(ear.heard()));
    QCOMPARE(call(kPlayer, "SetPosition", {QVariant::fromValue(QDBusObjectPath(now)), qlonglong(4000000)}).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(positionUs() >= 4000000);
    QVERIFY2(ear.hears({1440}), qPrintable(ear.heard()));
}

void TestMpris::trackArgumentKeepsItsUrlAndTag()
{
    // Started elsewhere with a track: its tag shows as for a catalogued one,
    // and a folder loaded later does not change where the playing track is.
    Listening ear;
    QTemporaryDir elsewhere;
    const QString track = kTones + "/Band 3 - Tone 660.mp3";
    m_jubilo = std::make_unique<RunningJubilo>(elsewhere.path(), QStringList{track});
    QVERIFY2(m_jubilo->started(), qPrintable(m_jubilo->output()));
    QTRY_VERIFY_WITH_TIMEOUT(onBus(), 5000);
    QVERIFY2(ear.hears({660}, 3000), qPrintable(ear.heard()));
    const QString url = QUrl::fromLocalFile(track).toString(QUrl::FullyEncoded);
    QTRY_COMPARE_WITH_TIMEOUT(title(), "Tone 660", 3000);
    QCOMPARE(metadata().value("xesam:artist").toStringList(), QStringList{"Band 3"});
    QCOMPARE(metadata().value("xesam:album").toString(), "Tones");
    QCOMPARE(metadata().value("xesam:trackNumber").toInt(), 3);
    QCOMPARE(metadata().value("xesam:url").toString(), url);

    QCOMPARE(call(kPlayer, "OpenUri", {QUrl::fromLocalFile(kOther).toString()}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(metadata().value("xesam:url").toString(), url);
    QCOMPARE(title(), "Tone 660");
    // What cannot be loaded is refused, and changes nothing.
    QVERIFY(mkfifo(QFile::encodeName(elsewhere.filePath("fifo.mp3")).constData(), 0600) == 0);
    QVERIFY(QFile::link("/dev/zero", elsewhere.filePath("zero.mp3")));
    for (const char *name : {"fifo.mp3", "zero.mp3"}) {
        const QDBusMessage reply = call(kPlayer, "OpenUri", {QUrl::fromLocalFile(elsewhere.filePath(name)).toString()});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    }
    QCOMPARE(metadata().value("xesam:url").toString(), url);
    QVERIFY2(ear.hears({660}), qPrintable(ear.heard()));
}

void TestMpris::guestLockRefusesHostCalls()
{
    Listening ear;
    m_jubilo = std::make_unique<RunningJubilo>(kTones, QStringList{"--guest-lock"}, QProcessEnvironment(), "4711\n");
    QVERIFY2(m_jubilo->started(), qPrintable(m_jubilo->output()));
    QTRY_VERIFY_WITH_TIMEOUT(onBus(), 5000);
    QVERIFY2(ear.hears({440, 550, 660, 770, 880}, 3000), qPrintable(ear.heard()));
    const QString playing = title();
    // What a sound menu sees: it can play, and nothing of the host's.
    QCOMPARE(busProperty(kPlayer, "CanControl").toBool(), true);
    QCOMPARE(busProperty(kPlayer, "CanPlay").toBool(), true);
    for (const char *name : {"CanGoNext", "CanGoPrevious", "CanPause", "CanSeek"})
        QVERIFY2(!busProperty(kPlayer, name).toBool(), name);
    QCOMPARE(busProperty(kRoot, "CanQuit").toBool(), false);
    const QString id = metadata().value("mpris:trackid").value<QDBusObjectPath>().path();
    const struct {
        QString interface;
        QString method;
        QVariantList args;
    } calls[] = {
        {kPlayer, "Next", {}},
        {kPlayer, "Previous", {}},
        {kPlayer, "Pause", {}},
        {kPlayer, "PlayPause", {}},
        {kPlayer, "Stop", {}},
        {kPlayer, "Seek", {qlonglong(2000000)}},
        {kPlayer, "SetPosition", {QVariant::fromValue(QDBusObjectPath(id)), qlonglong(4000000)}},
        {kPlayer, "OpenUri", {QUrl::fromLocalFile(kOther).toString()}},
        {kRoot, "Quit", {}},
    };
    for (const auto &c : calls) {
        const QDBusMessage reply = call(c.interface, c.method, c.args);
        QVERIFY2(reply.type() == QDBusMessage::ErrorMessage, qPrintable(c.method));
        QCOMPARE(reply.errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    }
    // QtDBus answers a property write itself: a Volume write, or a Rate of
    // 0 (a pause), is ignored.
    busSet("Volume", 0.2);
    busSet("Rate", 0.0);
    // Nothing happened: the same track plays on, at full volume.
    QVERIFY(onBus());
    QCOMPARE(title(), playing);
    QCOMPARE(busProperty(kPlayer, "PlaybackStatus").toString(), "Playing");
    QVERIFY(positionUs() < 4000000);
    QVERIFY(std::abs(sinkFraction() - 1.0) < 0.02);
    QVERIFY2(ear.hears({double(pitchOf(playing))}), qPrintable(ear.heard()));
    // The keys of the main window are guests' too: Space (Next Track) is the host's.
    m_jubilo->key("space");
    QTest::qWait(500);
    QCOMPARE(title(), playing);
}

void TestMpris::propertyTable()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const QDBusMessage root = call(kProperties, "GetAll", {kRoot});
    QCOMPARE(root.type(), QDBusMessage::ReplyMessage);
    const QVariantMap r = qdbus_cast<QVariantMap>(root.arguments().value(0));
    QCOMPARE(r.value("Identity").toString(), "Jubilo");
    QCOMPARE(r.value("DesktopEntry").toString(), "jubilo");
    QCOMPARE(r.value("SupportedUriSchemes").toStringList(), QStringList{"file"});
    // What the desktop entry opens, the same list.
    QFile entry(QString(JUBILO_SOURCE) + "/packaging/jubilo.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList claimed;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (line.startsWith("MimeType="))
            claimed = line.mid(9).split(';', Qt::SkipEmptyParts);
    }
    QStringList types = r.value("SupportedMimeTypes").toStringList();
    QVERIFY(claimed.contains("audio/mpeg"));
    claimed.sort();
    types.sort();
    QCOMPARE(types, claimed);
    QCOMPARE(r.value("CanRaise").toBool(), true);
    QCOMPARE(r.value("CanQuit").toBool(), true);
    QCOMPARE(r.value("HasTrackList").metaType(), QMetaType::fromType<bool>());
    QCOMPARE(r.value("HasTrackList").toBool(), false);

    const QDBusMessage player = call(kProperties, "GetAll", {kPlayer});
    QCOMPARE(player.type(), QDBusMessage::ReplyMessage);
    const QVariantMap p = qdbus_cast<QVariantMap>(player.arguments().value(0));
    QCOMPARE(p.value("PlaybackStatus").toString(), "Playing");
    for (const char *name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"})
        QVERIFY2(p.value(name).toBool(), name);
    QVERIFY2(near(p.value("Volume"), sinkFraction()), qPrintable(p.value("Volume").toString()));
    QCOMPARE(p.value("Rate").toDouble(), 1.0);
    QCOMPARE(p.value("Position").metaType(), QMetaType::fromType<qlonglong>());
    QVERIFY(p.value("Position").toLongLong() > 0);

    const QVariantMap m = qdbus_cast<QVariantMap>(p.value("Metadata"));
    const int number = m.value("xesam:url").toString().section("Band%20", 1).section('%', 0, 0).toInt();
    QCOMPARE(m.value("mpris:trackid").metaType(), QMetaType::fromType<QDBusObjectPath>());
    QCOMPARE(m.value("mpris:length").metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(m.value("xesam:artist").metaType(), QMetaType::fromType<QStringList>());
    // The tags are the file's: "Band 2 - Tone 550.mp3" is Band 2's Tone 550, track 2.
    QVERIFY2(number >= 1 && number <= 5, qPrintable(m.value("xesam:url").toString()));
    QCOMPARE(m.value("xesam:artist").toStringList(), QStringList{QString("Band %1").arg(number)});
    QCOMPARE(m.value("xesam:title").toString(), QString("Tone %1").arg(330 + 110 * number));
    QCOMPARE(m.value("xesam:album").toString(), "Tones");
    QCOMPARE(m.value("xesam:trackNumber").metaType(), QMetaType::fromType<int>());
    QCOMPARE(m.value("xesam:trackNumber").toInt(), number);
}

void TestMpris::propertiesChangedAndSeeked()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    Signals seen;
    call(kPlayer, "Pause");
    QTRY_COMPARE_WITH_TIMEOUT(seen.lastChange("PlaybackStatus").toString(), "Paused", 2000);
    call(kPlayer, "Play");
    QTRY_COMPARE_WITH_TIMEOUT(seen.lastChange("PlaybackStatus").toString(), "Playing", 2000);

    const QString id = trackId();
    call(kPlayer, "OpenUri", {QUrl::fromLocalFile(kOther).toString()});
    call(kPlayer, "Next");
    QTRY_VERIFY_WITH_TIMEOUT(seen.lastChange("Metadata").isValid(), 2000);
    const QVariantMap m = qdbus_cast<QVariantMap>(seen.lastChange("Metadata"));
    QCOMPARE(m.value("xesam:title").toString(), "Plain 330");
    QCOMPARE(m.value("mpris:trackid").value<QDBusObjectPath>().path(), trackId());
    QVERIFY(trackId() != id);

    // (A new track is itself a seek to 0, by the main window's slider.)
    call(kPlayer, "Seek", {qlonglong(2000000)});
    QTRY_VERIFY_WITH_TIMEOUT(!seen.seeks.isEmpty() && seen.seeks.last() >= 2000000, 2000);
    QVERIFY2(seen.seeks.last() < 3500000, qPrintable(QString::number(seen.seeks.last())));
    QVERIFY(positionUs() >= 2000000);
    // Position itself is read, never announced.
    for (const QVariantMap &change : seen.changes)
        QVERIFY(!change.contains("Position"));
}

void TestMpris::rateTakesOnlyOne()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const double inf = std::numeric_limits<double>::infinity();
    // Written in this order: each write succeeds, and the rate stays 1.
    const struct {
        double rate;
        const char *status;
    } writes[] = {
        {1.0, "Playing"}, {2.0, "Playing"}, {0.5, "Playing"}, {-1.0, "Playing"}, {std::nan(""), "Playing"},
        {inf, "Playing"}, {0.0, "Paused"}, // as Pause
        {1.0, "Paused"},                   // asks for no play
    };
    for (const auto &w : writes) {
        const QString row = QString("Rate %1").arg(w.rate);
        QCOMPARE(busSet("Rate", w.rate).type(), QDBusMessage::ReplyMessage);
        QVERIFY2(busProperty(kPlayer, "Rate").toDouble() == 1.0, qPrintable(row));
        QVERIFY2(busProperty(kPlayer, "PlaybackStatus").toString() == w.status, qPrintable(row));
    }
    QVERIFY2(ear.silentFor(300), "still sounding after a rate of 0");
    for (const char *bound : {"MinimumRate", "MaximumRate"}) {
        QCOMPARE(busProperty(kPlayer, bound).toDouble(), 1.0);
        QCOMPARE(busSet(bound, 0.5).type(), QDBusMessage::ErrorMessage);
    }
}

void TestMpris::introspectionTellsWhatIsAnnounced()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const QDBusMessage reply = call("org.freedesktop.DBus.Introspectable", "Introspect");
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Per interface: its properties with their access, and the annotated ones.
    QMap<QString, QStringList> properties;
    QMap<QString, QStringList> annotated;
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QString interface;
    QString property;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"interface") {
            interface = a.value("name").toString();
        } else if (xml.name() == u"property") {
            property = a.value("name").toString();
            properties[interface].append(property + ' ' + a.value("access").toString());
        } else if (xml.name() == u"annotation"
                   && a.value("name") == u"org.freedesktop.DBus.Property.EmitsChangedSignal") {
            // An interface's own annotation comes before its properties.
            annotated[interface].append((properties[interface].isEmpty() ? QString("*") : property) + ' '
                                        + a.value("value").toString());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(annotated.value(kPlayer), (QStringList{"* true", "Position false", "CanControl const"}));
    QCOMPARE(annotated.value(kRoot), QStringList{"* true"});
    // Exactly the properties GetAll gives, and the writable ones writable.
    for (const QString &name : {kRoot, kPlayer}) {
        const QVariantMap all = qdbus_cast<QVariantMap>(call(kProperties, "GetAll", {name}).arguments().value(0));
        QStringList expected;
        for (const QString &key : all.keys())
            expected.append(key + (key == "Volume" || key == "Rate" ? " readwrite" : " read"));
        QStringList listed = properties.value(name);
        expected.sort();
        listed.sort();
        QCOMPARE(listed, expected);
    }
}

void TestMpris::volumeFollowsTheMixer_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<double>("value"); // the Volume written, the pactl fraction, or the bar's column
    QTest::addColumn<int>("level");    // what the sink then holds, 0..65536
    QTest::newRow("set 0.5") << "mpris" << 0.5 << 32768;
    QTest::newRow("set negative") << "mpris" << -0.3 << 0;
    QTest::newRow("pactl 25 %") << "pactl" << 0.25 << 16384;
    QTest::newRow("click on the bar") << "bar" << 67.0 << 32768;
}

void TestMpris::volumeFollowsTheMixer()
{
    QFETCH(QString, how);
    QFETCH(double, value);
    QFETCH(int, level);
    Listening ear;
    QVERIFY(startJubilo(ear));
    QVERIFY2(near(busProperty(kPlayer, "Volume"), sinkFraction()), qPrintable(busProperty(kPlayer, "Volume").toString()));
    Signals seen;
    if (how == "mpris") {
        const QDBusMessage set = call(kProperties, "Set", {kPlayer, "Volume", QVariant::fromValue(QDBusVariant(value))});
        QCOMPARE(set.type(), QDBusMessage::ReplyMessage);
    } else if (how == "pactl") {
        QVERIFY(!pulse::pactl({"set-sink-volume", "@DEFAULT_SINK@", QString::number(qRound(value * 65536))}).isNull());
    } else {
        m_jubilo->click(QPoint(22 + int(value), 98)); // the volume bar's middle row
    }
    QTRY_COMPARE(pulse::sinkVolumes(), (QList<int>{level, level}));
    const double fraction = level / 65536.0;
    QTRY_VERIFY2(near(seen.lastChange("Volume"), fraction), qPrintable(seen.lastChange("Volume").toString()));
    QVERIFY2(near(busProperty(kPlayer, "Volume"), fraction), qPrintable(busProperty(kPlayer, "Volume").toString()));
}

void TestMpris::badInputIsRefusedOrIgnored()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const QString id = metadata().value("mpris:trackid").value<QDBusObjectPath>().path();

    // Wrong argument types never reach the player.
    QCOMPARE(call(kPlayer, "Seek", {QString("abc")}).type(), QDBusMessage::ErrorMessage);
    QCOMPARE(call(kPlayer, "SetPosition", {qlonglong(1), qlonglong(2)}).type(), QDBusMessage::ErrorMessage);
    QCOMPARE(call(kPlayer, "OpenUri", {42}).type(), QDBusMessage::ErrorMessage);

    const struct {
        QString uri;
        QString error;
    } uris[] = {
        {"http://example.org/a.mp3", "org.freedesktop.DBus.Error.NotSupported"},
        {"file:///no/such/folder", "org.freedesktop.DBus.Error.FileNotFound"},
        {"file://[::1", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"", "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto &u : uris) {
        const QDBusMessage reply = call(kPlayer, "OpenUri", {u.uri});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), u.error);
    }

    // Positions outside the track, and another track's id, are ignored.
    const qlonglong before = positionUs();
    for (const qlonglong to : {qlonglong(60000000), qlonglong(-1000000), std::numeric_limits<qlonglong>::max()})
        QCOMPARE(call(kPlayer, "SetPosition", {QVariant::fromValue(QDBusObjectPath(id)), to}).type(),
                 QDBusMessage::ReplyMessage);
    QCOMPARE(call(kPlayer, "SetPosition",
                  {QVariant::fromValue(QDBusObjectPath("/io/github/jubilo/Jubilo/track/999")), qlonglong(5000000)})
                 .type(),
             QDBusMessage::ReplyMessage);
    const qlonglong after = positionUs();
    QVERIFY2(after >= before && after < before + 1000000, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
    QCOMPARE(metadata().value("mpris:trackid").value<QDBusObjectPath>().path(), id);

    // A seek far before the start goes to the start, not past it.
    call(kPlayer, "Seek", {std::numeric_limits<qlonglong>::min()});
    QVERIFY(positionUs() < 1000000);
    QVERIFY2(ear.hears({440, 550, 660, 770, 880}), qPrintable(ear.heard()));
}

void TestMpris::floodOfCalls()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    QList<QDBusPendingCall> pending;
    for (int i = 0; i < 300; ++i) {
        const char *methods[] = {"PlayPause", "Next", "Previous", "Seek", "OpenUri", "Stop", "Play"};
        const QString method = methods[i % 7];
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kPlayer, method);
        if (method == "Seek")
            m << qlonglong(i % 2 ? 1000000 : -1000000);
        if (method == "OpenUri")
            m << QString("nonsense %1").arg(i);
        pending.append(bus().asyncCall(m, 20000));
        pending.append(bus().asyncCall(QDBusMessage::createMethodCall(kService, kPath, kProperties, "GetAll") << kPlayer, 20000));
    }
    for (QDBusPendingCall &p : pending) {
        p.waitForFinished();
        QVERIFY2(!p.isError() || p.error().name() == "org.freedesktop.DBus.Error.InvalidArgs", qPrintable(p.error().message()));
    }
    // Still there, and the music goes on.
    call(kPlayer, "Play");
    QCOMPARE(busProperty(kPlayer, "PlaybackStatus").toString(), "Playing");
    QVERIFY2(ear.hears({440, 550, 660, 770, 880, 1440, 1550, 1660, 1770, 1880}), qPrintable(ear.heard()));
}

void TestMpris::raiseAndQuit()
{
    Listening ear;
    QVERIFY(startJubilo(ear));
    const auto visible = [this] {
        return !RunningJubilo::xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(m_jubilo->pid()),
                                        "--name", "^Jubilo$"})
                    .isEmpty();
    };
    // "--" minimises the window.
    m_jubilo->click(QPoint(408, 9));
    QTRY_VERIFY_WITH_TIMEOUT(!visible(), 3000);
    call(kRoot, "Raise");
    QTRY_VERIFY_WITH_TIMEOUT(visible(), 3000);
    call(kRoot, "Quit");
    QTRY_VERIFY_WITH_TIMEOUT(!onBus(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!visible(), 5000);
    QVERIFY(ear.silentFor(300));
}

void TestMpris::noSessionBusNoMpris()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    Listening ear;
    m_jubilo = std::make_unique<RunningJubilo>(kTones);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY2(m_jubilo->started(), qPrintable(m_jubilo->output()));
    QVERIFY2(ear.hears({440, 550, 660, 770, 880}, 3000), qPrintable(ear.heard()));
    QVERIFY(!onBus());
    const QString output = m_jubilo->output();
    QVERIFY2(!output.contains("bus", Qt::CaseInsensitive), qPrintable(output));
}

QTEST_MAIN(TestMpris)
#include "tst_mpris.moc"
