#include "jukebox/JukeboxController.h"

#include "jukebox/PlaylistFile.h"
#include "jukebox/SourceFolder.h"

#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <unordered_map>

// Avoid Recent Tracks keeps JukeBox play from picking again any of the last
// this many tracks heard (or half the catalogue, when that is fewer).
static constexpr int kAvoidRecentMost = 20;
// How soon automatic play tries again after a track that could not start.
static constexpr int kTickMs = 100;

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

JukeboxController::JukeboxController(Player &player, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_nowplaying(std::make_shared<TMpegFile>())
    , m_clock([] { return QDateTime::currentDateTimeUtc().time(); })
{
    m_monotonicMs = [timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return timer->elapsed();
    };
    // Automatic play's clock: a tick when something may have let it go on,
    // none while a track plays.
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, [this] { guarded([this] { tick(); }); });
    m_scheduleTick = [this](int ms) {
        if (!m_tick.isActive() || m_tick.remainingTime() > ms)
            platform::startWindowTimer(&m_tick, ms);
    };
    connect(this, &JukeboxController::queueChanged, this, [this] {
        m_guests.prune([this](const std::string &path) { return m_queue.contains(path); });
    });
    connect(this, &JukeboxController::trackStarted, this, [this] { m_guests.trackStarted(); });
    connect(this, &JukeboxController::folderLoaded, this,
            [this](const std::string &folder) { m_guests.folderLoaded(folder); });
    connect(&m_player, &Player::ended, this, [this] {
        // Only the end of the track this controller started counts: one
        // event, one next track.
        if (!m_endPending)
            return;
        m_endPending = false;
        // It played to its end, so the output works: its next failure is
        // a new one, said again and retried from the shortest pause.
        m_outputRetry.reset();
        playEnded();
    });
    connect(&m_player, &Player::modeChanged, this, [this] { notifyMode(); });
    connect(this, &JukeboxController::queueChanged, this, [this] { prepareNextGain(); });
    setLoudnessLevels(std::make_unique<LoudnessLevels>());
    connect(&m_player, &Player::failed, this, [this](PlayerErrorKind kind, const QString &message) {
        m_endPending = false;
        if (kind == PlayerErrorKind::Output)
            outputFailedAfterStart();
        playerFailed(m_nowplaying->path.empty() ? m_player.streamName() : m_nowplaying->path, kind,
                     message.toStdString());
        notifyMode();
    });
}

PlayerMode JukeboxController::mode()
{
    return m_player.mode();
}

// Sources

SourceResult JukeboxController::openSource(const std::string &path)
{
    const std::string absolute = absolutePath(path);
    switch (classifyStartArgument(absolute)) {
    case StartArgument::Playlist:
        return openPlaylist(absolute);
    case StartArgument::Track: {
        const std::string folder = enterableFolder(folderPart(absolute));
        if (folder.empty())
            return {};
        SourceResult result = openFolder(folder, joinPath(folder, bareName(absolute)));
        result.kind = SourceResult::Kind::Track;
        return result;
    }
    case StartArgument::Folder:
        return openFolder(absolute, {});
    case StartArgument::Ignore:
        break;
    }
    return {};
}

SourceResult JukeboxController::openSources(const std::vector<std::string> &paths)
{
    if (paths.empty())
        return {};
    const SourceResult result = openSource(paths.front());
    if (result.kind == SourceResult::Kind::None)
        return result;
    for (auto it = paths.begin() + 1; it != paths.end(); ++it) {
        const std::string absolute = absolutePath(*it);
        if (classifyStartArgument(absolute) != StartArgument::Track)
            continue;
        // As a playlist names it, or as a folder load does: the folder
        // resolved, the name as given.
        int number = m_catalogue.findnumber(absolute);
        if (!number) {
            const std::string folder = enterableFolder(folderPart(absolute));
            if (!folder.empty())
                number = m_catalogue.findnumber(joinPath(folder, bareName(absolute)));
        }
        if (number)
            enqueueNumber(number);
    }
    return result;
}

SourceResult JukeboxController::openFolder(const std::string &dir, const std::string &startPath)
{
    const std::string folder = enterableFolder(absolutePath(dir));
    if (folder.empty())
        return {};
    return loadFolder(folder, listFiles(folder, m_folderMask), startPath, nullptr);
}

