#pragma once
// The jukebox's one door and the one place that decides: the catalogue and
// what is loaded into it, the play queue, what plays next (the queue first,
// else JukeBox or Album play), the transport, the master volume, and what
// happens when a track or the sound output fails. The windows, the tray,
// MPRIS and every other remote control are views over it and send it
// commands (execute()), which the guest lock's table checks once.

#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/volumectrl.h"
#include "jukebox/Catalogue.h"
#include "jukebox/Command.h"
#include "jukebox/GuestLock.h"
#include "jukebox/GuestPolicy.h"
#include "jukebox/LoudnessLevels.h"
#include "jukebox/PlayQueue.h"
#include "jukebox/PlaybackRules.h"
#include "jukebox/Player.h"

class JukeboxController : public QObject {
    Q_OBJECT
public:
    // Subscribes to the player's notifications.
    explicit JukeboxController(Player &player, QObject *parent = nullptr);

    Player &player() { return m_player; }
    const TCatalogue &catalogue() const { return m_catalogue; }
    const PlayQueue &queue() const { return m_queue; }
    // The record of the track last started (an empty record before the first).
    TMpegFileRef nowplaying() const { return m_nowplaying; }
    PlayerMode mode();

    // Every door's one entry: the guest lock's table is checked once, here,
    // and the command carried out. A refusal is also told through refused().
    // Exit, Hide and ChooseSource are only decided here; the door that sent
    // them carries them out when the answer is done.
    Answer execute(const Command &command, Origin origin);
    // Whether execute() would let the command through the guest lock now,
    // for a door that shows what may be done (MPRIS's CanQuit, the tray).
    bool allows(const Command &command, Origin origin) const;

    // What follows are the rules' own operations, unchecked: doors send
    // commands instead.

    // Sources. Paths are taken as given (a relative one against the folder
    // the program was started in) and kept absolute in the records.
    // A folder loads its tracks (the folder mask's names); a track loads its
    // folder and plays; a .pls, .m3u or .m3u8 loads its entries, relative
    // ones against the playlist's folder. Anything else loads nothing.
    // Throws the playlist readers' errors; the catalogue is then unchanged.
    SourceResult openSource(const std::string &path);
    // Several files at once ("Open with" on a selection): the first opens as
    // openSource() opens it; each further track that load took into the
    // catalogue is queued after it, in the order given. The rest (folders,
    // playlists, tracks the catalogue lacks) are passed over, and nothing is
    // queued when the first opened nothing.
    SourceResult openSources(const std::vector<std::string> &paths);
    // Loads folder (Single or Multiple Sources applied) and plays startPath
    // when it is not empty.
    SourceResult openFolder(const std::string &folder, const std::string &startPath);
    // Start-up's folder load: when automatic play would start a track once
    // the folder is loaded, that track's record is read and the track started
    // first, then the rest of the folder loads, so the sound need not wait
    // for a large folder. Otherwise as openFolder(folder, {}). The first pick
    // counts the folder's names, which are the records unless some cannot be read.
    // beforeLoad runs between the two, or before the load when no track
    // started first: start-up makes its windows there, while the track's
    // output opens on the library's thread.
    SourceResult openFolderPlayingFirst(const std::string &folder, const std::function<void()> &beforeLoad);
    SourceResult openFolderPlayingFirst(const std::string &folder) { return openFolderPlayingFirst(folder, {}); }
    // Loads a playlist file whatever its name (.pls rules unless an M3U name).
    SourceResult openPlaylist(const std::string &fileName);
    // The ";"-separated name patterns a folder load takes ("*.mp3").
    const std::string &folderMask() const { return m_folderMask; }
    void setFolderMask(const std::string &mask) { m_folderMask = mask; }

    // The browse list of the last load: a folder's names or a playlist's
    // entries as written, and the record each names (null for none).
    const std::vector<std::string> &browseLines() const { return m_browseLines; }
    TMpegFileRef browseRecord(int line) const;

    // The end of a track: the next one starts, from the queue first.
    void playEnded();
    // Automatic play: starts a track when nothing is playing and it is not
    // waiting. Runs on the controller's own clock whenever that may have
    // become so (a load, a mode change, a failure's retry time, the user).
    void tick();
    // The clock: arms a single tick after ms. Tests set their own and tick
    // by hand; by default a timer of the controller's.
    void setTickScheduler(std::function<void(int ms)> schedule) { m_scheduleTick = std::move(schedule); }

    // The transport.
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

    // The queue. A path already queued (compared as the queue compares) is
    // not queued again: the cards, the browse list, the remote and every
    // other door ask this way.
    EnqueueResult enqueue(const std::string &path);
    EnqueueResult enqueueNumber(int number);
    // A number typed on the keypad queues its track each time, waiting or
    // not, as on a coin-operated jukebox. Never AlreadyQueued.
    EnqueueResult enqueueTyped(int number);
    // Plays entry index now and takes it out of the queue.
    void playQueued(int index);
    void moveToTop(int index);
    void removeQueued(int index);
    void clearQueue();

