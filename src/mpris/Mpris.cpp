#include "mpris/Mpris.h"

#include "jukebox/JukeboxController.h"
#include "jukebox/Player.h"
#include "jukebox/SourceFolder.h"
#include "mpris/MimeTypes.h"
#include "mpris/MprisAdaptors.h"
#include "mpris/MprisTexts.h"
#include "platform/ErrorGuard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <algorithm>

namespace mpris {

namespace {
constexpr const char *kPlayerInterface = "org.mpris.MediaPlayer2.Player";

bool loaded(JukeboxController &controller)
{
    return controller.catalogue().filecount > 0;
}

constexpr const char *kCapabilities[] = {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"};
} // namespace

Answer Service::send(const Command &command)
{
    Answer answer;
    guarded([&] { answer = m_controller.execute(command, Origin::Mpris); });
    if (answer.locked() && calledFromDBus())
        sendErrorReply(QDBusError::AccessDenied, "The jukebox's guest lock is on");
    return answer;
}

// The object

Service::Service(JukeboxController &controller, Hooks hooks)
    : m_controller(controller)
    , m_hooks(std::move(hooks))
{
    new RootAdaptor(this);
    m_player = new PlayerAdaptor(this);
}

Service::~Service() = default;

std::unique_ptr<Service> publish(JukeboxController &controller, Hooks hooks)
{
    // Asked for no bus, libdbus would try to start one of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    auto service = std::make_unique<Service>(controller, std::move(hooks));
    // The object first, so that whoever sees the name appear finds it.
    if (!bus.registerObject(kObjectPath, service.get(), QDBusConnection::ExportAdaptors))
        return nullptr;
    if (!bus.registerService(kServiceName)) {
        bus.unregisterObject(kObjectPath);
        return nullptr;
    }
    return service;
}

// org.mpris.MediaPlayer2

RootAdaptor::RootAdaptor(Service *service)
    : QDBusAbstractAdaptor(service)
    , m_service(service)
{
}

QStringList RootAdaptor::supportedMimeTypes() const
{
    // The desktop entry's list. application/vnd.apple.mpegurl is among them:
    // a file manager may call a local .m3u8 so, and the M3U reader takes its
    // local entries and skips the network ones.
    QStringList types;
    for (const char *type : kMimeTypes)
        types.append(QString::fromLatin1(type));
    return types;
}

void RootAdaptor::Raise()
{
    if (m_service->hooks().raise)
        guarded(m_service->hooks().raise);
}

bool RootAdaptor::canQuit() const
{
    return m_service->controller().allows(cmd::Exit{}, Origin::Mpris);
}

void RootAdaptor::Quit()
{
    if (!m_service->send(cmd::Exit{}).done())
        return;
    if (m_service->hooks().quit)
        guarded(m_service->hooks().quit);
}

// org.mpris.MediaPlayer2.Player

PlayerAdaptor::PlayerAdaptor(Service *service)
    : QDBusAbstractAdaptor(service)
    , m_service(service)
{
    JukeboxController *c = &service->controller();
    connect(c, &JukeboxController::modeChanged, this, &PlayerAdaptor::announce);
    connect(c, &JukeboxController::trackStarted, this, [this] {
        ++m_startsTold;
        announce();
    });
    connect(c, &JukeboxController::catalogueChanged, this, &PlayerAdaptor::announce);
    connect(c, &JukeboxController::lockChanged, this, [this](bool locked) {
        announce();
        QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties",
                                                         "PropertiesChanged");
        signal << QString("org.mpris.MediaPlayer2") << QVariantMap{{"CanQuit", !locked}} << QStringList();
        QDBusConnection::sessionBus().send(signal);
    });
    connect(c, &JukeboxController::seeked, this, [this](int ms) { emit Seeked(qlonglong(std::max(ms, 0)) * 1000); });
    m_announced = {{"PlaybackStatus", playbackStatus()}, {"Metadata", metadata()}, {"Volume", volume()}};
    for (const char *name : kCapabilities)
        m_announced.insert(name, property(name));
    // The mixer tells of every change of the level, whoever made it.
    connect(&c->volume(), &MasterVolume::levelChanged, this, &PlayerAdaptor::announce);
}

PlayerAdaptor::~PlayerAdaptor() = default;

QString PlayerAdaptor::playbackStatus() const
{
    switch (m_service->controller().mode()) {
    case PlayerMode::Playing:
        return "Playing";
    case PlayerMode::Paused:
        return "Paused";
    case PlayerMode::Idle:
    case PlayerMode::Stopped:
        break;
    }
    return "Stopped";
}

QVariantMap PlayerAdaptor::metadata() const
{
    JukeboxController &c = m_service->controller();
    QVariantMap map;
    guarded([&] {
        map = mpris::metadata(*c.nowplaying(), trackId(heldStart()), c.player().streamName(), c.player().length(),
                              currentDirectory());
    });
    return map;
}

quint64 PlayerAdaptor::heldStart() const
{
    JukeboxController &c = m_service->controller();
    Held now{c.nowplaying(), c.player().streamName(), m_startsTold};
    if (now.streamName.empty())
        return 0;
    if (now != m_held) {
        m_held = std::move(now);
        ++m_start;
    }
    return m_start;
}

qlonglong PlayerAdaptor::lengthUs() const
{
    qlonglong us = 0;
    guarded([&] { us = qlonglong(std::max(m_service->controller().player().length(), 0)) * 1000; });
    return us;
}

qlonglong PlayerAdaptor::position() const
{
    JukeboxController &c = m_service->controller();
    const PlayerMode mode = c.mode();
    if (mode != PlayerMode::Playing && mode != PlayerMode::Paused)
        return 0;
    qlonglong us = 0;
    // A position is only read; a failure to read it is no news worth a message.
    try {
        us = qlonglong(std::max(c.player().position(), 0)) * 1000;
    } catch (...) {
    }
    return us;
}

double PlayerAdaptor::volume() const
{
    MasterVolume &master = m_service->controller().volume();
    master.refresh();
    return master.fraction();
}

void PlayerAdaptor::setVolume(double volume)
{
    const std::optional<int> percent = volumePercent(volume);
    // Announced when the mixer tells of the new level.
    if (percent)
        m_service->send(cmd::SetVolume{*percent});
}

void PlayerAdaptor::setRate(double rate)
{
    if (rate == 0.0)
        Pause();
}

bool PlayerAdaptor::canPlay() const
{
    return loaded(m_service->controller());
}

bool PlayerAdaptor::canHost() const
{
    return canPlay() && m_service->controller().allows(cmd::Next{}, Origin::Mpris);
}

void PlayerAdaptor::announce()
{
    QVariantMap changed;
    const auto note = [&](const QString &name, const QVariant &value) {
        if (m_announced.value(name) != value) {
            m_announced.insert(name, value);
            changed.insert(name, value);
        }
    };
    note("PlaybackStatus", playbackStatus());
    note("Metadata", metadata());
    note("Volume", volume());
    for (const char *name : kCapabilities)
        note(name, property(name));
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << QString(kPlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void PlayerAdaptor::Next()
{
    m_service->send(cmd::Next{});
}

void PlayerAdaptor::Previous()
{
    if (m_service->send(cmd::Restart{}).done())
        emit Seeked(position());
}

void PlayerAdaptor::Pause()
{
    m_service->send(cmd::Pause{});
}

void PlayerAdaptor::PlayPause()
{
    m_service->send(cmd::PlayPause{});
}

void PlayerAdaptor::Stop()
{
    m_service->send(cmd::StopTrack{});
}

void PlayerAdaptor::Play()
{
    m_service->send(cmd::Play{});
}

void PlayerAdaptor::Seek(qlonglong Offset)
{
    const PlayerMode mode = m_service->controller().mode();
    if (mode != PlayerMode::Playing && mode != PlayerMode::Paused) {
        m_service->send(cmd::Seek{0}); // answered: nothing is playing
        return;
    }
    const qlonglong length = lengthUs();
    // Clamped first, so that no offset can overflow the sum.
    const qlonglong target = position() + std::clamp(Offset, -length - 1, length + 1);
    if (target > length)
        m_service->send(cmd::Next{});
    else
        m_service->send(cmd::Seek{int(std::max<qlonglong>(target, 0) / 1000)});
}

void PlayerAdaptor::SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
{
    // A position for another track, or outside this one, is ignored.
    const QVariantMap now = metadata();
    if (now.isEmpty() || now.value("mpris:trackid").value<QDBusObjectPath>() != TrackId || Position < 0
        || Position > lengthUs())
        return;
    m_service->send(cmd::Seek{int(Position / 1000)});
}

void PlayerAdaptor::OpenUri(const QString &Uri)
{
    const UriTarget target = pathOfUri(Uri);
    if (!target.errorName.isEmpty()) {
        if (m_service->calledFromDBus())
            m_service->sendErrorReply(target.errorName, target.errorMessage);
        return;
    }
    // Handled as the start-up argument: a folder, a track or a playlist.
    const Answer answer = m_service->send(cmd::OpenSources{{target.path}});
    if (answer.opened.kind == SourceResult::Kind::None && m_service->calledFromDBus())
        m_service->sendErrorReply(QDBusError::InvalidArgs,
                                  "Not a folder, track or playlist the jukebox can open: " + Uri);
}

} // namespace mpris