SourceResult JukeboxController::openFolderPlayingFirst(const std::string &dir, const std::function<void()> &beforeLoad)
{
    const std::string folder = enterableFolder(absolutePath(dir));
    if (folder.empty())
        return {};
    const std::vector<std::string> names = listFiles(folder, m_folderMask);
    const int firstRecord = (m_singleSource ? 0 : m_catalogue.filecount) + 1;
    const int count = std::min(static_cast<int>(names.size()), kCatalogueCapacity - (firstRecord - 1));
    const auto load = [&](const TMpegFileRef &read) {
        if (beforeLoad)
            beforeLoad();
        return loadFolder(folder, names, {}, read);
    };
    // What the first status update after the load would start: nothing
    // queued, nothing playing, and the pick among the records to come.
    if (count <= 0 || !m_queue.empty() || m_endPending || m_player.mode() != PlayerMode::Idle
        || firstRecord != 1)
        return load(nullptr);
    int albumpos = 1;
    const int number = m_jukeboxMode ? jukeboxNext(count, [](int) { return true; }) : albumNext(albumpos, count);
    const std::string first = joinPath(folder, names[static_cast<std::size_t>(number - 1)]);
    const TMpegFileRef record = TCatalogue::readRecord(first, number);
    if (!record)
        return load(nullptr);
    const Start started = startTrack(first, record);
    SourceResult result = load(record);
    // The load forgets what happened before it; this track is part of it.
    if (started == Start::TrackFailed)
        m_failedPaths.insert(first);
    else if (started == Start::Started)
        m_heard.push_back(record->number);
    if (!m_jukeboxMode) {
        m_albumpos = record->number;
        albumNext(m_albumpos, m_catalogue.filecount);
    }
    return result;
}

SourceResult JukeboxController::loadFolder(const std::string &folder, const std::vector<std::string> &names,
                                           const std::string &startPath, const TMpegFileRef &read)
{
    const int firstRecord = (m_singleSource ? 0 : m_catalogue.filecount) + 1;
    SourceResult result = loadChecked(SourceResult::Kind::Folder, firstRecord, [&](const TCatalogue::RecordAdded &added) {
        return m_catalogue.addfiles(names, folder, m_singleSource, added, read);
    });
    if (m_singleSource || firstRecord == 1)
        m_loads.clear();
    m_loads.push_back(folder);
    // The browse list names only what the catalogue took.
    std::vector<std::string> lines(names.begin(), names.end() - result.left.leftOut);
    std::vector<std::string> paths;
    for (const std::string &name : lines)
        paths.push_back(folder + "/" + name);
    setBrowseList(std::move(lines), paths, firstRecord);
    emit folderLoaded(folder);
    if (!startPath.empty())
        startTrack(startPath, m_catalogue.findnumber(startPath));
    m_albumpos = 1;
    reportLoad(result.left, "file was", "files were", false);
    return result;
}

SourceResult JukeboxController::openPlaylist(const std::string &path)
{
    const std::string fileName = absolutePath(path);
    // Read first: a playlist that cannot be read leaves the catalogue as it is.
    PlaylistEntries read = readPlaylist(fileName);
    std::vector<std::string> &entries = read.entries;
    const std::string base = folderPart(fileName);
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    // A missing entry stays an empty line, and its record keeps the place,
    // so the entries after it keep their numbers.
    for (const std::string &entry : entries)
        paths.push_back(entry.empty() || entry.starts_with('/') ? entry : joinPath(base, entry));
    SourceResult result = loadChecked(SourceResult::Kind::Playlist, 1, [&](const TCatalogue::RecordAdded &added) {
        return m_catalogue.addplaylist(paths, added);
    });
    setBrowseList(std::move(entries), paths, 1);
    m_loads = {fileName};
    m_albumpos = 1;
    reportLoad(result.left, "entry was", "entries were", !read.complete);
    return result;
}

SourceResult
JukeboxController::loadChecked(SourceResult::Kind kind, int firstRecord,
                               const std::function<TCatalogue::LoadResult(const TCatalogue::RecordAdded &)> &load)
{
    userActed();
    // A new catalogue: what failed in the old one may play now, and its
    // numbers name other tracks.
    m_failedPaths.clear();
    m_heard.clear();
    m_jukeboxPick = 0;
    bool counted = false;
    SourceResult result;
    result.kind = kind;
    result.left = load([&] { counted = true; });
    result.loaded = m_catalogue.filecount - (firstRecord - 1);
    if (counted)
        emit recordsCounted();
    emit catalogueChanged();
    // The first update after a load, as soon as the event loop runs.
    scheduleTick(0);
    return result;
}

void JukeboxController::setBrowseList(std::vector<std::string> lines, const std::vector<std::string> &paths,
                                      int firstRecord)
{
    // The last load's records are the catalogue's last ones.
    std::unordered_map<std::string, TMpegFileRef> byPath;
    for (int n = firstRecord; n <= m_catalogue.filecount; ++n)
        byPath.emplace(m_catalogue.record(n)->path, m_catalogue.record(n));
    m_browseLines = std::move(lines);
    m_browseRecords.clear();
    for (const std::string &path : paths) {
        const auto it = byPath.find(path);
        m_browseRecords.push_back(it == byPath.end() ? nullptr : it->second);
    }
    emit browseListChanged();
}

