// A tiny program around the kit components for the tests that need real
// processes. It prints what happens, one line each, on standard output.
//
//   kit_helper [--title T] [--minimized] [--keep] [--tray] [--late-owner] [ARGUMENT...]
//       a jukebox-like copy: guard (and tray icon) on a hidden owner window;
//       with --late-owner the guard starts without one and is given it
//       after the first arguments it receives. What it receives it prints
//       as hex, the arguments joined by ","
//   kit_helper --raw SOCKET HEX
//       a bare client: sends the bytes to the socket and waits for a hang-up
//   kit_helper --impostor DIR SOCKET
//       someone else's program: makes the lock files of title KitHelper in
//       DIR open to all, holds them, listens at SOCKET for anyone and prints
//       what it is sent
#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "controls/kitComponents.h"

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

int rawClient(const char *socketPath, const char *hex)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(socketPath));
    if (!socket.waitForConnected(3000)) {
        say("no connection");
        return 1;
    }
    socket.write(QByteArray::fromHex(hex));
    socket.waitForBytesWritten(3000);
    // A quick server hangs up while the bytes are still going out: then the
    // socket is closed already and there is nothing left to wait for. A slow
    // one, on a loaded machine, gets a few seconds.
    const bool hungUp = socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(3000);
    say(hungUp ? "hung up" : "still open");
    return 0;
}

int impostor(const char *dir, const char *socketPath)
{
    for (const char *role : {"CriticalSection", "Default"}) {
        const QByteArray path = QByteArray(dir) + "/KitHelper.OneInstance." + role;
        const int fd = open(path.constData(), O_RDWR | O_CREAT, 0666);
        if (fd < 0 || fchmod(fd, 0666) != 0 || (std::strcmp(role, "Default") == 0 && flock(fd, LOCK_EX) != 0)) {
            say("impostor failed: " + path);
            return 1;
        }
    }
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(QString::fromLocal8Bit(socketPath))) {
        say("impostor failed: " + server.errorString().toLocal8Bit());
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, [socket] { say("received " + socket->readAll().toHex()); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    say("impostor ready");
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--raw") == 0) {
        QCoreApplication app(argc, argv);
        return rawClient(argv[2], argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "--impostor") == 0) {
        QCoreApplication app(argc, argv);
        return impostor(argv[2], argv[3]);
    }

    QApplication app(argc, argv);
    app.setApplicationName("KitHelper");
    bool minimized = false, keep = false, tray = false, lateOwner = false;
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc)
            app.setApplicationName(QString::fromLocal8Bit(argv[++i]));
        else if (std::strcmp(argv[i], "--minimized") == 0)
            minimized = true;
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--tray") == 0)
            tray = true;
        else if (std::strcmp(argv[i], "--late-owner") == 0)
            lateOwner = true;
        else
            arguments << argv[i];
    }

    QWidget owner;
    owner.setWindowTitle("KitHelper");
    owner.resize(200, 100);

    std::unique_ptr<TkitTrayIcon> icon;
    if (tray) {
        icon = std::make_unique<TkitTrayIcon>(&owner);
        QPixmap picture(22, 22);
        picture.fill(Qt::yellow);
        icon->setIcon(QIcon(picture));
        icon->setHint("KitHelper");
        icon->setMinimizeToTray(true);
        icon->setMinimizeOnStart(true);
        QObject::connect(icon.get(), &TkitTrayIcon::OnDblClick, [&] { say(owner.isVisible() ? "dblclick, window shown" : "dblclick, window hidden"); });
        icon->Loaded();
        say("tray " + QByteArray(icon->ShowMainForm() ? "show-main-form" : "hidden-main-form"));
        if (icon->ShowMainForm())
            owner.show();
    }
    if (minimized)
        owner.showMinimized();

    TkitOneInstance guard(lateOwner ? nullptr : &owner);
    guard.setArguments(arguments);
    if (keep) {
        guard.setShowMessage(true);
        QObject::connect(&guard, &TkitOneInstance::OnShowMessage, [](TkitOneInstance *, bool &terminate) {
            say("asked");
            terminate = false;
        });
    }
    QObject::connect(&guard, &TkitOneInstance::ArgumentsReceived, [&](const QList<QByteArray> &received) {
        QList<QByteArray> hex;
        for (const QByteArray &r : received)
            hex << r.toHex();
        say("received " + hex.join(',') + " visible=" + QByteArray::number(owner.isVisible())
            + " minimized=" + QByteArray::number(owner.isMinimized()));
        if (lateOwner)
            guard.setOwner(&owner);
    });
    guard.Loaded();
    if (guard.Terminating())
        say("second");
    else
        say("running " + guard.ServerName().toLocal8Bit());
    return app.exec();
}
