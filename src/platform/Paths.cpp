#include "platform/Paths.h"

#include <cerrno>
#include <unistd.h>

namespace paths {

std::string currentDirectory()
{
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.c_str());
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string absolutePath(const std::string &path)
{
    if (path.empty() || path.starts_with('/'))
        return path;
    std::string folder = currentDirectory();
    if (folder.empty())
        return path;
    if (!folder.ends_with('/'))
        folder += '/';
    return folder + path;
}

} // namespace paths