TMpegFileRef JukeboxController::browseRecord(int line) const
{
    if (line < 0 || line >= static_cast<int>(m_browseRecords.size()))
        return nullptr;
    return m_browseRecords[static_cast<std::size_t>(line)];
}

void JukeboxController::reportLoad(const TCatalogue::LoadResult &result, const char *one, const char *many,
                                   bool atLeast)
{
    // A playlist read no further than can matter may hold more than it told.
    if (result.leftOut > 0)
        emit failure(std::string(atLeast ? "At least " : "") + std::to_string(result.leftOut) + " "
                     + (result.leftOut == 1 && !atLeast ? one : many)
                     + " left out: the catalogue holds at most " + std::to_string(kCatalogueCapacity) + " tracks");
    if (result.unreadable > 0)
        emit failure(std::to_string(result.unreadable) + " file(s) could not be read: first "
                     + displayText(result.firstUnreadable).toStdString());
}

// Playing

JukeboxController::Start JukeboxController::startTrack(const std::string &path, int number)
{
    return startTrack(path, m_catalogue.record(number));
}

JukeboxController::Start JukeboxController::startTrack(const std::string &path, const TMpegFileRef &record)
{
    if (path.empty())
        return Start::TrackFailed;
    m_endPending = false;
    m_fromQueue.clear();
    if (m_player.mode() == PlayerMode::Playing)
        m_player.stop();
    m_nowplaying = record ? record : std::make_shared<TMpegFile>();
    if (m_levelLoudness)
        applyGain(path);
    try {
        m_player.start(path);
    } catch (const PlayerError &e) {
        playerFailed(path, e.kind(), e.what());
        notifyMode();
        scheduleTick(kTickMs);
        return e.kind() == PlayerErrorKind::Output ? Start::OutputFailed : Start::TrackFailed;
    } catch (const std::exception &e) {
        playerFailed(path, PlayerErrorKind::Other, e.what());
        notifyMode();
        scheduleTick(kTickMs);
        return Start::TrackFailed;
    }
    // Whether the output works shows later: a player may start without
    // waiting for it and tell its failure afterwards.
    m_endPending = true;
    // The pick made ahead has played (from the queue, say): make another.
    if (m_nowplaying->number == m_jukeboxPick)
        m_jukeboxPick = 0;
    if (m_nowplaying->number > 0) {
        m_heard.push_back(m_nowplaying->number);
        if (m_heard.size() > std::size_t(kAvoidRecentMost))
            m_heard.erase(m_heard.begin());
    }
    emit trackStarted(m_nowplaying);
    notifyMode();
    prepareNextGain();
    return Start::Started;
}

void JukeboxController::playerFailed(const std::string &path, PlayerErrorKind kind, const std::string &message)
{
    // A failing sound output is not the track's fault: it is tried again
    // after a growing pause, said when it starts failing and again only after
    // the user asked for something. A failing track is reported once and
    // passed over.
    if (kind == PlayerErrorKind::Output) {
        const bool firstFailure = !m_outputRetry.waiting();
        const int delay = m_outputRetry.nextDelayMs();
        m_retryAtMs = m_monotonicMs() + delay;
        scheduleTick(delay);
        if (firstFailure)
            emit failure(message);
        return;
    }
    trackFailed(path, displayText(bareName(path)).toStdString() + ": " + message);
}

void JukeboxController::playEnded()
{
    emit trackEnded();
    startNext();
}

void JukeboxController::startNext()
{
    std::string path;
    int number = 0;
    const bool fromQueue = !m_queue.empty();
    if (fromQueue) {
        path = m_queue.at(0);
        number = m_catalogue.findnumber(path);
    } else if (m_catalogue.filecount > 0) {
        number = m_jukeboxMode ? takeJukeboxPick() : albumNextPlayable(m_albumpos);
        // Only empty playlist entries: nothing to play, and nothing to say.
        if (number == 0)
            return;
        path = m_catalogue.record(number)->path;
    } else {
        return;
    }
    // A failing output keeps the queue: the track is not to blame.
    const Start started = startTrack(path, number);
    if (started != Start::OutputFailed && fromQueue) {
        m_queue.takeFirst();
        if (started == Start::Started)
            m_fromQueue = path;
        emit queueChanged();
    }
}

void JukeboxController::outputFailedAfterStart()
{
    if (m_player.position() > 0) {
        // It was heard: the output had come back, and this is a new outage.
        m_outputRetry.reset();
    } else {
        // Never heard: as if it had not started. A queued track goes back
        // to the head of the queue, and it does not count as heard lately.
        if (!m_heard.empty() && m_heard.back() == m_nowplaying->number)
            m_heard.pop_back();
        if (!m_fromQueue.empty() && !m_queue.contains(m_fromQueue)) {
            m_queue.prepend(m_fromQueue);
            emit queueChanged();
        }
    }
    m_fromQueue.clear();
}

