#pragma once
// The test sound server seen through pactl, and a second private PulseAudio
// server with one null sink that a test may stop and start again (the shared
// one of the test command must stay up for the others).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>


namespace pulse {

// pactl with PULSE_SERVER = server (empty: the environment's): its standard
// output, a null string when it fails.
QString pactl(const QStringList &args, const QString &server = {});
// The channel volumes of the default sink (0..65536), empty when pactl fails.
QList<int> sinkVolumes(const QString &server = {});

} // namespace pulse

class PulseServer {
public:
    PulseServer();
    // With the server's default of shared memory (memfd) for clients' audio,
    // as desktops run it; without, PulseAudio 16 may abort when clients come
    // and go as fast as tests make them.
    explicit PulseServer(bool sharedMemory);
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Starts (or starts again on the same socket); true once pactl reaches it.
    bool start();
    // Kills it and waits until it is gone.
    void kill();
    // Stops it (SIGSTOP), as a server that hangs: it takes connections and
    // answers nothing until it is resumed (SIGCONT).
    void stop();
    void resume();
    // The PULSE_SERVER value that reaches it.
    QString address() const { return "unix:" + m_dir.filePath("native"); }
    // Its null sink, the default one, at 44.1 kHz.
    static QString sink() { return QStringLiteral("jubilo_private"); }
    QString log() const;
    qint64 pid() const { return m_process.processId(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_sharedMemory = false;
};
