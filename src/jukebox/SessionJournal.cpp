#include "jukebox/SessionJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace journal {

namespace {

constexpr const char *kFormat = "jubilo-session";
// Bounds on what a journal may hold: a catalogue's worth, and a long queue.
constexpr qsizetype kMostEntries = 10000;

QString pathText(const std::string &path)
{
    return QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/"));
}

std::optional<std::string> pathOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Percent-encoding leaves printable ASCII only.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return std::nullopt;
    return QByteArray::fromPercentEncoding(text.toLatin1()).toStdString();
}

struct Reader {
    QString why;
    bool fail(const QString &reason)
    {
        if (why.isEmpty())
            why = reason;
        return false;
    }
    bool flag(const QJsonObject &o, const char *name, bool &out)
    {
        const QJsonValue v = o.value(QLatin1String(name));
        if (!v.isBool())
            return fail(QString("%1 is not true or false").arg(name));
        out = v.toBool();
        return true;
    }
    bool array(const QJsonObject &o, const char *name, QJsonArray &out)
    {
        const QJsonValue v = o.value(QLatin1String(name));
        if (!v.isArray() || v.toArray().size() > kMostEntries)
            return fail(QString("%1 is not a list of at most %2").arg(name).arg(kMostEntries));
        out = v.toArray();
        return true;
    }
    bool paths(const QJsonObject &o, const char *name, std::vector<std::string> &out)
    {
        QJsonArray a;
        if (!array(o, name, a))
            return false;
        for (const QJsonValue &v : a) {
            const std::optional<std::string> p = pathOf(v);
            if (!p || p->empty())
                return fail(QString("%1 holds something that is no path").arg(name));
            out.push_back(*p);
        }
        return true;
    }
};

} // namespace

QByteArray encode(const SessionState &s)
{
    const auto list = [](const std::vector<std::string> &paths) {
        QJsonArray a;
        for (const std::string &p : paths)
            a.append(pathText(p));
        return a;
    };
    QJsonArray queue;
    for (const SessionState::Queued &q : s.queue)
        queue.append(QJsonObject{{"path", pathText(q.path)}, {"by", q.chooser}});
    QJsonArray gains;
    for (const auto &[path, gain] : s.gains)
        gains.append(QJsonObject{{"path", pathText(path)}, {"gain", gain}});
    const QJsonObject o{{"format", kFormat},
                        {"version", kVersion},
                        {"singleSource", s.singleSource},
                        {"jukeboxMode", s.jukeboxMode},
                        {"avoidRecent", s.avoidRecent},
                        {"levelLoudness", s.levelLoudness},
                        {"fairTurns", s.fairTurns},
                        {"voteSkip", s.voteSkip},
                        {"sources", list(s.sources)},
                        {"queue", queue},
                        {"playing", s.playing.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(pathText(s.playing))},
                        {"position", s.positionMs},
                        {"recent", list(s.recent)},
                        {"gains", gains}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<SessionState> decode(const QByteArray &bytes, QString *why)
{
    Reader r;
    SessionState s;
    const auto done = [&](bool ok) -> std::optional<SessionState> {
        if (why)
            *why = r.why;
        return ok ? std::optional<SessionState>(std::move(s)) : std::nullopt;
    };
    if (bytes.size() > kMaxBytes)
        return done(r.fail("it is too large"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return done(r.fail("it is not whole: " + error.errorString()));
    const QJsonObject o = document.object();
    if (o.value("format").toString() != QLatin1String(kFormat))
        return done(r.fail("it is not a session journal"));
    if (o.value("version") != QJsonValue(kVersion))
        return done(r.fail("it is of another version"));
    bool ok = r.flag(o, "singleSource", s.singleSource) && r.flag(o, "jukeboxMode", s.jukeboxMode)
              && r.flag(o, "avoidRecent", s.avoidRecent) && r.flag(o, "levelLoudness", s.levelLoudness)
              && r.flag(o, "fairTurns", s.fairTurns) && r.flag(o, "voteSkip", s.voteSkip)
              && r.paths(o, "sources", s.sources) && r.paths(o, "recent", s.recent);
    QJsonArray queue, gains;
    ok = ok && r.array(o, "queue", queue) && r.array(o, "gains", gains);
    for (qsizetype i = 0; ok && i < queue.size(); ++i) {
        const QJsonObject q = queue.at(i).toObject();
        const std::optional<std::string> path = pathOf(q.value("path"));
        if (!path || path->empty() || !q.value("by").isString() || q.value("by").toString().size() > 200)
            ok = r.fail("the queue holds something that is no song");
        else
            s.queue.push_back({*path, q.value("by").toString()});
    }
    for (qsizetype i = 0; ok && i < gains.size(); ++i) {
        const QJsonObject g = gains.at(i).toObject();
        const std::optional<std::string> path = pathOf(g.value("path"));
        const double gain = g.value("gain").toDouble(NAN);
        if (!path || path->empty() || !std::isfinite(gain) || std::abs(gain) > 100)
            ok = r.fail("the gains hold something that is no gain");
        else
            s.gains.emplace_back(*path, gain);
    }
    if (ok) {
        const QJsonValue playing = o.value("playing");
        const QJsonValue position = o.value("position");
        if (playing.isNull()) {
            s.playing.clear();
        } else if (const std::optional<std::string> path = pathOf(playing); path && !path->empty()) {
            s.playing = *path;
        } else {
            ok = r.fail("the track playing is no path");
        }
        const double ms = position.toDouble(-1);
        if (ok && (!position.isDouble() || ms < 0 || ms > 24.0 * 3600 * 1000 || ms != std::floor(ms)))
            ok = r.fail("the position is no time");
        s.positionMs = ok ? int(ms) : 0;
    }
    return done(ok);
}

QString defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + "/.local/state";
    return state + "/jubilo/session.json";
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath())) {
        *error = "cannot make " + target.absolutePath();
        return false;
    }
    const QByteArray temporary = QFile::encodeName(path + ".new");
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + path + ".new";
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool synced = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace journal