bool JukeboxController::namesFile(int number) const
{
    const TMpegFileRef record = m_catalogue.record(number);
    return record && !record->path.empty();
}

int JukeboxController::jukeboxNext(int count, const std::function<bool(int)> &playable)
{
    const int pick = jukeboxPick(jukeboxSeed(m_clock()), count);
    std::vector<bool> passed(static_cast<std::size_t>(count) + 1, false);
    int fresh = count;
    for (int n = 1; n <= count; ++n) {
        if (!playable(n)) {
            passed[std::size_t(n)] = true;
            --fresh;
        }
    }
    if (fresh == 0)
        return 0;
    const int tracks = fresh;
    const int avoid = m_avoidRecent && tracks > 2 ? std::min(kAvoidRecentMost, tracks / 2) : 0;
    // The pick counts among the tracks not passed over: those with a file,
    // and not heard lately.
    const auto from = m_heard.size() > std::size_t(avoid) ? m_heard.end() - avoid : m_heard.begin();
    for (auto it = from; avoid > 0 && it != m_heard.end(); ++it) {
        if (*it >= 1 && *it <= count && !passed[std::size_t(*it)]) {
            passed[std::size_t(*it)] = true;
            --fresh;
        }
    }
    if (fresh == count)
        return pick + 1;
    int nth = pick % fresh;
    for (int n = 1; n <= count; ++n) {
        if (!passed[std::size_t(n)] && nth-- == 0)
            return n;
    }
    return pick + 1;
}

int JukeboxController::albumNextPlayable(int &albumpos) const
{
    const int count = m_catalogue.filecount;
    for (int tried = 0; tried < count; ++tried) {
        const int number = albumNext(albumpos, count);
        if (namesFile(number))
            return number;
    }
    return 0;
}

void JukeboxController::trackFailed(const std::string &path, const std::string &message)
{
    if (m_failedPaths.insert(path).second)
        emit failure(message);
    // Every track the catalogue names has failed and nothing is queued: wait
    // for the user. Empty playlist entries are never tried, so they do not count.
    if (m_queue.empty()) {
        bool all = true;
        for (int i = 1; i <= m_catalogue.filecount && all; ++i)
            all = !namesFile(i) || m_failedPaths.count(m_catalogue.record(i)->path) > 0;
        m_allFailed = all;
    }
}

void JukeboxController::tick()
{
    // Automatic play rests while a track's end is still to come, while every
    // track has failed, and until the retry time of a failing sound output.
    if (m_endPending || m_player.mode() != PlayerMode::Idle || m_catalogue.filecount == 0 || m_allFailed)
        return;
    if (outputRetryPending()) {
        scheduleTick(int(m_retryAtMs - m_monotonicMs()));
        return;
    }
    startNext();
}

void JukeboxController::scheduleTick(int ms)
{
    if (m_scheduleTick)
        m_scheduleTick(std::max(ms, 0));
}

void JukeboxController::notifyMode()
{
    const PlayerMode now = m_player.mode();
    if (now == m_lastMode)
        return;
    m_lastMode = now;
    // A track that could not start leaves the player idle: the next is
    // tried a status interval later, as a failing catalogue is gone through.
    if (now == PlayerMode::Idle)
        scheduleTick(kTickMs);
    emit modeChanged(now);
}

void JukeboxController::userActed()
{
    m_allFailed = false;
    m_outputRetry.reset();
    m_retryAtMs = 0;
    scheduleTick(kTickMs);
    emit userInput();
}

// Transport

void JukeboxController::restart()
{
    userActed();
    if (m_player.mode() == PlayerMode::Playing) {
        m_player.stop();
        m_player.restart();
    } else {
        m_player.play();
    }
    notifyMode();
}

void JukeboxController::play()
{
    userActed();
    // Each step looks at the mode the step before it left.
    if (m_player.mode() == PlayerMode::Idle && m_catalogue.filecount > 0)
        playEnded();
    if (m_player.mode() == PlayerMode::Stopped)
        m_player.restart();
    if (m_player.mode() == PlayerMode::Paused)
        m_player.play();
    notifyMode();
}

bool JukeboxController::stop()
{
    userActed();
    if (m_player.mode() != PlayerMode::Playing)
        return false;
    m_player.stop();
    notifyMode();
    return true;
}

void JukeboxController::stopTrack()
{
    userActed();
    const PlayerMode now = m_player.mode();
    if (now == PlayerMode::Playing || now == PlayerMode::Paused)
        m_player.stop();
    notifyMode();
}

void JukeboxController::togglePause()
{
    userActed();
    const PlayerMode now = m_player.mode();
    if (now == PlayerMode::Playing)
        m_player.setPaused(true);
    else if (now == PlayerMode::Paused)
        m_player.play();
    notifyMode();
}

