#pragma once
// The program's five windows, created in their start-up order and handed the
// pointers they need of each other, with the player component and the
// controller they show. main() and the widget tests share it.

#include <memory>
#include <string>
#include <vector>

class JukeboxController;
class MpegPlayerPort;
class TMPEGPlayer;
class TMainForm1;
class TOpenDialog;
class TAboutBox1;
class TFileList1;
class TPlaylist;

class Jukebox {
public:
    Jukebox();
    ~Jukebox();

    // False when the main window could not be created; its message has been shown.
    bool start(const std::vector<std::string> &arguments);

    std::unique_ptr<TMPEGPlayer> player;
    std::unique_ptr<MpegPlayerPort> port;
    std::unique_ptr<JukeboxController> controller;
    std::unique_ptr<TMainForm1> main;
    std::unique_ptr<TOpenDialog> opend;
    std::unique_ptr<TAboutBox1> about;
    std::unique_ptr<TFileList1> selection;
    std::unique_ptr<TPlaylist> playlist;
};
