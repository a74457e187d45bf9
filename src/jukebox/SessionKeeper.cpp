#include "jukebox/SessionKeeper.h"

#include "jukebox/JukeboxController.h"

#include <QFile>

#include <algorithm>

SessionKeeper::SessionKeeper(JukeboxController &controller, QString path, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_path(std::move(path))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SessionKeeper::write);
    for (auto signal :
         {&JukeboxController::queueChanged, &JukeboxController::catalogueChanged, &JukeboxController::settingsChanged})
        connect(&controller, signal, this, &SessionKeeper::changed);
    connect(&controller, &JukeboxController::seeked, this, &SessionKeeper::changed);
    connect(&controller, &JukeboxController::trackStarted, this, &SessionKeeper::changed);
    connect(&controller, &JukeboxController::modeChanged, this, &SessionKeeper::changed);
    connect(&controller.loudness(), &LoudnessLevels::gainKnown, this, &SessionKeeper::changed);
}

void SessionKeeper::changed()
{
    if (m_restoring || !m_controller.keepSession() || m_timer.isActive())
        return;
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : kIntervalMs;
    m_timer.start(int(std::max<qint64>(0, kIntervalMs - since)));
}

void SessionKeeper::write()
{
    if (!m_controller.keepSession())
        return;
    QString error;
    if (!journal::writeAtomically(m_path, journal::encode(snapshot()), &error))
        emit failure("The session could not be kept: " + error.toStdString());
    ++m_writes;
    m_sinceWrite.start();
    // The position moves on while a track plays.
    if (m_controller.mode() == PlayerMode::Playing)
        changed();
}

SessionState SessionKeeper::snapshot() const
{
    JukeboxController &c = m_controller;
    SessionState s;
    s.singleSource = c.singleSource();
    s.jukeboxMode = c.jukeboxMode();
    s.avoidRecent = c.avoidRecent();
    s.levelLoudness = c.levelLoudness();
    s.fairTurns = c.fairTurns();
    s.voteSkip = c.voteSkip();
    s.sources = c.loads();
    for (int i = 0; i < c.queue().count(); ++i) {
        const std::string &path = c.queue().at(i);
        const QString chooser = c.guests().chooserOf(path);
        s.queue.push_back({path, chooser == GuestPolicy::kHost ? QString() : chooser});
    }
    const PlayerMode mode = c.mode();
    if ((mode == PlayerMode::Playing || mode == PlayerMode::Paused) && !c.nowplaying()->path.empty()) {
        s.playing = c.nowplaying()->path;
        try {
            s.positionMs = std::max(c.player().position(), 0);
        } catch (...) {
            // A position that cannot be read: from the start.
        }
    }
    s.recent = c.recentPaths();
    s.gains = c.loudness().measuredGains();
    return s;
}

SessionKeeper::Restored SessionKeeper::restore()
{
    QFile file(m_path);
    if (!file.exists())
        return Restored::NoJournal;
    QString why = "it cannot be read";
    std::optional<SessionState> kept;
    if (file.open(QIODevice::ReadOnly))
        kept = journal::decode(file.read(journal::kMaxBytes + 1), &why);
    file.close();
    if (!kept) {
        const QString aside = m_path + ".damaged";
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        emit failure(QString("The last session could not be resumed (%1); it was put aside as %2.")
                         .arg(why, aside)
                         .toStdString());
        return Restored::SetAside;
    }
    const SessionState &s = *kept;
    m_restoring = true;
    JukeboxController &c = m_controller;
    const auto set = [&](cmd::Setting setting, bool on) { c.execute(cmd::Set{setting, on}, Origin::CommandLine); };
    set(cmd::Setting::SingleSource, s.singleSource);
    set(cmd::Setting::JukeboxMode, s.jukeboxMode);
    set(cmd::Setting::AvoidRecent, s.avoidRecent);
    set(cmd::Setting::VoteSkip, s.voteSkip);
    // The measurements first, so that the first track starts at its gain.
    for (const auto &[path, gain] : s.gains)
        c.loudness().rememberMeasured(path, gain);
    set(cmd::Setting::LevelLoudness, s.levelLoudness);
    // Each source as a source given on the command line is opened.
    for (const std::string &source : s.sources)
        c.execute(cmd::OpenSources{{source}}, Origin::CommandLine);
    int gone = 0;
    // In the order kept: fair turns, if on, places only what comes later.
    for (const SessionState::Queued &q : s.queue)
        gone += !c.restoreQueued(q.path, q.chooser.isEmpty() ? GuestPolicy::kHost : q.chooser);
    set(cmd::Setting::FairTurns, s.fairTurns);
    if (!s.playing.empty() && !c.restorePlaying(s.playing, std::max(0, s.positionMs - kReplayMs)))
        ++gone;
    // The track playing is among them already.
    c.restoreRecent(s.recent);
    m_restoring = false;
    if (gone > 0)
        emit failure(std::to_string(gone) + (gone == 1 ? " track" : " tracks")
                     + " of the last session could not be found and were passed over.");
    return Restored::Restored;
}