    // The guest lock. While it is on, every host action is refused, through
    // whatever door it comes but the remote's host (proved by the remote's
    // own PIN) and the program's own start.
    bool locked() const { return m_lock.locked(); }
    bool lockGuests(const QString &pin);
    GuestLock::Unlock unlockGuests(const QString &pin);
    GuestLock &guestLock() { return m_lock; }
    // The host action a command is, for the lock; none for what guests may do.
    std::optional<HostAction> hostActionOf(const Command &command) const;
    // What the lock says a refused action is ("Locked: Next Track").
    static QString refusalText(HostAction action);

    // The guests' rules on the phone remote, and what the host may open from it.
    GuestPolicy &guests() { return m_guests; }
    const GuestPolicy &guests() const { return m_guests; }
    std::vector<std::string> offeredSources() const;

    // The master volume.
    MasterVolume &volume() { return m_volume; }

    // JukeBox play without quick repeats: no track heard in the last
    // min(20, catalogue size / 2) tracks is picked (catalogues of one or two
    // play as without it). The queue is never filtered.
    bool avoidRecent() const { return m_avoidRecent; }
    void setAvoidRecent(bool on);

    // Fair turns: the songs of different guests (the host's own picks count
    // as one) take turns in the queue, round by round. Off, the queue is
    // first come, first served.
    bool fairTurns() const { return m_fairTurns; }
    void setFairTurns(bool on);
    // Guests may vote to skip the song that plays: once half the connected
    // guests (at least three) voted, it ends as Next ends it.
    bool voteSkip() const { return m_voteSkip; }
    void setVoteSkip(bool on);
    // Keep Session: a journal of the party is kept for a restart (SessionKeeper).
    bool keepSession() const { return m_keepSession; }
    void setKeepSession(bool on);
    // Whole House: the music goes to the Snapcast server, not the speakers
    // (the start-up wires the player to follow it, from the next track on).
    bool wholeHouse() const { return m_wholeHouse; }
    void setWholeHouse(bool on);

    // What a restart needs. The loads that made the catalogue (one with
    // Single Source), the tracks heard lately, the newest last, and the
    // loudness measurements.
    const std::vector<std::string> &loads() const { return m_loads; }
    std::vector<std::string> recentPaths() const;
    LoudnessLevels &loudness() { return *m_loudness; }
    // Restoring a session: a queued song as it was, with its chooser (a
    // guest's phone, or GuestPolicy::kHost), the recent tracks, and the
    // track that played, started at ms. False for what the catalogue lacks.
    bool restoreQueued(const std::string &path, const QString &chooser);
    void restoreRecent(const std::vector<std::string> &paths);
    bool restorePlaying(const std::string &path, int ms);

    // Even loudness: each track starts at its gain (LoudnessLevels), or
    // at a safe reduced gain until its measurement is in, and takes its
    // gain then; the next track (the queue's first, or Album play's next)
    // is measured while this one plays. Off, tracks play as they were made.
    bool levelLoudness() const { return m_levelLoudness; }
    void setLevelLoudness(bool on);
    // Tests read tags and measure with stand-ins.
    void setLoudnessLevels(std::unique_ptr<LoudnessLevels> levels);

    // Settings.
    bool singleSource() const { return m_singleSource; }
    void setSingleSource(bool single);
    bool jukeboxMode() const { return m_jukeboxMode; }
    void setJukeboxMode(bool jukebox);
    bool showtags() const { return m_showtags; }
    void toggleShowtags();
    int albumpos() const { return m_albumpos; }

    // The track text of what the player holds, as the track panel shows it.
    QString trackText();

    // Anything the user does ends waiting and retrying. Failed tracks stay
    // known (and unreported) until the next load.
    void userActed();
    // True while automatic play waits for the user because every track failed.
    bool waitingForUser() const { return m_allFailed; }
    // True while a failing sound output waits for its next try.
    bool outputRetryPending() const { return m_monotonicMs() < m_retryAtMs; }

