#pragma once
// The rules the jukebox keeps for its guests on the phone remote: how many
// of a guest's songs may wait in the queue at once (counted per page and per
// phone, so a fresh tab gains nothing), whose turn a song waits for under
// fair turns, the votes to skip the song that plays, and which sources the
// host may open from a phone.

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jukebox/Command.h"
#include "jukebox/PlayQueue.h"

class GuestPolicy {
public:
    static constexpr int kDefaultAllowance = 3;
    // The most sources offered to the host's phone.
    static constexpr int kMostOffered = 999;

    int allowance() const { return m_allowance; }
    void setAllowance(int songs) { m_allowance = songs; }
    // How many of the guest's songs still wait: the more of its page's and
    // its phone's.
    int waiting(const Guest &guest) const;
    bool mayAdd(const Guest &guest) const { return waiting(guest) < m_allowance; }
    void added(const Guest &guest, const std::string &path);
    // A song a guest chose before a restart: known by the phone alone.
    void addedByPhone(const QString &phone, const std::string &path) { m_byPhone[phone].push_back(path); }
    // Forgets the songs that no longer wait.
    void prune(const std::function<bool(const std::string &)> &stillQueued);

    // Who chose a queued song: the guest's phone, or kHost for the host's own
    // picks (keys, cards, MPRIS, the remote's host), which count as one guest.
    static inline const QString kHost = QStringLiteral("host");
    QString chooserOf(const std::string &path) const;
    // Fair turns: where a song of chooser goes in queue so that the choosers
    // take turns, round by round, each round in the order they first asked.
    int fairPlace(const PlayQueue &queue, const QString &chooser);

    // Votes to skip the song that plays: one per guest (phone) and track.
    // needed: half the connected guests, at least kLeastVotes.
    static constexpr int kLeastVotes = 3;
    static int votesNeeded(int connectedGuests);
    // false when this guest has voted on this track already.
    bool vote(const Guest &guest);
    int votes() const { return int(m_voters.size()); }
    // A new track: no votes yet.
    void trackStarted() { m_voters.clear(); }

    // A folder was loaded: it heads the offered sources.
    void folderLoaded(const std::string &folder);
    // The folders loaded this run, newest first; then the folder above the
    // current one and those inside it. current is the folder of the
    // catalogue's first record when no folder was loaded yet.
    std::vector<std::string> offeredSources(const std::string &current) const;

private:
    using Waiting = std::map<QString, std::vector<std::string>>;
    static int count(const Waiting &waiting, const QString &key);

    int m_allowance = kDefaultAllowance;
    Waiting m_bySession;
    Waiting m_byPhone;
    // The order the choosers first asked in.
    std::map<QString, int> m_firstAsked;
    std::vector<QString> m_voters;
    std::vector<std::string> m_loaded;
};
