#include "app/Jukebox.h"

#include "app/ErrorReporter.h"
#include "app/aboutbox.h"
#include "app/mainjuke.h"
#include "audio/MPEGPlay.h"
#include "jukebox/JukeboxController.h"
#include "jukebox/Player.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"
#include "platform/ErrorGuard.h"

Jukebox::Jukebox() = default;

Jukebox::~Jukebox()
{
    // The side windows refer to the main window, and every window to the
    // controller and its player: windows first, the player last.
    playlist.reset();
    selection.reset();
    about.reset();
    opend.reset();
    main.reset();
    controller.reset();
    port.reset();
    player.reset();
}

bool Jukebox::start(const std::vector<std::string> &arguments)
{
    player = std::make_unique<TMPEGPlayer>(nullptr);
    port = std::make_unique<MpegPlayerPort>(*player);
    controller = std::make_unique<JukeboxController>(*port);
    QObject::connect(controller.get(), &JukeboxController::failure,
                     [](const std::string &message) { errorguard::report(message); });
    QObject::connect(controller.get(), &JukeboxController::userInput, [] {
        if (ErrorReporter *r = ErrorReporter::instance())
            r->userActed();
    });

    main = std::make_unique<TMainForm1>(controller.get(), player.get());
    if (!main->FormCreate())
        return false;
    opend = std::make_unique<TOpenDialog>();
    about = std::make_unique<TAboutBox1>();
    selection = std::make_unique<TFileList1>(main.get(), controller.get(), opend.get());
    // The selection window's creation loads folders, which reach the
    // controller and the dialog: wire them before it runs.
    main->setWindows(opend.get(), about.get(), selection.get(), nullptr);
    opend->onAddFiles = [this](const std::vector<std::string> &names, const std::string &folder,
                               const std::string &startName) { controller->addfiles(names, folder, startName); };
    opend->onDrawList = [this] { selection->drawlist(); };
    QObject::connect(controller.get(), &JukeboxController::folderLoaded, selection.get(),
                     [this](const std::vector<std::string> &listed) {
                         selection->setBrowseEntries(listed);
                         opend->hide();
                     });
    selection->FormCreate(arguments);
    playlist = std::make_unique<TPlaylist>(main.get(), controller.get());
    main->setWindows(opend.get(), about.get(), selection.get(), playlist.get());
    return true;
}