    // JukeBox play picks from the time of day; tests set their own clock.
    void setClock(std::function<QTime()> utcTimeOfDay) { m_clock = std::move(utcTimeOfDay); }
    // The retry pauses run on a monotonic clock in milliseconds.
    void setMonotonicClock(std::function<qint64()> ms) { m_monotonicMs = std::move(ms); }

signals:
    void catalogueChanged();
    // A load counted at least one record (before catalogueChanged).
    void recordsCounted();
    // The browse list has new lines (after catalogueChanged).
    void browseListChanged();
    // A folder was loaded (the Open Source dialog follows it).
    void folderLoaded(const std::string &folder);
    void queueChanged();
    // A track ended or was skipped; the next one is about to be chosen.
    void trackEnded();
    void trackStarted(const TMpegFileRef &record);
    void modeChanged(PlayerMode mode);
    void seeked(int ms);
    void settingsChanged();
    void lockChanged(bool locked);
    // The guests' votes ended the song that played.
    void skippedByVote(int votes);
    // A host action was refused under the guest lock ("Locked: Next Track").
    void refused(const QString &text);
    void failure(const std::string &message);
    void userInput();

private:
    Answer carryOut(const Command &command);
    Answer enqueueAnswer(EnqueueResult result);
    Answer sourceAnswer(const SourceResult &result);
    void setSetting(cmd::Setting setting, bool on);
    void scheduleTick(int ms);
    SourceResult loadChecked(SourceResult::Kind kind, int firstRecord,
                             const std::function<TCatalogue::LoadResult(const TCatalogue::RecordAdded &)> &load);
    void setBrowseList(std::vector<std::string> lines, const std::vector<std::string> &paths, int firstRecord);
    void startNext();
    // Plays path as record number; a failure is reported, and told.
    enum class Start { Started, TrackFailed, OutputFailed };
    Start startTrack(const std::string &path, int number);
    Start startTrack(const std::string &path, const TMpegFileRef &record);
    SourceResult loadFolder(const std::string &folder, const std::vector<std::string> &names,
                            const std::string &startPath, const TMpegFileRef &read);
    void playerFailed(const std::string &path, PlayerErrorKind kind, const std::string &message);
    // The player told of a failed output after the track had started.
    void outputFailedAfterStart();
    void trackFailed(const std::string &path, const std::string &message);
    void reportLoad(const TCatalogue::LoadResult &result, const char *one, const char *many, bool atLeast);
    void notifyMode();
    // A record that names a file; an empty playlist entry keeps its number
    // but has nothing to play.
    bool namesFile(int number) const;
    // JukeBox play's pick among 1..count, passing over what playable refuses;
    // 0 when it refuses them all.
    int jukeboxNext(int count, const std::function<bool(int)> &playable);
    // Album play's next record that names a file, moving albumpos on; 0 for none.
    int albumNextPlayable(int &albumpos) const;
    EnqueueResult append(const std::string &path, bool once, const QString &chooser);
    Answer voteSkip(const cmd::VoteSkip &vote);
    // Sets the gain for the track at path, about to play or playing.
    void applyGain(const std::string &path);
    // Has the track that will play next measured: the queue's first, Album
    // play's next, or JukeBox play's pick, made one track ahead.
    void prepareNextGain();
    // JukeBox play's next: the pick made ahead when it still stands, else a new one.
    int takeJukeboxPick();

    Player &m_player;
    TCatalogue m_catalogue;
    PlayQueue m_queue;
    TMpegFileRef m_nowplaying;
    int m_albumpos = 0;
    std::string m_folderMask = "*.mp3";
    std::vector<std::string> m_browseLines;
    std::vector<TMpegFileRef> m_browseRecords;
    bool m_singleSource = true;
    bool m_jukeboxMode = true;
    bool m_showtags = false;
    // The last track text and what it was made from: asked for every tick,
    // it is made again only when one of these changed.
    struct TrackTextMade {
        std::string streamName;
        bool showtags = false;
        std::string title;
        std::string artist;
        TTagSource tagsource = TTagSource::None;
        QString text;
    };
    std::optional<TrackTextMade> m_trackText;
    bool m_avoidRecent = false;
    bool m_fairTurns = false;
    bool m_voteSkip = false;
    bool m_keepSession = false;
    bool m_wholeHouse = false;
    std::vector<std::string> m_loads;
    bool m_levelLoudness = false;
    std::unique_ptr<LoudnessLevels> m_loudness;
    // The track whose gain the player holds.
    std::string m_gainPath;
    // JukeBox play's next pick, made ahead under Level Loudness; 0 for none.
    int m_jukeboxPick = 0;
    // Numbers of the tracks last started, the newest last.
    std::vector<int> m_heard;
    GuestLock m_lock;
    GuestPolicy m_guests;
    MasterVolume m_volume;
    QTimer m_tick;
    std::function<void(int)> m_scheduleTick;
    PlayerMode m_lastMode = PlayerMode::Idle;
    // A started track's end is still to come: until it does, an idle
    // player is not a reason to start another.
    bool m_endPending = false;
    std::function<QTime()> m_clock;
    std::function<qint64()> m_monotonicMs;

    // Failure handling of automatic play.
    std::set<std::string> m_failedPaths;
    bool m_allFailed = false;
    RetryBackoff m_outputRetry;
    qint64 m_retryAtMs = 0;
    // The track playing, when it was taken from the queue's head.
    std::string m_fromQueue;
};
