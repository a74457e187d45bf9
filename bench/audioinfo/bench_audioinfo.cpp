// Our reader over a folder, one fresh TAudioInfo per file as a folder load
// does.
#include "BenchFiles.h"

#include "audioinfo/AudioInfo.h"

int main(int argc, char **argv)
{
    return bench("jubilo", argc, argv, [](const std::vector<std::string> &paths) {
        long long check = 0;
        for (const std::string &path : paths) {
            TAudioInfo info;
            info.ReadFile(path);
            check += info.Duration() / 1000 + (info.Tag().Present ? 1000000 : 0) +
                     static_cast<long long>(info.Tag().Title.size() + info.Tag().Artist.size());
        }
        return check;
    });
}
