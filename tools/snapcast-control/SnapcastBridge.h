#pragma once
// Between snapserver and the running jukebox: snapserver starts this as a
// stream's control script and speaks newline-delimited JSON-RPC 2.0 with it
// over standard input and output (its stream plug-in interface); the
// jukebox is reached over MPRIS on the session bus. The jukebox's
// properties go out as Plugin.Stream.Player.Properties whenever MPRIS says
// they changed, and the server's Plugin.Stream.Player.Control commands
// become MPRIS calls, refused as MPRIS refuses them (the guest lock).

#include <QDBusConnection>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;

namespace snapcast {

// Snapcast's stream properties from MPRIS's player properties (PlaybackStatus,
// Metadata, Can*) and the position in microseconds; `present` false when no
// player answers, which reports a stopped stream nobody can control.
QJsonObject streamProperties(const QVariantMap &player, qlonglong positionUs, bool present);

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(QDBusConnection bus, QString service, QObject *parent = nullptr);

    // Says the plug-in is ready and sends the properties as they are.
    void start();
    // One line from the server.
    void handleLine(const QByteArray &line);

signals:
    // One line (JSON, with its newline) for the server.
    void send(const QByteArray &line);

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onSeeked(qlonglong position);

private:
    QJsonObject properties();
    void notifyProperties();
    // An MPRIS Player method; empty when it succeeded, else the D-Bus error.
    QString callPlayer(const QString &method, const QVariantList &args = {});
    QJsonObject control(const QJsonObject &params, QString &error);
    void reply(const QJsonValue &id, const QJsonValue &result);
    void replyError(const QJsonValue &id, int code, const QString &message);
    void write(const QJsonObject &message);

    QDBusConnection m_bus;
    QString m_service;
    QDBusServiceWatcher *m_watcher = nullptr;
};

} // namespace snapcast
