#include "jukebox/PlayQueue.h"

#include <algorithm>

#include "jukebox/SourceFolder.h"

void PlayQueue::insert(int index, const std::string &path)
{
    m_paths.insert(m_paths.begin() + std::clamp(index, 0, count()), path);
}

void PlayQueue::moveToTop(int index)
{
    if (!valid(index))
        return;
    std::string path = std::move(m_paths[static_cast<std::size_t>(index)]);
    m_paths.erase(m_paths.begin() + index);
    m_paths.push_front(std::move(path));
}

void PlayQueue::remove(int index)
{
    if (valid(index))
        m_paths.erase(m_paths.begin() + index);
}

std::string PlayQueue::takeFirst()
{
    if (m_paths.empty())
        return {};
    std::string path = std::move(m_paths.front());
    m_paths.pop_front();
    return path;
}

bool PlayQueue::contains(const std::string &path) const
{
    const QString wanted = displayText(path);
    for (const std::string &queued : m_paths) {
        if (displayText(queued).compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
