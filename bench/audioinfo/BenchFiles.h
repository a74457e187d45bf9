#pragma once
// The benchmark's file list and timing, shared by our reader and TagLib's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> mp3Files(const char *folder)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".mp3")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Best of `rounds` timed passes over all files, after one warm-up pass.
// `pass` returns a figure that depends on what was read, so the work
// cannot be skipped and the readers can be compared.
template <typename Pass>
int bench(const char *name, int argc, char **argv, Pass pass)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const auto paths = mp3Files(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    long long check = pass(paths);
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        check = pass(paths);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%-8s %zu files  best of %d: %8.3f ms  (%.2f us/file)  check %lld\n", name, paths.size(), rounds, best,
                best * 1000.0 / static_cast<double>(paths.size()), check);
    return 0;
}
