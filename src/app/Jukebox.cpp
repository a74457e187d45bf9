#include "app/Jukebox.h"
#include "app/CommandLine.h"

#include "app/ErrorReporter.h"
#include "app/MpegPlayerPort.h"
#include "app/Pictures.h"
#include "app/aboutbox.h"
#include "app/mainjuke.h"
#include "audio/MPEGPlay.h"
#include "controls/kitComponents.h"
#include "jukebox/JukeboxController.h"
#include "jukebox/NumberEntry.h"
#include "jukebox/SessionKeeper.h"
#include "jukebox/SourceFolder.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"
#include "platform/ErrorGuard.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>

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
    numberEntry.reset();
    keeper.reset();
    controller.reset();
    port.reset();
    player.reset();
    guard.reset();
}

bool Jukebox::handedOver() const
{
    return guard && guard->Terminating();
}

bool Jukebox::bindDecoder()
{
    player = std::make_unique<TMPEGPlayer>(nullptr);
    player->setFromStream(false);
    player->setPlayerPriority(TPlayPriority::Normal);
    player->setUseTimer(true);
    player->setTimerFreq(1);
    player->setAutoPlay(false);
    player->setOutputDevice(TOutputDevice::wavemapper);
    player->setStartPos(0);
    player->setEndPos(0);
    try {
        player->LoadDecoder();
    } catch (const std::exception &e) {
        // Without the decoder the jukebox cannot play: say so and end.
        QMessageBox::critical(nullptr, "Jubilo", QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

void Jukebox::loadStartSources(const std::vector<std::string> &arguments, const std::function<void()> &beforeLoad)
{
    // The folder the program was started in, then its arguments.
    if (arguments.size() == 1 && classifyStartArgument(absolutePath(arguments.front())) == StartArgument::Folder
        && !enterableFolder(absolutePath(arguments.front())).empty()) {
        // One folder given ("Open with" on a folder): its load replaces the
        // first one's, so its first track may start before the windows too.
        guarded([this] { controller->execute(cmd::OpenFolder{currentDirectory(), {}}, Origin::CommandLine); });
        guarded([&] { controller->openFolderPlayingFirst(arguments.front(), beforeLoad); });
        return;
    }
    if (!arguments.empty()) {
        beforeLoad();
        guarded([this] { controller->execute(cmd::OpenFolder{currentDirectory(), {}}, Origin::CommandLine); });
        guarded([&] { controller->execute(cmd::OpenSources{arguments}, Origin::CommandLine); });
        return;
    }
    // With nothing else to load, the track that plays first starts before
    // the windows are made and the rest of the folder is read.
    guarded([&] { controller->openFolderPlayingFirst(currentDirectory(), beforeLoad); });
    if (controller->catalogue().filecount > 0)
        return;
    // Started from the desktop's menu, in a home folder without tracks: the
    // user's music folder, as if it had been given.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty())
        guarded([&] { controller->openFolderPlayingFirst(QFile::encodeName(music).toStdString(), beforeLoad); });
    m_foundNoMusic = controller->catalogue().filecount == 0;
}

bool Jukebox::start(const std::vector<std::string> &arguments, const Options &options)
{
    // Every window and message box without an icon of its own shows the
    // program's in the window list.
    QApplication::setWindowIcon(pictures::programIcon());
    // A later copy ends once the event loop runs, after handing the running
    // one its arguments: it must not build, load or play anything on the way.
    guard = std::make_unique<TkitOneInstance>(nullptr);
    guard->setObjectName("kitOneInstance1");
    QList<QByteArray> handedOn;
    for (const std::string &argument : arguments)
        handedOn << QByteArray::fromStdString(argument);
    guard->setArguments(handedOn);
    guard->Loaded();
    if (guard->Terminating())
        return true;

    if (!bindDecoder())
        return false;
    port = std::make_unique<MpegPlayerPort>(*player);
    controller = std::make_unique<JukeboxController>(*port);
    if (mixerDevice)
        controller->volume().setDeviceFactory(mixerDevice);
    numberEntry = std::make_unique<NumberEntry>(*controller);
    QObject::connect(controller.get(), &JukeboxController::failure,
                     [](const std::string &message) { errorguard::report(message); });
    QObject::connect(controller.get(), &JukeboxController::userInput, [] {
        if (ErrorReporter *r = ErrorReporter::instance())
            r->userActed();
    });

    // Before the first load, which starts the first track: it must play as
    // the options say from its first sample.
    controller->execute(cmd::Set{cmd::Setting::AvoidRecent, options.avoidRecent}, Origin::CommandLine);
    controller->execute(cmd::Set{cmd::Setting::LevelLoudness, options.levelLoudness}, Origin::CommandLine);
    controller->execute(cmd::Set{cmd::Setting::FairTurns, options.fairTurns}, Origin::CommandLine);
    controller->execute(cmd::Set{cmd::Setting::VoteSkip, options.voteSkip}, Origin::CommandLine);
    // Whole House, from the command line or the menu, sends to the same
    // source, from the next track on.
    const std::string house = options.snapcast.empty() ? commandline::kSnapcastDefault : options.snapcast;
    controller->execute(cmd::Set{cmd::Setting::WholeHouse, !options.snapcast.empty()}, Origin::CommandLine);
    player->SetStreamOutput(options.snapcast, options.snapcastRate);
    QObject::connect(controller.get(), &JukeboxController::settingsChanged, player.get(),
                     [this, house, rate = options.snapcastRate, on = !options.snapcast.empty()]() mutable {
                         if (controller->wholeHouse() == on)
                             return;
                         on = controller->wholeHouse();
                         player->SetStreamOutput(on ? house : std::string(), rate);
                     });
    // Kept sessions live in the user's state folder; nothing is written
    // unless Keep Session is on.
    keeper = std::make_unique<SessionKeeper>(*controller, journal::defaultPath());
    QObject::connect(keeper.get(), &SessionKeeper::failure,
                     [](const std::string &message) { errorguard::report(message); });
    // The windows come after the first track's start, which needs none of
    // them, and before the catalogue loads, whose news they show. A kept
    // session comes back as a whole, into the windows.
    bool built = false;
    const auto buildOnce = [&] {
        if (!main)
            built = buildWindows();
    };
    if (options.resume) {
        buildOnce();
        if (!built)
            return false;
        controller->execute(cmd::Set{cmd::Setting::KeepSession, true}, Origin::CommandLine);
        guarded([&] { m_resumed = keeper->restore() == SessionKeeper::Restored::Restored; });
    }
    if (!m_resumed)
        loadStartSources(arguments, buildOnce);
    else if (!arguments.empty())
        guarded([&] { controller->execute(cmd::OpenSources{arguments}, Origin::CommandLine); });
    buildOnce();
    if (!built)
        return false;
    // What a later copy was started with loads as if this copy had been.
    QObject::connect(guard.get(), &TkitOneInstance::ArgumentsReceived, controller.get(),
                     [this](const QList<QByteArray> &received) {
                         std::vector<std::string> paths;
                         for (const QByteArray &path : received)
                             paths.push_back(path.toStdString());
                         if (!paths.empty())
                             guarded([&] { controller->execute(cmd::OpenSources{paths}, Origin::SecondCopy); });
                     });
    return true;
}

bool Jukebox::buildWindows()
{
    main = std::make_unique<TMainForm1>(controller.get(), numberEntry.get(), guard.get());
    QObject::connect(main.get(), &TMainForm1::closing, [this] {
        if (player->IsLoaded())
            guarded([this] { player->UnloadDecoder(); });
    });
    // The icon takes the window to the notification area.
    main->kitTrayIcon1->Loaded();
    if (!main->FormCreate())
        return false;
    main->setDialogs([this]() -> TOpenDialog & { return openDialog(); },
                     [this]() -> TAboutBox1 & { return aboutBox(); });
    selection = std::make_unique<TFileList1>(main.get(), controller.get());
    main->setWindows(selection.get(), nullptr);
    QObject::connect(controller.get(), &JukeboxController::folderLoaded, main.get(),
                     [this](const std::string &folder) {
                         m_loadedFolder = folder;
                         if (!opend)
                             return;
                         // Hidden first, so that the dialog lists the
                         // folder when it is next shown, not now.
                         opend->hide();
                         opend->setDirectory(folder);
                     });
    selection->FormCreate();
    playlist = std::make_unique<TPlaylist>(main.get(), controller.get());
    main->setWindows(selection.get(), playlist.get());
    return true;
}

TOpenDialog &Jukebox::openDialog()
{
    if (opend)
        return *opend;
    opend = std::make_unique<TOpenDialog>();
    opend->onOpen = [this](const std::string &folder, const std::string &startPath) {
        controller->execute(cmd::OpenFolder{folder, startPath}, Origin::Window);
    };
    opend->onDrawList = [this] { selection->drawlist(); };
    opend->onMaskChanged = [this](const std::string &mask) { controller->setFolderMask(mask); };
    if (!m_loadedFolder.empty())
        opend->setDirectory(m_loadedFolder);
    return *opend;
}

TAboutBox1 &Jukebox::aboutBox()
{
    if (!about)
        about = std::make_unique<TAboutBox1>();
    return *about;
}
