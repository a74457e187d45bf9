// An idle Qt event loop with one timer whose handler does almost nothing:
// what a poll costs on this machine before any work is done. The interval
// in ms is the argument (default 1: the old 1 ms poll; 100: the jukebox's
// status tick). Runs until killed.

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTimer timer;
    timer.setInterval(argc > 1 ? std::max(1, std::atoi(argv[1])) : 1);
    volatile unsigned ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ticks = ticks + 1; });
    timer.start();
    return app.exec();
}
