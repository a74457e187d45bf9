// The Open Source dialog opened on a folder of many names: the time from
// show() until its lists are filled and painted, offscreen.
// bench_opend FOLDER [ROUNDS]

#include "library/opend.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_opend FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<double> made, opened;
    std::size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // As the jukebox makes it and tells it the folder it loaded.
        TOpenDialog dialog;
        dialog.setDirectory(folder);
        made.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        dialog.show();
        dialog.repaint();
        QCoreApplication::processEvents();
        opened.push_back(double(t.nsecsElapsed()) / 1e6);
        listed = dialog.fileNames().size();
    }
    std::sort(made.begin(), made.end());
    std::sort(opened.begin(), opened.end());
    std::printf("%zu names, median of %d: made and told the folder %.1f ms, opened %.1f ms\n", listed, rounds,
                made[made.size() / 2], opened[opened.size() / 2]);
    return 0;
}
