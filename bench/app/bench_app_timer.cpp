// An idle Qt event loop with one 1 ms timer whose handler does almost
// nothing: what a 1 ms poll costs on this machine before any work is done.
// Runs until killed.

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTimer timer;
    timer.setInterval(1);
    volatile unsigned ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ticks = ticks + 1; });
    timer.start();
    return app.exec();
}
