#include "app/Jukebox.h"

#include "app/aboutbox.h"
#include "app/mainjuke.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"

Jukebox::Jukebox() = default;

Jukebox::~Jukebox()
{
    // The side windows refer to the main window: they go first.
    playlist.reset();
    selection.reset();
    about.reset();
    opend.reset();
    main.reset();
}

bool Jukebox::start(const std::vector<std::string> &arguments)
{
    main = std::make_unique<TMainForm1>();
    if (!main->FormCreate())
        return false;
    opend = std::make_unique<TOpenDialog>();
    about = std::make_unique<TAboutBox1>();
    selection = std::make_unique<TFileList1>(main.get(), opend.get());
    // The selection window's creation loads folders, which reach the main
    // window's catalogue and the dialog: wire them before it runs.
    main->setWindows(opend.get(), about.get(), selection.get(), nullptr);
    opend->onAddFiles = [this](const std::vector<std::string> &names, const std::string &folder,
                               const std::string &startName) { main->addfiles(names, folder, startName); };
    opend->onDrawList = [this] { selection->drawlist(); };
    selection->FormCreate(arguments);
    playlist = std::make_unique<TPlaylist>(main.get());
    main->setWindows(opend.get(), about.get(), selection.get(), playlist.get());
    selection->setPlaylistWindow(playlist.get());
    return true;
}