void JukeboxController::pause()
{
    if (m_player.mode() == PlayerMode::Playing)
        togglePause();
}

void JukeboxController::next()
{
    userActed();
    playEnded();
}

void JukeboxController::seek(int ms)
{
    const PlayerMode now = m_player.mode();
    if (now != PlayerMode::Playing && now != PlayerMode::Paused)
        return;
    m_player.seek(ms);
    emit seeked(ms);
}

QString JukeboxController::trackText()
{
    const std::string &name = m_player.streamName();
    const TMpegFile &record = *m_nowplaying;
    const auto same = [&](const TrackTextMade &made) {
        return made.streamName == name && made.showtags == m_showtags && made.title == record.tagtitle
               && made.artist == record.tagartist && made.tagsource == record.tagsource;
    };
    if (!m_trackText || !same(*m_trackText)) {
        QString text = ::trackText(name, m_showtags, record);
        m_trackText = TrackTextMade{name, m_showtags, record.tagtitle, record.tagartist, record.tagsource,
                                    std::move(text)};
    }
    return m_trackText->text;
}

// Settings

void JukeboxController::setSingleSource(bool single)
{
    if (single == m_singleSource)
        return;
    m_singleSource = single;
    emit settingsChanged();
}

void JukeboxController::setJukeboxMode(bool jukebox)
{
    if (jukebox == m_jukeboxMode)
        return;
    m_jukeboxMode = jukebox;
    m_jukeboxPick = 0;
    prepareNextGain();
    emit settingsChanged();
}

void JukeboxController::setAvoidRecent(bool on)
{
    if (on == m_avoidRecent)
        return;
    m_avoidRecent = on;
    m_jukeboxPick = 0;
    prepareNextGain();
    emit settingsChanged();
}

void JukeboxController::setLevelLoudness(bool on)
{
    if (on == m_levelLoudness)
        return;
    m_levelLoudness = on;
    if (on) {
        // The track playing takes its gain now.
        const PlayerMode now = m_player.mode();
        if (now == PlayerMode::Playing || now == PlayerMode::Paused)
            applyGain(m_player.streamName());
        prepareNextGain();
    } else {
        m_loudness->dropWaiting();
        m_jukeboxPick = 0;
        m_gainPath.clear();
        m_player.setGain(0);
    }
    emit settingsChanged();
}

void JukeboxController::setLoudnessLevels(std::unique_ptr<LoudnessLevels> levels)
{
    m_loudness = std::move(levels);
    connect(m_loudness.get(), &LoudnessLevels::gainKnown, this, [this](const std::string &path, double gainDb) {
        if (m_levelLoudness && path == m_gainPath)
            m_player.setGain(gainDb);
    });
}

void JukeboxController::applyGain(const std::string &path)
{
    m_gainPath = path;
    const std::optional<double> gain = m_loudness->gain(path, true);
    m_player.setGain(gain ? *gain : LoudnessLevels::kUnmeasuredGainDb);
}

void JukeboxController::prepareNextGain()
{
    if (!m_levelLoudness)
        return;
    std::string next;
    if (!m_queue.empty()) {
        next = m_queue.at(0);
    } else if (!m_jukeboxMode && m_catalogue.filecount > 0) {
        int albumpos = m_albumpos;
        if (const int number = albumNextPlayable(albumpos))
            next = m_catalogue.record(number)->path;
    } else if (m_jukeboxMode && m_catalogue.filecount > 0) {
        // JukeBox play picks one track ahead, so that it is measured too.
        if (!m_jukeboxPick)
            m_jukeboxPick = jukeboxNext(m_catalogue.filecount, [this](int n) { return namesFile(n); });
        if (m_jukeboxPick)
            next = m_catalogue.record(m_jukeboxPick)->path;
    }
    if (!next.empty() && next != m_gainPath)
        m_loudness->gain(next, false);
}

int JukeboxController::takeJukeboxPick()
{
    const int picked = std::exchange(m_jukeboxPick, 0);
    // Made ahead under Level Loudness; still one to play if nothing since
    // has failed it or taken it out of the catalogue.
    if (picked && picked <= m_catalogue.filecount && namesFile(picked)
        && !m_failedPaths.count(m_catalogue.record(picked)->path))
        return picked;
    return jukeboxNext(m_catalogue.filecount, [this](int n) { return namesFile(n); });
}

// The guest lock

bool JukeboxController::lockGuests(const QString &pin)
{
    if (!m_lock.lock(pin))
        return false;
    emit lockChanged(true);
    return true;
}

GuestLock::Unlock JukeboxController::unlockGuests(const QString &pin)
{
    const bool was = m_lock.locked();
    const GuestLock::Unlock result = m_lock.unlock(pin);
    if (was && !m_lock.locked())
        emit lockChanged(false);
    return result;
}

