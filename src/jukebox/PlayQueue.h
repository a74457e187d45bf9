#pragma once
// The play queue: track paths waiting to play, the first plays next. Paths
// are kept exactly as the catalogue holds them.

#include <cstddef>
#include <deque>
#include <string>

class PlayQueue {
public:
    int count() const { return static_cast<int>(m_paths.size()); }
    bool empty() const { return m_paths.empty(); }
    const std::string &at(int index) const { return m_paths.at(static_cast<std::size_t>(index)); }

    void append(const std::string &path) { m_paths.push_back(path); }
    void prepend(const std::string &path) { m_paths.push_front(path); }
    // At index (0 is the head), clamped to the queue.
    void insert(int index, const std::string &path);
    // Out-of-range indexes change nothing.
    void moveToTop(int index);
    void remove(int index);
    std::string takeFirst();
    void clear() { m_paths.clear(); }

    // Whether a path is queued, compared as shown and without regard to case.
    bool contains(const std::string &path) const;

private:
    bool valid(int index) const { return index >= 0 && index < count(); }
    std::deque<std::string> m_paths;
};
