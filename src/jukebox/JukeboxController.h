#pragma once
// The jukebox's one place that decides: the catalogue, the play queue, what
// plays next (the queue first, else JukeBox or Album play), and what happens
// when a track or the sound output fails. The windows, the tray and other
// remote controls are views and inputs over it.

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audio/PlayerState.h"
#include "jukebox/Catalogue.h"
#include "jukebox/PlayQueue.h"
#include "jukebox/PlaybackRules.h"

class Player;

class JukeboxController : public QObject {
    Q_OBJECT
public:
    explicit JukeboxController(Player &player, QObject *parent = nullptr);

    Player &player() { return m_player; }
    const TCatalogue &catalogue() const { return m_catalogue; }
    const PlayQueue &queue() const { return m_queue; }
    // The record of the track last started (an empty record before the first).
    TMpegFileRef nowplaying() const { return m_nowplaying; }
    PlayerMode mode();

    // Catalogue loads. A folder load lists the names it took (folderLoaded),
    // plays startName when it names a loaded track and starts the album again.
    void addfiles(const std::vector<std::string> &names, const std::string &folder,
                  const std::string &startName);
    void addplaylist(const std::vector<std::string> &paths);
    // The record that a line of the browse list names: the list shows the
    // last load's names (a folder's) or entries (a playlist's), whose
    // records are the catalogue's last ones. Null when it has none.
    TMpegFileRef browseRecord(const std::string &entry) const;

    // Plays path now, as record number (an empty record when none). Throws
    // what the player throws.
    void playfile(const std::string &path, int number);

    // The end of a track: the next one starts, from the queue first.
    void playEnded();
    // The status update's part: starts a track when the player is idle and
    // automatic play is not waiting, and reports a changed mode.
    void tick();

    // The transport buttons.
    void restart();
    void play();
    // True when a playing track was stopped.
    bool stop();
    // A remote control's Stop: a paused track stops too.
    void stopTrack();
    void togglePause();
    void pause();
    void next();
    // Moves within the playing or paused track.
    void seek(int ms);

    // The queue.
    void enqueue(const std::string &path);
    // Plays entry index now and takes it out of the queue.
    void playQueued(int index);
    void moveToTop(int index);
    void removeQueued(int index);
    void clearQueue();

    // Settings mirrored from the menus.
    bool singleSource() const { return m_singleSource; }
    void setSingleSource(bool single) { m_singleSource = single; }
    bool jukeboxMode() const { return m_jukeboxMode; }
    void setJukeboxMode(bool jukebox) { m_jukeboxMode = jukebox; }
    bool showtags() const { return m_showtags; }
    void toggleShowtags() { m_showtags = !m_showtags; }
    int albumpos() const { return m_albumpos; }

    // The track text of what the player holds, as the track panel shows it.
    QString trackText();

    // Anything the user does ends waiting and retrying. Failed tracks stay
    // known (and unreported) until the next load.
    void userActed();
    // True while automatic play waits for the user because every track failed.
    bool waitingForUser() const { return m_allFailed; }
    // True while a failing sound output waits for its next try.
    bool outputRetryPending() const { return !m_retryAt.hasExpired(); }

    // JukeBox play picks from the time of day; tests set their own clock.
    void setClock(std::function<QTime()> utcTimeOfDay) { m_clock = std::move(utcTimeOfDay); }

signals:
    void catalogueChanged();
    // A load counted at least one record (before catalogueChanged).
    void recordsCounted();
    void folderLoaded(const std::vector<std::string> &listedNames);
    void queueChanged();
    // A track ended or was skipped; the next one is about to be chosen.
    void trackEnded();
    void trackStarted(const TMpegFileRef &record);
    void modeChanged(PlayerMode mode);
    void seeked(int ms);
    void failure(const std::string &message);
    void userInput();

private:
    void startNext();
    void trackFailed(const std::string &path, const std::string &message);
    void reportLoad(const TCatalogue::LoadResult &result, const char *one, const char *many);
    void notifyMode();
    TCatalogue::LoadResult loadChecked(const std::function<TCatalogue::LoadResult(const TCatalogue::RecordAdded &)> &load);

    Player &m_player;
    TCatalogue m_catalogue;
    PlayQueue m_queue;
    TMpegFileRef m_nowplaying;
    int m_albumpos = 0;
    // Records before the last load's first one, and what its entries were
    // appended to.
    int m_lastLoadOffset = 0;
    std::string m_lastLoadPrefix;
    bool m_singleSource = true;
    bool m_jukeboxMode = true;
    bool m_showtags = false;
    PlayerMode m_lastMode = PlayerMode::Idle;
    std::function<QTime()> m_clock;

    // Failure handling of automatic play.
    std::set<std::string> m_failedPaths;
    bool m_allFailed = false;
    RetryBackoff m_outputRetry;
    QDeadlineTimer m_retryAt{0};
};
