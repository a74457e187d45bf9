#include "SnapcastRig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kChannels = 2;
// What a file player writes at each tick: 50 ms.
constexpr int64_t kPieceFrames = SnapcastRig::kRate / 20;
constexpr auto kPiece = std::chrono::milliseconds(50);
// and how far ahead of its tick the piece it writes is due
constexpr auto kAhead = std::chrono::milliseconds(10);

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool waitForPort(quint16 port, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

} // namespace

SnapcastRig::SnapcastRig() = default;

SnapcastRig::~SnapcastRig()
{
    for (auto &client : m_clients)
        stopProcess(*client);
    stopProcess(m_server);
    m_quit = true;
    if (m_reader.joinable())
        m_reader.join();
    for (Room &room : m_room)
        if (room.fd >= 0)
            ::close(room.fd);
}

QString SnapcastRig::missing()
{
    for (const char *tool : {"snapserver", "snapclient"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/deps.sh --test)").arg(tool);
    return {};
}

QString SnapcastRig::sourceAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_sourcePort); }

bool SnapcastRig::start()
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    // Open for reading before the players open them for writing, which
    // waits for a reader.
    for (int i = 0; i < 2; ++i) {
        const QByteArray fifo = QFile::encodeName(m_dir.filePath(QStringLiteral("room%1.pcm").arg(i)));
        if (::mkfifo(fifo.constData(), 0600) != 0
            || (m_room[i].fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            m_error = "the rooms' FIFOs could not be made";
            return false;
        }
    }
    m_reader = std::thread([this] { readRooms(); });
    m_streamPort = freePort();
    m_controlPort = freePort();
    m_httpPort = freePort();
    m_sourcePort = freePort();
    return startServer() && startRoom(0) && startRoom(1);
}

void SnapcastRig::readRooms()
{
    std::vector<char> buffer(1 << 16);
    while (!m_quit) {
        pollfd fds[2] = {{m_room[0].fd, POLLIN, 0}, {m_room[1].fd, POLLIN, 0}};
        if (::poll(fds, 2, 20) <= 0)
            continue;
        const auto now = std::chrono::steady_clock::now();
        bool idle = true;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_room[i].fd, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            idle = false;
            std::lock_guard lk(m_mu);
            Room &room = m_room[i];
            const auto *s = reinterpret_cast<const int16_t *>(buffer.data());
            room.samples.insert(room.samples.end(), s, s + n / 2);
            // The last whole piece in was written at its tick, or before.
            const int64_t pieces = int64_t(room.samples.size()) / kChannels / kPieceFrames;
            if (pieces > 0)
                room.reads.emplace_back(pieces, now);
        }
        // A FIFO whose writer has gone stays readable at its end.
        if (idle)
            QThread::msleep(10);
    }
}
bool SnapcastRig::startServer()
{
    const QString data = m_dir.filePath("server");
    QDir().mkpath(data);
    QString source = QStringLiteral("tcp://127.0.0.1:%1/?name=%2&mode=server&sampleformat=44100:16:2")
                         .arg(m_sourcePort)
                         .arg(streamId());
    if (!m_controlScript.isEmpty())
        source += "&controlscript=" + m_controlScript;
    const QString conf = QStringLiteral("[server]\ndatadir = %1\n"
                                        "[http]\nenabled = true\nbind_to_address = 127.0.0.1\nport = %2\ndoc_root =\n"
                                        "[tcp]\nenabled = true\nbind_to_address = 127.0.0.1\nport = %3\n"
                                        "[stream]\nbind_to_address = 127.0.0.1\nport = %4\nsource = %5\n"
                                        "[logging]\nsink = stderr\nfilter = *:info\n")
                             .arg(data)
                             .arg(m_httpPort)
                             .arg(m_controlPort)
                             .arg(m_streamPort)
                             .arg(source);
    QFile file(m_dir.filePath("snapserver.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0) {
        m_error = "the server's configuration could not be written";
        return false;
    }
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.path());
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_dir.filePath("snapserver.log"), QIODevice::Append);
    m_server.start("snapserver", {"-c", file.fileName()});
    if (!m_server.waitForStarted(5000) || !waitForPort(m_controlPort, 10000) || !waitForPort(m_sourcePort, 10000)) {
        m_error = "snapserver did not start: " + serverLog();
        return false;
    }
    return true;
}

