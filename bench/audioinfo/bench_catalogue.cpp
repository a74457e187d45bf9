// A catalogue load (TCatalogue::addfiles, Single Source) of a folder whose
// files carry ID3v1 tags, against one whose files carry only ID3v2 tags with
// a large picture, so TagLib is opened for each. Warm cache; the two loads
// take turns, so a busy machine slows both alike.
#include "jukebox/Catalogue.h"
#include "jukebox/SourceFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct Load {
    const char *label;
    std::string folder;
    std::vector<std::string> names;
    TCatalogue catalogue;
    double best = 1e300;

    void run()
    {
        const auto t0 = std::chrono::steady_clock::now();
        catalogue.addfiles(names, folder, true, {});
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Bytes of tag text found: both folders hold the same titles and artists.
    long long textBytes() const
    {
        long long n = 0;
        for (int i = 1; i <= catalogue.filecount; ++i)
            n += static_cast<long long>(catalogue.record(i)->tagtitle.size() + catalogue.record(i)->tagartist.size());
        return n;
    }
    void print(int rounds) const
    {
        std::printf("catalogue, %s  %d files  best of %d: %8.3f ms  (%.2f us/file)  tag text bytes %lld\n", label,
                    catalogue.filecount, rounds, best, best * 1000.0 / std::max(1, catalogue.filecount), textBytes());
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ID3V1_FOLDER ID3V2_FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 30;
    Load v1{"ID3v1", argv[1], listFiles(argv[1], "*.mp3"), {}};
    Load v2{"ID3v2", argv[2], listFiles(argv[2], "*.mp3"), {}};
    v1.run(); // warm-up
    v2.run();
    v1.best = v2.best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        v1.run();
        v2.run();
    }
    v1.print(rounds);
    v2.print(rounds);
    std::printf("ID3v2 load takes %.2f times the ID3v1 load\n", v2.best / v1.best);
    return v1.textBytes() == v2.textBytes() ? 0 : 1;
}
