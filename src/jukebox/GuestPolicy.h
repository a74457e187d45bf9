#pragma once
// The rules the jukebox keeps for its guests on the phone remote: how many
// of a guest's songs may wait in the queue at once (counted per page and per
// phone, so a fresh tab gains nothing), and which sources the host may open
// from a phone.

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jukebox/Command.h"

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
    // Forgets the songs that no longer wait.
    void prune(const std::function<bool(const std::string &)> &stillQueued);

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
    std::vector<std::string> m_loaded;
};
