// jubilo-snapcast-control: the jukebox as a Snapcast stream's control
// script. snapserver starts it with the stream's source
// (controlscript=/usr/bin/jubilo-snapcast-control) and passes --stream=ID
// and --snapcast-port=PORT, which it needs not; it ends when the server
// closes its standard input.
#include "SnapcastBridge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool writeAll(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("jubilo-snapcast-control");
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows and controls the running Jubilo jukebox in Snapcast's apps: "
                                     "a stream control script for snapserver.");
    parser.addHelpOption();
    const QCommandLineOption player("player", "The MPRIS service to speak to.", "name",
                                    "org.mpris.MediaPlayer2.jubilo");
    // Passed by snapserver.
    const QCommandLineOption stream("stream", "The Snapcast stream (ignored).", "id");
    const QCommandLineOption port("snapcast-port", "snapserver's HTTP port (ignored).", "port");
    const QCommandLineOption host("snapcast-host", "snapserver's host (ignored).", "host");
    parser.addOptions({player, stream, port, host});
    parser.process(app);

    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // snapserver logs what comes on standard error.
        std::fprintf(stderr, "jubilo-snapcast-control: no session bus (%s); run snapserver as the desktop's user\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    snapcast::Bridge bridge(bus, parser.value(player));
    QObject::connect(&bridge, &snapcast::Bridge::send, &app, [](const QByteArray &line) {
        if (!writeAll(line))
            QCoreApplication::exit(0);
    });

    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, n);
                continue;
            }
            if (n == 0) {
                input.setEnabled(false);
                QCoreApplication::exit(0);
            }
            break;
        }
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            bridge.handleLine(line);
        }
    });
    bridge.start();
    return app.exec();
}