QString JukeboxController::refusalText(HostAction action)
{
    static const char *const names[] = {"Restart",     "Stop",     "Pause",  "Next Track", "Seek",  "Playlist",
                                        "Open Source", "Settings", "Volume", "Exit",       "Hide"};
    return QString("Locked: ") + names[static_cast<int>(action)];
}

void JukeboxController::toggleShowtags()
{
    m_showtags = !m_showtags;
    emit settingsChanged();
}

// Queue

EnqueueResult JukeboxController::enqueue(const std::string &path)
{
    return append(path, true, GuestPolicy::kHost);
}

EnqueueResult JukeboxController::enqueueNumber(int number)
{
    const TMpegFileRef record = m_catalogue.record(number);
    if (!record)
        return EnqueueResult::NoSuchTrack;
    return append(record->path, true, GuestPolicy::kHost);
}

EnqueueResult JukeboxController::enqueueTyped(int number)
{
    const TMpegFileRef record = m_catalogue.record(number);
    if (!record)
        return EnqueueResult::NoSuchTrack;
    return append(record->path, false, GuestPolicy::kHost);
}

EnqueueResult JukeboxController::append(const std::string &path, bool once, const QString &chooser)
{
    userActed();
    // An empty playlist entry's record has nothing to play: a line for it
    // would only be passed over.
    if (path.empty())
        return EnqueueResult::NoSuchTrack;
    if (once && m_queue.contains(path))
        return EnqueueResult::AlreadyQueued;
    if (m_fairTurns)
        m_queue.insert(m_guests.fairPlace(m_queue, chooser), path);
    else
        m_queue.append(path);
    emit queueChanged();
    return EnqueueResult::Added;
}

void JukeboxController::playQueued(int index)
{
    if (index < 0 || index >= m_queue.count())
        return;
    userActed();
    const std::string path = m_queue.at(index);
    startTrack(path, m_catalogue.findnumber(path));
    m_queue.remove(index);
    emit queueChanged();
}

void JukeboxController::moveToTop(int index)
{
    m_queue.moveToTop(index);
    emit queueChanged();
}

void JukeboxController::removeQueued(int index)
{
    m_queue.remove(index);
    emit queueChanged();
}

void JukeboxController::clearQueue()
{
    m_queue.clear();
    emit queueChanged();
}

// Commands

std::optional<HostAction> JukeboxController::hostActionOf(const Command &command) const
{
    using A = std::optional<HostAction>;
    return std::visit(
        Overloaded{
            [](const cmd::Play &) -> A { return {}; },
            [](const cmd::Restart &) -> A { return HostAction::Restart; },
            [](const cmd::Stop &) -> A { return HostAction::Stop; },
            [](const cmd::StopTrack &) -> A { return HostAction::Stop; },
            [](const cmd::TogglePause &) -> A { return HostAction::Pause; },
            [](const cmd::Pause &) -> A { return HostAction::Pause; },
            // Play is anyone's; pausing is the host's.
            [this](const cmd::PlayPause &) -> A {
                return m_player.mode() == PlayerMode::Playing ? A(HostAction::Pause) : A();
            },
            [](const cmd::Next &) -> A { return HostAction::Next; },
            [](const cmd::Seek &) -> A { return HostAction::Seek; },
            [](const cmd::SetVolume &) -> A { return HostAction::Volume; },
            [](const cmd::Enqueue &) -> A { return {}; },
            [](const cmd::EnqueueNumber &) -> A { return {}; },
            [](const cmd::EnqueueTyped &) -> A { return {}; },
            [](const cmd::PlayQueued &) -> A { return HostAction::EditQueue; },
            [](const cmd::MoveToTop &) -> A { return HostAction::EditQueue; },
            [](const cmd::RemoveQueued &) -> A { return HostAction::EditQueue; },
            [](const cmd::ClearQueue &) -> A { return HostAction::EditQueue; },
            [](const cmd::OpenSources &) -> A { return HostAction::OpenSource; },
            [](const cmd::OpenOffered &) -> A { return HostAction::OpenSource; },
            [](const cmd::OpenFolder &) -> A { return HostAction::OpenSource; },
            [](const cmd::OpenPlaylist &) -> A { return HostAction::OpenSource; },
            [](const cmd::ChooseSource &) -> A { return HostAction::OpenSource; },
            // Names or tags on the cards is how this screen reads, not a rule of the party.
            [](const cmd::Set &set) -> A {
                return set.setting == cmd::Setting::ShowTags ? A() : A(HostAction::Settings);
            },
            // The host enabled it; the lock does not stop it.
            [](const cmd::VoteSkip &) -> A { return {}; },
            [](const cmd::RemoteSettings &) -> A { return HostAction::Settings; },
            [](const cmd::Exit &) -> A { return HostAction::Exit; },
            [](const cmd::Hide &) -> A { return HostAction::Hide; },
        },
        command);
}

