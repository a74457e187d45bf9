#include "mpris/MprisTexts.h"

#include "jukebox/PlaybackRules.h"
#include "jukebox/SourceFolder.h"

#include <QDBusError>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace mpris {

QDBusObjectPath trackId(quint64 start)
{
    if (start == 0)
        return QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    return QDBusObjectPath(QString("/io/github/jubilo/Jubilo/track/%1").arg(start));
}

namespace {

// An absolute path without ".", "..", or empty parts. "lists/../a.mp3" is
// a.mp3 beside wherever lists leads, which only the file system knows when
// lists is a link: the path up to its last ".." is resolved there, and the
// rest (all of it, when that fails) is cleaned as text.
QByteArray cleanPath(const QByteArray &absolute)
{
    const QList<QByteArray> parts = absolute.split('/');
    qsizetype from = 0;
    QList<QByteArray> kept;
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        if (parts[i] != "..")
            continue;
        std::error_code error;
        const std::filesystem::path resolved =
            std::filesystem::canonical(parts.mid(0, i + 1).join('/').toStdString(), error);
        if (!error) {
            kept = QByteArray::fromStdString(resolved.native()).split('/');
            kept.removeAll(QByteArray());
            from = i + 1;
        }
        break;
    }
    for (qsizetype i = from; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
        } else if (!parts[i].isEmpty() && parts[i] != ".") {
            kept.append(parts[i]);
        }
    }
    return '/' + kept.join('/');
}

} // namespace

QString fileUrl(const std::string &path, const std::string &currentDir)
{
    QByteArray bytes = QByteArray::fromStdString(path);
    if (!bytes.startsWith('/'))
        bytes.prepend(QByteArray::fromStdString(currentDir) + '/');
    return "file://" + QString::fromLatin1(cleanPath(bytes).toPercentEncoding("/"));
}

QVariantMap metadata(const TMpegFile &record, const QDBusObjectPath &trackId, const std::string &streamName,
                     int lengthMs, const std::string &currentDir)
{
    QVariantMap map;
    if (streamName.empty())
        return map;
    map.insert("mpris:trackid", QVariant::fromValue(trackId));
    map.insert("mpris:length", qlonglong(std::max(lengthMs, 0)) * 1000);
    const QString title = displayText(record.tagtitle).trimmed();
    const QString artist = displayText(record.tagartist).trimmed();
    map.insert("xesam:title", title.isEmpty() ? trackText(streamName, false, record) : title);
    if (!artist.isEmpty())
        map.insert("xesam:artist", QStringList{artist});
    const QString album = displayText(record.tagalbum).trimmed();
    if (!album.isEmpty())
        map.insert("xesam:album", album);
    if (record.tagtrack > 0)
        map.insert("xesam:trackNumber", record.tagtrack);
    map.insert("xesam:url", fileUrl(streamName, currentDir));
    return map;
}

std::optional<int> volumePercent(double volume)
{
    if (std::isnan(volume))
        return std::nullopt;
    return int(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
}

UriTarget pathOfUri(const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {{}, QDBusError::errorString(QDBusError::InvalidArgs), "Not a URI: " + uri};
    if (url.scheme() != "file")
        return {{}, QDBusError::errorString(QDBusError::NotSupported), "Only file:// URIs can be opened"};
    if (!url.host().isEmpty() && url.host() != "localhost")
        return {{}, QDBusError::errorString(QDBusError::NotSupported), "Only local files can be opened"};
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!bytes.startsWith('/') || bytes.contains('\0'))
        return {{}, QDBusError::errorString(QDBusError::InvalidArgs), "Not a file path: " + uri};
    struct stat st;
    if (::stat(bytes.constData(), &st) != 0)
        return {{}, QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"), "No such file or folder: " + uri};
    return {bytes.toStdString(), {}, {}};
}

} // namespace mpris
