#pragma once
// What MPRIS clients see of a track and send as a URI, as plain functions:
// the track id, the file URL, the metadata map, and the path of an OpenUri.

#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <string>

#include "jukebox/Catalogue.h"

namespace mpris {

// The id of the start-th track started in this run (counted from 1):
// "/org/mpris/MediaPlayer2/TrackList/NoTrack" for 0, nothing started.
QDBusObjectPath trackId(quint64 start);

// A file:// URL of the path's bytes, percent-encoded as they are (a name need
// not be UTF-8); a relative path is taken from currentDir. "." and ".."
// go as the file system takes them.
QString fileUrl(const std::string &path, const std::string &currentDir);

// The Metadata property of the track the player holds, under the id given:
// empty when the player holds none.
QVariantMap metadata(const TMpegFile &record, const QDBusObjectPath &trackId, const std::string &streamName,
                     int lengthMs, const std::string &currentDir);

// The master volume percent a written Volume asks for: clamped to 0..1 (a
// negative volume is silence), then the nearest percent. None for NaN, which
// asks for nothing.
std::optional<int> volumePercent(double volume);

// The local path an OpenUri names, or the D-Bus error to refuse it with.
struct UriTarget {
    std::string path;
    QString errorName; // empty when path is good
    QString errorMessage;
};
UriTarget pathOfUri(const QString &uri);

} // namespace mpris