bool JukeboxController::allows(const Command &command, Origin origin) const
{
    // The remote's host proved itself with the remote's PIN; the command
    // line is whoever started the program.
    if (!m_lock.locked() || origin == Origin::RemoteHost || origin == Origin::CommandLine)
        return true;
    return !hostActionOf(command).has_value();
}

Answer JukeboxController::execute(const Command &command, Origin origin)
{
    if (!allows(command, origin)) {
        const Answer refusal = Answer::lockedOut(refusalText(*hostActionOf(command)));
        emit refused(refusal.reason);
        // The menus show the setting that stands.
        if (std::holds_alternative<cmd::Set>(command))
            emit settingsChanged();
        return refusal;
    }
    // A guest's song counts against their allowance; one already waiting
    // is told so, whoever chose it.
    if (const auto *enqueue = std::get_if<cmd::EnqueueNumber>(&command);
        enqueue && origin == Origin::RemoteGuest && m_catalogue.record(enqueue->number)) {
        const std::string path = m_catalogue.record(enqueue->number)->path;
        if (!m_queue.contains(path) && !m_guests.mayAdd(enqueue->guest))
            return Answer::notNow(QString("You have %1 songs waiting").arg(m_guests.allowance()),
                                  EnqueueResult::OverAllowance);
        const Answer answer = enqueueAnswer(append(path, true, enqueue->guest.phone));
        if (answer.enqueued == EnqueueResult::Added)
            m_guests.added(enqueue->guest, path);
        return answer;
    }
    return carryOut(command);
}

Answer JukeboxController::enqueueAnswer(EnqueueResult result)
{
    switch (result) {
    case EnqueueResult::Added:
        return Answer();
    case EnqueueResult::AlreadyQueued:
        return Answer::notNow("Already queued", result);
    case EnqueueResult::NoSuchTrack:
    case EnqueueResult::OverAllowance:
        break;
    }
    return Answer::notNow("No such track", result);
}

Answer JukeboxController::sourceAnswer(const SourceResult &result)
{
    Answer answer;
    answer.opened = result;
    if (result.kind == SourceResult::Kind::None) {
        answer.kind = Answer::Kind::NotNow;
        answer.reason = "Not a folder, track or playlist the jukebox can open";
    }
    return answer;
}

Answer JukeboxController::carryOut(const Command &command)
{
    const Answer done;
    const auto playingOrPaused = [this] {
        const PlayerMode now = m_player.mode();
        return now == PlayerMode::Playing || now == PlayerMode::Paused;
    };
    const Answer nothingPlays = Answer::notNow("Nothing is playing");
    return std::visit(
        Overloaded{
            [&](const cmd::Play &) {
                play();
                return done;
            },
            [&](const cmd::Restart &) {
                restart();
                return done;
            },
            [&](const cmd::Stop &) { return stop() ? done : nothingPlays; },
            [&](const cmd::StopTrack &) {
                stopTrack();
                return done;
            },
            [&](const cmd::TogglePause &) {
                togglePause();
                return done;
            },
            [&](const cmd::Pause &) {
                pause();
                return done;
            },
            [&](const cmd::PlayPause &) {
                if (m_player.mode() == PlayerMode::Playing)
                    pause();
                else
                    play();
                return done;
            },
            [&](const cmd::Next &) {
                next();
                return done;
            },
            [&](const cmd::Seek &c) {
                if (!playingOrPaused())
                    return nothingPlays;
                seek(c.ms);
                return done;
            },
            [&](const cmd::SetVolume &c) {
                if (c.percent < 0 || c.percent > 100)
                    return Answer::notNow("The volume runs from 0 to 100");
                const bool set = m_volume.setPercent(c.percent);
                m_volume.refresh();
                return set ? done : Answer::notNow("There is no master volume control");
            },
            [&](const cmd::Enqueue &c) { return enqueueAnswer(enqueue(c.path)); },
            [&](const cmd::EnqueueNumber &c) { return enqueueAnswer(enqueueNumber(c.number)); },
            [&](const cmd::EnqueueTyped &c) { return enqueueAnswer(enqueueTyped(c.number)); },
            [&](const cmd::PlayQueued &c) {
                playQueued(c.index);
                return done;
            },
            [&](const cmd::MoveToTop &c) {
                moveToTop(c.index);
                return done;
            },
            [&](const cmd::RemoveQueued &c) {
                removeQueued(c.index);
                return done;
            },
            [&](const cmd::ClearQueue &) {
                clearQueue();
                return done;
            },
            [&](const cmd::OpenSources &c) { return sourceAnswer(openSources(c.paths)); },
            [&](const cmd::OpenOffered &c) {
                const std::vector<std::string> offered = offeredSources();
                if (c.index < 0 || c.index >= int(offered.size()))
                    return Answer::notNow("No such source");
                return sourceAnswer(openSource(offered[std::size_t(c.index)]));
            },
            [&](const cmd::OpenFolder &c) { return sourceAnswer(openFolder(c.folder, c.startPath)); },
            [&](const cmd::OpenPlaylist &c) { return sourceAnswer(openPlaylist(c.path)); },
            [&](const cmd::Set &c) {
                setSetting(c.setting, c.on);
                return done;
            },
            [&](const cmd::VoteSkip &c) { return voteSkip(c); },
            [&](const cmd::ChooseSource &) { return done; },
            [&](const cmd::RemoteSettings &) { return done; },
            [&](const cmd::Exit &) { return done; },
            [&](const cmd::Hide &) { return done; },
        },
        command);
}

