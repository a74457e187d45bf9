#include "jukebox/JukeboxController.h"

#include "audio/MPEGPlay.h"
#include "jukebox/Player.h"
#include "jukebox/SourceFolder.h"

#include <QDateTime>

JukeboxController::JukeboxController(Player &player, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_nowplaying(std::make_shared<TMpegFile>())
    , m_clock([] { return QDateTime::currentDateTimeUtc().time(); })
{
}

PlayerMode JukeboxController::mode()
{
    return m_player.mode();
}

// Catalogue loads

TCatalogue::LoadResult
JukeboxController::loadChecked(const std::function<TCatalogue::LoadResult(const TCatalogue::RecordAdded &)> &load)
{
    userActed();
    // A new catalogue: what failed in the old one may play now.
    m_failedPaths.clear();
    bool counted = false;
    const TCatalogue::LoadResult result = load([&] { counted = true; });
    if (counted)
        emit recordsCounted();
    emit catalogueChanged();
    return result;
}

void JukeboxController::addfiles(const std::vector<std::string> &names, const std::string &folder,
                                 const std::string &startName)
{
    m_lastLoadOffset = m_singleSource ? 0 : m_catalogue.filecount;
    m_lastLoadPrefix = folder + "/";
    const TCatalogue::LoadResult result = loadChecked([&](const TCatalogue::RecordAdded &added) {
        return m_catalogue.addfiles(names, folder, m_singleSource, added);
    });
    // The browse list names only what the catalogue took.
    emit folderLoaded(std::vector<std::string>(names.begin(), names.end() - result.leftOut));
    playfile(startName, m_catalogue.findnumber(startName));
    m_albumpos = 1;
    reportLoad(result, "file was", "files were");
}

void JukeboxController::addplaylist(const std::vector<std::string> &paths)
{
    m_lastLoadOffset = 0;
    m_lastLoadPrefix.clear();
    const TCatalogue::LoadResult result = loadChecked(
        [&](const TCatalogue::RecordAdded &added) { return m_catalogue.addplaylist(paths, added); });
    m_albumpos = 1;
    reportLoad(result, "entry was", "entries were");
}

TMpegFileRef JukeboxController::browseRecord(const std::string &entry) const
{
    const std::string path = m_lastLoadPrefix + entry;
    for (int n = m_catalogue.filecount; n > m_lastLoadOffset; --n) {
        if (m_catalogue.record(n)->path == path)
            return m_catalogue.record(n);
    }
    return nullptr;
}

void JukeboxController::reportLoad(const TCatalogue::LoadResult &result, const char *one, const char *many)
{
    if (result.leftOut > 0)
        emit failure(std::to_string(result.leftOut) + " " + (result.leftOut == 1 ? one : many)
                     + " left out: the catalogue holds at most " + std::to_string(kCatalogueCapacity) + " tracks");
    if (result.unreadable > 0)
        emit failure(std::to_string(result.unreadable) + " file(s) could not be read: first "
                     + displayText(result.firstUnreadable).toStdString());
}

// Playing

void JukeboxController::playfile(const std::string &path, int number)
{
    if (path.empty() || m_catalogue.filecount <= 0)
        return;
    if (m_player.mode() == PlayerMode::Playing)
        m_player.stop();
    const TMpegFileRef record = m_catalogue.record(number);
    m_nowplaying = record ? record : std::make_shared<TMpegFile>();
    try {
        m_player.start(path);
    } catch (...) {
        notifyMode();
        throw;
    }
    emit trackStarted(m_nowplaying);
    notifyMode();
}

void JukeboxController::playEnded()
{
    emit trackEnded();
    startNext();
}

void JukeboxController::startNext()
{
    // A failing track is reported once and passed over; a failing sound
    // output keeps the queue and is tried again after a growing pause.
    std::string path;
    int number = 0;
    const bool fromQueue = !m_queue.empty();
    if (fromQueue) {
        path = m_queue.at(0);
        number = m_catalogue.findnumber(path);
    } else if (m_catalogue.filecount > 0) {
        number = m_jukeboxMode ? jukeboxPick(jukeboxSeed(m_clock()), m_catalogue.filecount) + 1
                               : albumNext(m_albumpos, m_catalogue.filecount);
        path = m_catalogue.record(number)->path;
    } else {
        return;
    }

    const auto takeQueued = [&] {
        if (fromQueue) {
            m_queue.takeFirst();
            emit queueChanged();
        }
    };
    try {
        playfile(path, number);
    } catch (const TMPEGError &e) {
        if (playerErrorKindFromCode(e.ErrorCode()) == PlayerErrorKind::Output) {
            m_retryAt = QDeadlineTimer(m_outputRetry.nextDelayMs());
            emit failure(e.what());
            return;
        }
        takeQueued();
        trackFailed(path, displayText(bareName(path)).toStdString() + ": " + e.what());
        return;
    } catch (const std::exception &e) {
        takeQueued();
        trackFailed(path, displayText(bareName(path)).toStdString() + ": " + e.what());
        return;
    }
    m_outputRetry.reset();
    takeQueued();
}

void JukeboxController::trackFailed(const std::string &path, const std::string &message)
{
    if (m_failedPaths.insert(path).second)
        emit failure(message);
    // Every catalogued track has failed and nothing is queued: wait for the user.
    if (m_queue.empty() && static_cast<int>(m_failedPaths.size()) >= m_catalogue.filecount) {
        bool all = true;
        for (int i = 1; i <= m_catalogue.filecount && all; ++i)
            all = m_failedPaths.count(m_catalogue.record(i)->path) > 0;
        m_allFailed = all;
    }
}

void JukeboxController::tick()
{
    // Automatic play rests while every track has failed, or until the retry
    // time of a failing sound output.
    if (m_player.mode() == PlayerMode::Idle && m_catalogue.filecount > 0 && !m_allFailed && m_retryAt.hasExpired())
        playEnded();
    notifyMode();
}

void JukeboxController::notifyMode()
{
    const PlayerMode now = m_player.mode();
    if (now == m_lastMode)
        return;
    m_lastMode = now;
    emit modeChanged(now);
}

void JukeboxController::userActed()
{
    m_allFailed = false;
    m_outputRetry.reset();
    m_retryAt = QDeadlineTimer(0);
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
    return ::trackText(m_player.streamName(), m_showtags, *m_nowplaying);
}

// Queue

void JukeboxController::enqueue(const std::string &path)
{
    m_queue.append(path);
    emit queueChanged();
}

void JukeboxController::playQueued(int index)
{
    if (index < 0 || index >= m_queue.count())
        return;
    const std::string path = m_queue.at(index);
    playfile(path, m_catalogue.findnumber(path));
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
