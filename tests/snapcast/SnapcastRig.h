#pragma once
// A whole house on loopback: a private snapserver with one tcp source (in
// server mode, on private ports) and two snapclients (rooms "A" and "B",
// each with its own host id) whose file players write into FIFOs the rig
// reads. A file player writes the very samples it got (a sound server's
// player goes through a resampler that changes them), 50 ms each 50 ms of
// its clock, what is due 10 ms later; so the time each piece comes in,
// taken on one clock for both rooms, says when each sample of a room is
// played, and how far apart the rooms play. Everything stops with the rig.

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SnapcastRig {
public:
    static constexpr int kRate = 44100;

    SnapcastRig();
    ~SnapcastRig();

    // Why the rig cannot run here (snapserver or snapclient missing); empty
    // when it can.
    static QString missing();

    // The stream's control script (empty for none) and its arguments, set
    // before start().
    void setControlScript(const QString &path) { m_controlScript = path; }
    // Starts the snapserver and the rooms; false with error() saying why.
    bool start();
    // Kills the snapserver and starts it again on the same ports (the
    // rooms reconnect by themselves).
    void killServer();
    bool startServer();
    QString error() const { return m_error; }

    // Where the jukebox sends its stream: HOST:PORT of the tcp source.
    QString sourceAddress() const;
    QString streamId() const { return QStringLiteral("Jubilo"); }

    // Frames room `index` (0 or 1) has played so far, and what it played
    // from frame `from` on, as the mono mix of its two channels.
    int64_t frames(int index) const;
    std::vector<int16_t> room(int index, int64_t from = 0) const;
    // When room `index` played its frame `frame`, on the steady clock.
    std::chrono::steady_clock::time_point playedAt(int index, int64_t frame) const;
    // Waits (running the event loop) until both rooms have played `count`
    // frames more than `from`.
    bool waitForFrames(const int64_t from[2], int64_t count, int ms);

    // One JSON-RPC request over the server's TCP control port: its result,
    // undefined with error() set when it fails.
    QJsonValue call(const QString &method, const QJsonObject &params = {});
    QString serverLog() const;

private:
    struct Room {
        int fd = -1;
        std::vector<int16_t> samples;
        // Each read: the pieces whole by then, and when it came. Piece k
        // came at its tick or later, so at least that late after piece 0.
        std::vector<std::pair<int64_t, std::chrono::steady_clock::time_point>> reads;
    };

    bool startRoom(int index);
    void readRooms();

    QTemporaryDir m_dir;
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    Room m_room[2];
    mutable std::mutex m_mu;
    std::atomic<bool> m_quit{false};
    std::thread m_reader;
    QString m_controlScript;
    QString m_error;
    quint16 m_streamPort = 0;
    quint16 m_controlPort = 0;
    quint16 m_httpPort = 0;
    quint16 m_sourcePort = 0;
    int m_nextId = 1;
};
