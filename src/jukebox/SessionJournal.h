#pragma once
// What a party needs to come back after a restart (--resume): the sources
// that make the catalogue, the queue and who chose each song, the track
// playing and where, the play mode and the party options, the tracks heard
// lately and the loudness measurements; never a PIN. Kept as a small JSON
// file, paths percent-encoded so that they stay the file system's bytes.
// Nothing read back is trusted as a path: it is opened and looked up as
// every source is.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SessionState {
    bool singleSource = true;
    bool jukeboxMode = true;
    bool avoidRecent = false;
    bool levelLoudness = false;
    bool fairTurns = false;
    bool voteSkip = false;
    // The loads that made the catalogue, in order (one with Single Source).
    std::vector<std::string> sources;
    struct Queued {
        std::string path;
        // The guest's phone, or empty for the host's own pick.
        QString chooser;
        bool operator==(const Queued &) const = default;
    };
    std::vector<Queued> queue;
    std::string playing;
    int positionMs = 0;
    // Heard lately, the newest last.
    std::vector<std::string> recent;
    // Measured gains in dB.
    std::vector<std::pair<std::string, double>> gains;

    bool operator==(const SessionState &) const = default;
};

namespace journal {

inline constexpr int kVersion = 1;
// Larger files are not a journal of ours.
inline constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

QByteArray encode(const SessionState &state);
// A whole journal of this version, else none and why.
std::optional<SessionState> decode(const QByteArray &bytes, QString *why);

// $XDG_STATE_HOME/jubilo/session.json, else ~/.local/state/jubilo/session.json.
QString defaultPath();
// A temporary file in the same folder, written, synced and renamed over
// path: a reader finds the old journal or the new one, whole.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error);

} // namespace journal
