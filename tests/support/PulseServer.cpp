#include "PulseServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

namespace pulse {

QString pactl(const QStringList &args, const QString &server)
{
    QProcess p;
    if (!server.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", server);
        p.setProcessEnvironment(env);
    }
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return out.isNull() ? QStringLiteral("") : out; // null only on failure
}

QList<int> sinkVolumes(const QString &server)
{
    // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: 32768 / ..."
    QList<int> volumes;
    static const QRegularExpression channel(R"(([a-z-]+): (\d+) /)");
    auto it = channel.globalMatch(pactl({"get-sink-volume", "@DEFAULT_SINK@"}, server));
    while (it.hasNext())
        volumes << it.next().captured(2).toInt();
    return volumes;
}

} // namespace pulse

PulseServer::PulseServer() : PulseServer(false) {}

PulseServer::PulseServer(bool sharedMemory) : m_sharedMemory(sharedMemory)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

PulseServer::~PulseServer() { kill(); }

bool PulseServer::start()
{
    kill();
    const QDir dir(m_dir.path());
    dir.mkpath("config/pulse");
    dir.mkpath("state");
    dir.mkpath("runtime");
    QFile conf(dir.filePath("config/pulse/client.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write("autospawn = no\n") < 0)
        return false;
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("PULSE_RUNTIME_PATH", dir.filePath("runtime"));
    env.insert("PULSE_STATE_PATH", dir.filePath("state"));
    env.insert("PULSE_CLIENTCONFIG", conf.fileName());
    // Off the session bus: a server there claims a name a restart would
    // find still taken. Without a display it cannot start a bus of its own
    // through dbus-launch either.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(dir.filePath("pulse.log"), QIODevice::Append);
    m_process.start("pulseaudio",
                    {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                     "--high-priority=no", m_sharedMemory ? "--disable-shm=no" : "--disable-shm=yes",
                     "--disallow-exit=no", "--log-target=stderr", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + dir.filePath("native"), "-L",
                     "module-null-sink sink_name=" + sink() + " rate=44100", "-L", "module-always-sink"});
    if (!m_process.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!pulse::pactl({"info"}, address()).isEmpty())
            return !pulse::pactl({"set-default-sink", sink()}, address()).isNull();
        QThread::msleep(50);
    }
    return false;
}

void PulseServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
    QFile::remove(m_dir.filePath("native"));
}

void PulseServer::stop()
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void PulseServer::resume()
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QString PulseServer::log() const
{
    QFile f(QDir(m_dir.path()).filePath("pulse.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
