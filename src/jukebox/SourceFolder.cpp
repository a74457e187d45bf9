#include "jukebox/SourceFolder.h"

#include "jukebox/M3uReader.h"

#include <QUtf8StringView>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Kind { File, Directory };

// d_type saves a stat per entry on most file systems; symbolic links and
// file systems that report DT_UNKNOWN need fstatat, which follows links but
// never opens the entry (a FIFO or device would block an open).
bool entryIs(int dirFd, const dirent *entry, Kind kind)
{
    switch (entry->d_type) {
    case DT_REG:
        return kind == Kind::File;
    case DT_DIR:
        return kind == Kind::Directory;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return false;
    }
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, 0) != 0)
        return false;
    return kind == Kind::File ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

template <typename Keep>
std::vector<std::string> listEntries(const std::string &dir, Kind kind, Keep keep)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return names;
    const int fd = dirfd(d);
    while (const dirent *entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (entryIs(fd, entry, kind) && keep(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(d);
    sortNames(names);
    return names;
}

std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Masks know only "*" and "?": brackets and backslashes are ordinary
// characters in a file name, so fnmatch must not read them as its syntax.
std::string fnmatchPattern(const std::string &pattern)
{
    std::string out;
    out.reserve(pattern.size());
    for (char c : pattern) {
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A mask cut into fnmatch patterns once, not once a name: a folder may hold
// a hundred thousand.
class Mask {
public:
    explicit Mask(const std::string &mask)
    {
        std::size_t start = 0;
        while (start <= mask.size()) {
            std::size_t end = mask.find(';', start);
            if (end == std::string::npos)
                end = mask.size();
            if (const std::string pattern = trimmed(mask.substr(start, end - start)); !pattern.empty())
                add(pattern);
            start = end + 1;
        }
    }

    bool matches(const char *name) const
    {
        return m_all || std::any_of(m_patterns.begin(), m_patterns.end(), [name](const std::string &pattern) {
                   return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
               });
    }

private:
    void add(const std::string &pattern)
    {
        if (pattern == "*" || pattern == "*.*") {
            m_all = true;
            return;
        }
        m_patterns.push_back(fnmatchPattern(pattern));
        // As on Windows, a trailing ".*" may also match nothing at all:
        // "song.*" lists "song" too.
        const std::string anyExtension = ".*";
        if (pattern.size() > anyExtension.size() && pattern.ends_with(anyExtension))
            add(pattern.substr(0, pattern.size() - anyExtension.size()));
    }

    std::vector<std::string> m_patterns;
    bool m_all = false;
};

} // namespace

bool matchesMask(const std::string &name, const std::string &mask)
{
    return Mask(mask).matches(name.c_str());
}

void sortNames(std::vector<std::string> &names)
{
    struct Keyed {
        QString key;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (std::string &name : names)
        keyed.push_back({displayText(name).toCaseFolded(), std::move(name)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (const int c = a.key.compare(b.key); c != 0)
            return c < 0;
        return a.name < b.name;
    });
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].name);
}

std::vector<std::string> listFiles(const std::string &dir, const std::string &mask)
{
    const Mask patterns(mask);
    return listEntries(dir, Kind::File, [&](const char *name) { return patterns.matches(name); });
}

std::vector<std::string> listDirectories(const std::string &dir)
{
    return listEntries(dir, Kind::Directory, [](const char *) { return true; });
}

std::string folderPart(const std::string &fileName)
{
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string folder = fileName.substr(0, slash + 1);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string bareName(const std::string &fileName)
{
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string enterableFolder(const std::string &dir)
{
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(dir.c_str(), X_OK) != 0)
        return {};
    char *resolved = realpath(dir.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string folder(resolved);
    free(resolved);
    return folder;
}

std::string joinPath(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

StartArgument classifyStartArgument(const std::string &arg)
{
    if (arg.empty())
        return StartArgument::Ignore;
    struct stat st;
    if (stat(arg.c_str(), &st) != 0)
        return StartArgument::Ignore;
    // Only a regular file counts as a file: a FIFO or device named .mp3
    // would block whoever opens it.
    if (S_ISREG(st.st_mode)) {
        const std::string name = bareName(arg);
        if (isM3uName(name))
            return StartArgument::Playlist;
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || name.size() - dot < 3)
            return StartArgument::Ignore;
        // The extension's second letter after the dot, case-sensitive.
        switch (name[dot + 2]) {
        case 'l':
            return StartArgument::Playlist;
        case 'p':
            return StartArgument::Track;
        default:
            return StartArgument::Ignore;
        }
    }
    if (S_ISDIR(st.st_mode) && access(arg.c_str(), X_OK) == 0)
        return StartArgument::Folder;
    return StartArgument::Ignore;
}

QString displayText(const std::string &bytes)
{
    if (QUtf8StringView(bytes.data(), qsizetype(bytes.size())).isValidUtf8())
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}
