#pragma once
// What every door of the jukebox sends: a typed command, where it came from,
// and the typed answer the door words its own way. The keys, the windows,
// the tray, MPRIS, the phone remote and a second start all send these to
// JukeboxController::execute(), which checks the guest lock once, in one
// table, and carries the command out.

#include <QString>
#include <string>
#include <variant>
#include <vector>

#include "jukebox/Catalogue.h"

// What the host may do and guests may not while the guest lock is on.
enum class HostAction { Restart, Stop, Pause, Next, Seek, EditQueue, OpenSource, Settings, Volume, Exit, Hide };

// Where a command came from.
enum class Origin {
    Keyboard,
    Window, // a click in one of the windows or their menus
    Tray,
    Mpris,
    // A phone of the remote; a guest until it gave the remote's own PIN,
    // which proves the host past the guest lock.
    RemoteGuest,
    RemoteHost,
    // The program's own start (its arguments and options).
    CommandLine,
    // A later copy handing its arguments over.
    SecondCopy,
};

// What an enqueue request came to.
enum class EnqueueResult { Added, AlreadyQueued, NoSuchTrack, OverAllowance };

// What a source command loaded.
struct SourceResult {
    enum class Kind { None, Folder, Track, Playlist };
    Kind kind = Kind::None;
    // Records the load took into the catalogue.
    int loaded = 0;
    // What it left out (past the capacity, unreadable).
    TCatalogue::LoadResult left;
};

// A phone's guest, as the remote tells them apart: its page's session and
// the phone (its address; the machine's own pages by session).
struct Guest {
    QString session;
    QString phone;
};

namespace cmd {

struct Play {};
// Plays the track again from its start (the Restart button, MPRIS Previous).
struct Restart {};
// The window's Stop: a playing track stops; anything else is not possible now.
struct Stop {};
// A remote control's Stop: a paused track stops too.
struct StopTrack {};
struct TogglePause {};
// Pauses a playing track; nothing otherwise.
struct Pause {};
// Pauses a playing track, plays anything else (MPRIS PlayPause).
struct PlayPause {};
struct Next {};
// Moves within the playing or paused track.
struct Seek {
    int ms = 0;
};
// The master volume, 0 to 100.
struct SetVolume {
    int percent = 0;
};
// A path already queued is not queued again.
struct Enqueue {
    std::string path;
};
// A catalogue number, queued once; a guest's counts against their allowance.
struct EnqueueNumber {
    int number = 0;
    Guest guest;
};
// A number typed on the keypad queues its track each time, as on a
// coin-operated jukebox.
struct EnqueueTyped {
    int number = 0;
};
struct PlayQueued {
    int index = 0;
};
struct MoveToTop {
    int index = 0;
};
struct RemoveQueued {
    int index = 0;
};
struct ClearQueue {};
// A folder, a track or a playlist each; the first opens, the further
// tracks are queued after it.
struct OpenSources {
    std::vector<std::string> paths;
};
// One of the sources the remote offers the host, by its index.
struct OpenOffered {
    int index = 0;
};
// The Open Source dialog's choice: a folder, and a track in it to play.
struct OpenFolder {
    std::string folder;
    std::string startPath;
};
struct OpenPlaylist {
    std::string path;
};
// Asks to choose a source (the dialogs): the door shows its own once allowed.
struct ChooseSource {};
enum class Setting { SingleSource, JukeboxMode, AvoidRecent, LevelLoudness, ShowTags, FairTurns, VoteSkip, KeepSession, WholeHouse };
struct Set {
    Setting setting;
    bool on = false;
};
// A guest's vote to skip the song that plays, with the number of guests
// connected now (the votes needed follow from it).
struct VoteSkip {
    Guest guest;
    int connectedGuests = 0;
};
// The phone remote's window and its switch.
struct RemoteSettings {};
// The door carries these out once allowed: the program ends, the windows go
// to the notification area.
struct Exit {};
struct Hide {};

} // namespace cmd

using Command = std::variant<cmd::Play, cmd::Restart, cmd::Stop, cmd::StopTrack, cmd::TogglePause, cmd::Pause,
                             cmd::PlayPause, cmd::Next, cmd::Seek, cmd::SetVolume, cmd::Enqueue, cmd::EnqueueNumber,
                             cmd::EnqueueTyped, cmd::PlayQueued, cmd::MoveToTop, cmd::RemoveQueued, cmd::ClearQueue,
                             cmd::OpenSources, cmd::OpenOffered, cmd::OpenFolder, cmd::OpenPlaylist,
                             cmd::ChooseSource, cmd::Set, cmd::VoteSkip, cmd::RemoteSettings, cmd::Exit,
                             cmd::Hide>;

// What a command came to.
struct Answer {
    enum class Kind {
        Done,
        // Refused by the guest lock.
        Locked,
        // Not possible now (nothing to stop, no such track, no mixer...).
        NotNow,
    };
    Kind kind = Kind::Done;
    // Why, for Locked ("Locked: Next Track") and NotNow.
    QString reason;
    // What an enqueue came to.
    EnqueueResult enqueued = EnqueueResult::Added;
    // What a source command loaded.
    SourceResult opened;
    // A vote to skip: the votes on this track, and how many skip it.
    int votes = 0;
    int votesNeeded = 0;

    static Answer notNow(QString why, EnqueueResult enqueued = EnqueueResult::Added)
    {
        Answer answer;
        answer.kind = Kind::NotNow;
        answer.reason = std::move(why);
        answer.enqueued = enqueued;
        return answer;
    }
    static Answer lockedOut(QString why)
    {
        Answer answer;
        answer.kind = Kind::Locked;
        answer.reason = std::move(why);
        return answer;
    }

    bool done() const { return kind == Kind::Done; }
    bool locked() const { return kind == Kind::Locked; }
};