void JukeboxController::setSetting(cmd::Setting setting, bool on)
{
    switch (setting) {
    case cmd::Setting::SingleSource:
        setSingleSource(on);
        break;
    case cmd::Setting::JukeboxMode:
        setJukeboxMode(on);
        break;
    case cmd::Setting::AvoidRecent:
        setAvoidRecent(on);
        break;
    case cmd::Setting::LevelLoudness:
        setLevelLoudness(on);
        break;
    case cmd::Setting::FairTurns:
        setFairTurns(on);
        break;
    case cmd::Setting::VoteSkip:
        setVoteSkip(on);
        break;
    case cmd::Setting::KeepSession:
        setKeepSession(on);
        break;
    case cmd::Setting::WholeHouse:
        setWholeHouse(on);
        break;
    case cmd::Setting::ShowTags:
        if (on != m_showtags)
            toggleShowtags();
        break;
    }
}

Answer JukeboxController::voteSkip(const cmd::VoteSkip &vote)
{
    if (!m_voteSkip)
        return Answer::notNow("Voting to skip is off");
    const PlayerMode now = m_player.mode();
    if (now != PlayerMode::Playing && now != PlayerMode::Paused)
        return Answer::notNow("Nothing is playing");
    Answer answer;
    answer.votesNeeded = GuestPolicy::votesNeeded(vote.connectedGuests);
    if (!m_guests.vote(vote.guest)) {
        answer = Answer::notNow("You have voted on this song");
        answer.votesNeeded = GuestPolicy::votesNeeded(vote.connectedGuests);
    }
    answer.votes = m_guests.votes();
    if (answer.done() && answer.votes >= answer.votesNeeded) {
        next();
        emit skippedByVote(answer.votes);
    }
    return answer;
}

void JukeboxController::setFairTurns(bool on)
{
    if (on == m_fairTurns)
        return;
    m_fairTurns = on;
    emit settingsChanged();
}

void JukeboxController::setWholeHouse(bool on)
{
    if (on == m_wholeHouse)
        return;
    m_wholeHouse = on;
    emit settingsChanged();
}

void JukeboxController::setKeepSession(bool on)
{
    if (on == m_keepSession)
        return;
    m_keepSession = on;
    emit settingsChanged();
}

std::vector<std::string> JukeboxController::recentPaths() const
{
    std::vector<std::string> paths;
    for (const int number : m_heard)
        if (const TMpegFileRef record = m_catalogue.record(number); record && !record->path.empty())
            paths.push_back(record->path);
    return paths;
}

bool JukeboxController::restoreQueued(const std::string &path, const QString &chooser)
{
    const int number = m_catalogue.findnumber(path);
    if (!namesFile(number))
        return false;
    const std::string &known = m_catalogue.record(number)->path;
    m_queue.append(known);
    if (chooser != GuestPolicy::kHost)
        m_guests.addedByPhone(chooser, known);
    emit queueChanged();
    return true;
}

void JukeboxController::restoreRecent(const std::vector<std::string> &paths)
{
    m_heard.clear();
    for (const std::string &path : paths)
        if (const int number = m_catalogue.findnumber(path))
            m_heard.push_back(number);
    if (m_heard.size() > std::size_t(kAvoidRecentMost))
        m_heard.erase(m_heard.begin(), m_heard.end() - kAvoidRecentMost);
}

bool JukeboxController::restorePlaying(const std::string &path, int ms)
{
    const int number = m_catalogue.findnumber(path);
    if (!namesFile(number) || startTrack(m_catalogue.record(number)->path, number) != Start::Started)
        return false;
    if (ms > 0 && ms < m_player.length())
        seek(ms);
    return true;
}

void JukeboxController::setVoteSkip(bool on)
{
    if (on == m_voteSkip)
        return;
    m_voteSkip = on;
    emit settingsChanged();
}

std::vector<std::string> JukeboxController::offeredSources() const
{
    const std::string current = m_catalogue.filecount > 0 ? folderPart(m_catalogue.record(1)->path) : std::string();
    return m_guests.offeredSources(current);
}
