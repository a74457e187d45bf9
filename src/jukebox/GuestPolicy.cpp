#include "jukebox/GuestPolicy.h"

#include "jukebox/SourceFolder.h"

#include <algorithm>

int GuestPolicy::count(const Waiting &waiting, const QString &key)
{
    const auto it = waiting.find(key);
    return it == waiting.end() ? 0 : static_cast<int>(it->second.size());
}

int GuestPolicy::waiting(const Guest &guest) const
{
    return std::max(count(m_bySession, guest.session), count(m_byPhone, guest.phone));
}

void GuestPolicy::added(const Guest &guest, const std::string &path)
{
    m_bySession[guest.session].push_back(path);
    m_byPhone[guest.phone].push_back(path);
}

void GuestPolicy::prune(const std::function<bool(const std::string &)> &stillQueued)
{
    for (Waiting *waiting : {&m_bySession, &m_byPhone}) {
        for (auto it = waiting->begin(); it != waiting->end();) {
            std::erase_if(it->second, [&](const std::string &path) { return !stillQueued(path); });
            it = it->second.empty() ? waiting->erase(it) : std::next(it);
        }
    }
}

QString GuestPolicy::chooserOf(const std::string &path) const
{
    for (const auto &[phone, paths] : m_byPhone)
        if (std::find(paths.begin(), paths.end(), path) != paths.end())
            return phone;
    return kHost;
}

int GuestPolicy::fairPlace(const PlayQueue &queue, const QString &chooser)
{
    const auto rank = [this](const QString &who) {
        return m_firstAsked.emplace(who, int(m_firstAsked.size())).first->second;
    };
    // Whoever waits asked before the newcomer, in the order they wait.
    int mine = 0;
    for (int i = 0; i < queue.count(); ++i) {
        const QString who = chooserOf(queue.at(i));
        rank(who);
        mine += who == chooser;
    }
    const int myRank = rank(chooser);
    // The new song plays in round `mine` (its chooser's songs waiting): after
    // every song of an earlier round, and after the songs of this round
    // whose choosers asked first.
    std::map<QString, int> rounds;
    for (int i = 0; i < queue.count(); ++i) {
        const QString who = chooserOf(queue.at(i));
        const int round = rounds[who]++;
        if (round > mine || (round == mine && rank(who) > myRank))
            return i;
    }
    return queue.count();
}

int GuestPolicy::votesNeeded(int connectedGuests)
{
    return std::max(kLeastVotes, (connectedGuests + 1) / 2);
}

bool GuestPolicy::vote(const Guest &guest)
{
    if (std::find(m_voters.begin(), m_voters.end(), guest.phone) != m_voters.end())
        return false;
    m_voters.push_back(guest.phone);
    return true;
}

void GuestPolicy::folderLoaded(const std::string &folder)
{
    std::erase(m_loaded, folder);
    m_loaded.insert(m_loaded.begin(), folder);
}

std::vector<std::string> GuestPolicy::offeredSources(const std::string &fallback) const
{
    const std::string current = m_loaded.empty() ? fallback : m_loaded.front();
    std::vector<std::string> sources = m_loaded;
    const auto add = [&](const std::string &folder) {
        if (!folder.empty() && std::find(sources.begin(), sources.end(), folder) == sources.end())
            sources.push_back(folder);
    };
    add(current);
    if (!current.empty()) {
        add(folderPart(current));
        for (const std::string &name : listDirectories(current))
            add(joinPath(current, name));
    }
    if (sources.size() > std::size_t(kMostOffered))
        sources.resize(kMostOffered);
    return sources;
}
