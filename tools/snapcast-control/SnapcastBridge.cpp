#include "SnapcastBridge.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace snapcast {

namespace {

constexpr const char *kPath = "/org/mpris/MediaPlayer2";
constexpr const char *kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char *kProperties = "org.freedesktop.DBus.Properties";
// A jukebox busy for longer than this does not hold up the server.
constexpr int kCallTimeoutMs = 2000;

// JSON-RPC's codes.
constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// A Metadata map comes as a D-Bus argument still to be read.
QVariantMap asMap(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

QStringList asStrings(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(v.value<QDBusArgument>());
    return v.toStringList();
}

QString trackIdOf(const QVariant &v)
{
    if (v.canConvert<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

} // namespace

QJsonObject streamProperties(const QVariantMap &player, qlonglong positionUs, bool present)
{
    QJsonObject p;
    const auto can = [&](const char *name) { return present && player.value(name).toBool(); };
    p["canControl"] = can("CanControl");
    p["canGoNext"] = can("CanGoNext");
    p["canGoPrevious"] = can("CanGoPrevious");
    p["canPause"] = can("CanPause");
    p["canPlay"] = can("CanPlay");
    p["canSeek"] = can("CanSeek");
    const QString status = player.value("PlaybackStatus").toString().toLower();
    p["playbackStatus"] = present && !status.isEmpty() ? status : QStringLiteral("stopped");
    if (!present)
        return p;
    p["position"] = double(std::max<qlonglong>(positionUs, 0)) / 1e6;
    const QVariantMap meta = asMap(player.value("Metadata"));
    if (meta.isEmpty())
        return p;
    QJsonObject m;
    if (meta.contains("mpris:trackid"))
        m["trackId"] = trackIdOf(meta.value("mpris:trackid"));
    if (meta.contains("mpris:length"))
        m["duration"] = double(meta.value("mpris:length").toLongLong()) / 1e6;
    if (meta.contains("xesam:title"))
        m["title"] = meta.value("xesam:title").toString();
    if (meta.contains("xesam:artist"))
        m["artist"] = QJsonArray::fromStringList(asStrings(meta.value("xesam:artist")));
    if (meta.contains("xesam:album"))
        m["album"] = meta.value("xesam:album").toString();
    if (meta.contains("xesam:trackNumber"))
        m["trackNumber"] = meta.value("xesam:trackNumber").toInt();
    if (meta.contains("xesam:url"))
        m["url"] = meta.value("xesam:url").toString();
    if (meta.contains("mpris:artUrl"))
        m["artUrl"] = meta.value("mpris:artUrl").toString();
    p["metadata"] = m;
    return p;
}

Bridge::Bridge(QDBusConnection bus, QString service, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service))
{
    // QtDBus follows the name to whichever process owns it, so a jukebox
    // started again is heard from again.
    m_bus.connect(m_service, kPath, kProperties, "PropertiesChanged", this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_bus.connect(m_service, kPath, kPlayer, "Seeked", this, SLOT(onSeeked(qlonglong)));
    m_watcher = new QDBusServiceWatcher(m_service, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration
                                            | QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &Bridge::notifyProperties);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &Bridge::notifyProperties);
}

void Bridge::start()
{
    write({{"jsonrpc", "2.0"}, {"method", "Plugin.Stream.Ready"}});
    notifyProperties();
}

QJsonObject Bridge::properties()
{
    QDBusMessage getAll = QDBusMessage::createMethodCall(m_service, kPath, kProperties, "GetAll");
    getAll << QString::fromLatin1(kPlayer);
    const QDBusReply<QVariantMap> all = m_bus.call(getAll, QDBus::Block, kCallTimeoutMs);
    if (!all.isValid())
        return streamProperties({}, 0, false);
    // Position is read afresh: it changes without a signal.
    QDBusMessage get = QDBusMessage::createMethodCall(m_service, kPath, kProperties, "Get");
    get << QString::fromLatin1(kPlayer) << QStringLiteral("Position");
    const QDBusReply<QDBusVariant> position = m_bus.call(get, QDBus::Block, kCallTimeoutMs);
    return streamProperties(all.value(), position.isValid() ? position.value().variant().toLongLong() : 0, true);
}

void Bridge::notifyProperties()
{
    write({{"jsonrpc", "2.0"}, {"method", "Plugin.Stream.Player.Properties"}, {"params", properties()}});
}

void Bridge::onPropertiesChanged(const QString &interface, const QVariantMap &, const QStringList &)
{
    if (interface == QLatin1String(kPlayer))
        notifyProperties();
}

void Bridge::onSeeked(qlonglong) { notifyProperties(); }

QString Bridge::callPlayer(const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPath, kPlayer, method);
    call.setArguments(args);
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        return answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
    return {};
}

QJsonObject Bridge::control(const QJsonObject &params, QString &error)
{
    const QString command = params.value("command").toString().toLower();
    const QJsonObject args = params.value("params").toObject();
    static const QHash<QString, QString> plain = {
        {"play", "Play"}, {"pause", "Pause"}, {"playpause", "PlayPause"},
        {"stop", "Stop"}, {"next", "Next"},   {"previous", "Previous"},
    };
    if (plain.contains(command)) {
        error = callPlayer(plain.value(command));
    } else if (command == "seek") {
        if (!args.value("offset").isDouble()) {
            error = QStringLiteral("seek needs an offset in seconds");
            return {{"code", kInvalidParams}};
        }
        error = callPlayer("Seek", {qlonglong(std::llround(args.value("offset").toDouble() * 1e6))});
    } else if (command == "setposition") {
        if (!args.value("position").isDouble()) {
            error = QStringLiteral("setPosition needs a position in seconds");
            return {{"code", kInvalidParams}};
        }
        // MPRIS asks for the track the position is meant for.
        const QString track = properties().value("metadata").toObject().value("trackId").toString();
        error = callPlayer("SetPosition", {QVariant::fromValue(QDBusObjectPath(track.isEmpty() ? "/" : track)),
                                           qlonglong(std::llround(args.value("position").toDouble() * 1e6))});
    } else {
        error = QStringLiteral("Unknown command: %1").arg(params.value("command").toString());
        return {{"code", kInvalidParams}};
    }
    return error.isEmpty() ? QJsonObject() : QJsonObject{{"code", kInternalError}};
}

void Bridge::handleLine(const QByteArray &line)
{
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (!doc.isObject()) {
        replyError(QJsonValue::Null, kParseError, parseError.errorString());
        return;
    }
    const QJsonObject request = doc.object();
    const QJsonValue id = request.value("id");
    const QString method = request.value("method").toString();
    // Answers to requests of ours, and notifications, need nothing back.
    if (method.isEmpty() || id.isUndefined())
        return;
    if (method == "Plugin.Stream.Player.GetProperties") {
        reply(id, properties());
    } else if (method == "Plugin.Stream.Player.Control") {
        QString error;
        const QJsonObject failure = control(request.value("params").toObject(), error);
        if (error.isEmpty())
            reply(id, QStringLiteral("ok"));
        else
            replyError(id, failure.value("code").toInt(kInternalError), error);
    } else if (method == "Plugin.Stream.Player.SetProperty") {
        // Each room keeps its own volume in Snapcast; the jukebox's bar is
        // the local master volume. Loop and shuffle are the jukebox's rules.
        replyError(id, kInvalidParams, QStringLiteral("The jukebox takes no properties from Snapcast"));
    } else {
        replyError(id, kMethodNotFound, QStringLiteral("Method not found"));
    }
}

void Bridge::reply(const QJsonValue &id, const QJsonValue &result)
{
    write({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void Bridge::replyError(const QJsonValue &id, int code, const QString &message)
{
    write({{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}});
}

void Bridge::write(const QJsonObject &message)
{
    emit send(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace snapcast
