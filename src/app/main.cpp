// Jubilo: a desktop jukebox for MP3 files.

#include "app/CommandLine.h"
#include "app/ErrorReporter.h"
#include "app/Jukebox.h"
#include "app/mainjuke.h"
#include "app/phoneremote.h"
#include "controls/kitComponents.h"
#include "mpris/Mpris.h"

#include "jukebox/JukeboxController.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    // The docked side windows need the program to place its own windows,
    // which Wayland forbids: run through XWayland unless the user chose.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // The window is small and repaints a few pixels a few times a second:
    // those go to the X server over the socket for less than a shared
    // memory image costs, whose every paint first waits for the server to
    // have taken the last one. The user's choice stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");

    // Asked for the usage or the version: said before Qt starts, so it needs
    // no display and reaches neither the lock nor a running copy. Qt's own
    // options are still in argv here; only --help and --version count.
    {
        const commandline::Parsed early = commandline::parse({argv + 1, argv + argc});
        if (early.action == commandline::Action::Help || early.action == commandline::Action::Version) {
            const QString text = early.action == commandline::Action::Help ? commandline::usage()
                                                                            : commandline::version() + '\n';
            std::fputs(qPrintable(text), stdout);
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
    }

    QApplication app(argc, argv);
    app.setApplicationName("Jubilo");
    app.setQuitOnLastWindowClosed(false);
    ErrorReporter reporter;

    // Qt has taken its own options out of argv; what is left are ours, as the
    // bytes the shell gave (a path need not be valid UTF-8).
    const commandline::Parsed parsed = commandline::parse({argv + 1, argv + argc});
    if (parsed.action == commandline::Action::Refuse) {
        std::fprintf(stderr, "jubilo: %s\nTry 'jubilo --help' for the options.\n", qPrintable(parsed.error));
        return 2;
    }
    // The PIN comes on standard input, never on the command line, where
    // every user's ps shows it.
    QString pin;
    if (parsed.guestLock) {
        std::string line;
        std::getline(std::cin, line);
        pin = QString::fromStdString(line).trimmed();
        if (!GuestLock::validPin(pin)) {
            std::cerr << "jubilo: --guest-lock takes a PIN of 4 to 8 digits on standard input\n";
            return EXIT_FAILURE;
        }
    }

    Jukebox jukebox;
    if (!jukebox.start(parsed.sources, {.avoidRecent = parsed.avoidRecent,
                                             .levelLoudness = parsed.levelLoudness,
                                             .fairTurns = parsed.fairTurns,
                                             .voteSkip = parsed.voteSkip,
                                             .resume = parsed.resume,
                                             .snapcast = parsed.snapcast,
                                             .snapcastRate = parsed.snapcastRate}))
        return EXIT_FAILURE;
    // A later copy has handed its arguments to the running one: its event
    // loop only ends it.
    if (jukebox.handedOver())
        return app.exec();
    TMainForm1 *main = jukebox.main.get();
    if (parsed.guestLock)
        jukebox.controller->lockGuests(pin);
    // Started in the notification area unless there is none, or unless
    // there is nothing to play: then the user sees where to choose.
    if (main->kitTrayIcon1->ShowMainForm() || jukebox.foundNoMusic())
        main->show();
    if (jukebox.foundNoMusic())
        main->NewSource1Click();

    // Media keys and sound menus reach the jukebox over the session bus.
    const auto mpris = mpris::publish(*jukebox.controller,
                                      {.raise = [main] {
                                           main->kitTrayIcon1->ShowApplication();
                                           main->kitTrayIcon1DblClick();
                                       },
                                       .quit = [main] { main->exitNow(); }});

    // Guests choose the music from their phones: off unless asked for.
    PhoneRemote phoneRemote(*jukebox.controller, parsed.remote);
    main->setPhoneRemote([&phoneRemote] { phoneRemote.menuClicked(); });
    if (parsed.remote.enabled)
        phoneRemote.showWindow();
    return app.exec();
}