void SnapcastRig::killServer()
{
    m_server.kill();
    m_server.waitForFinished(5000);
}

bool SnapcastRig::startRoom(int index)
{
    const QString id = QStringLiteral("room%1").arg(QChar('A' + index));
    auto client = std::make_unique<QProcess>();
    client->setProcessChannelMode(QProcess::MergedChannels);
    client->setStandardOutputFile(m_dir.filePath(id + ".log"));
    client->start("snapclient", {"-h", "127.0.0.1", "-p", QString::number(m_streamPort), "--hostID", id, "--player",
                                 "file:filename=" + m_dir.filePath(QStringLiteral("room%1.pcm").arg(index)),
                                 "--logsink", "stderr"});
    if (!client->waitForStarted(5000)) {
        m_error = "snapclient did not start";
        return false;
    }
    m_clients.push_back(std::move(client));
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QJsonObject status = call("Server.GetStatus").toObject();
        if (QJsonDocument(status).toJson().contains(id.toUtf8()))
            return true;
        QThread::msleep(100);
    }
    m_error = id + " did not reach the server";
    return false;
}

int64_t SnapcastRig::frames(int index) const
{
    std::lock_guard lk(m_mu);
    return int64_t(m_room[index].samples.size()) / kChannels;
}

std::vector<int16_t> SnapcastRig::room(int index, int64_t from) const
{
    std::lock_guard lk(m_mu);
    const std::vector<int16_t> &s = m_room[index].samples;
    std::vector<int16_t> mono;
    for (size_t i = size_t(from) * kChannels; i + 1 < s.size(); i += kChannels)
        mono.push_back(int16_t((int(s[i]) + int(s[i + 1])) / 2));
    return mono;
}

std::chrono::steady_clock::time_point SnapcastRig::playedAt(int index, int64_t frame) const
{
    // A player whose tick came far too late starts its clock again, so only
    // the reads of the two seconds around the frame count.
    std::lock_guard lk(m_mu);
    const int64_t piece = frame / kPieceFrames;
    auto tick = std::chrono::steady_clock::time_point::max();
    for (const auto &[pieces, at] : m_room[index].reads)
        if (std::abs(pieces - 1 - piece) <= 20)
            tick = std::min(tick, at - kPiece * (pieces - 1 - piece));
    return tick + kAhead + std::chrono::nanoseconds((frame - piece * kPieceFrames) * 1000000000 / kRate);
}

bool SnapcastRig::waitForFrames(const int64_t from[2], int64_t count, int ms)
{
    QDeadlineTimer deadline(ms);
    const auto done = [&] { return frames(0) >= from[0] + count && frames(1) >= from[1] + count; };
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return done();
}

QJsonValue SnapcastRig::call(const QString &method, const QJsonObject &params)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_controlPort);
    if (!s.waitForConnected(2000)) {
        m_error = "the control port does not answer";
        return QJsonValue::Undefined;
    }
    const int id = m_nextId++;
    QJsonObject request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}};
    if (!params.isEmpty())
        request["params"] = params;
    s.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\r\n");
    QDeadlineTimer deadline(5000);
    QByteArray buffer;
    while (!deadline.hasExpired()) {
        if (!s.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        buffer += s.readAll();
        qsizetype nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QJsonObject reply = QJsonDocument::fromJson(buffer.left(nl)).object();
            buffer.remove(0, nl + 1);
            // Notifications come on the same connection.
            if (reply.value("id").toInt() != id)
                continue;
            if (reply.contains("error")) {
                m_error = QJsonDocument(reply["error"].toObject()).toJson(QJsonDocument::Compact);
                return QJsonValue::Undefined;
            }
            return reply.value("result");
        }
    }
    m_error = method + " had no answer";
    return QJsonValue::Undefined;
}

QString SnapcastRig::serverLog() const
{
    QFile f(m_dir.filePath("snapserver.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(4000) : QString();
}
