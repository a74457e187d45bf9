#pragma once
// The program's start-up in its order: the single-instance guard first (a
// later copy hands its arguments over and goes no further), then the player
// component and its decoder, the controller, the first track started, and
// the five windows, created in their start-up order and handed the pointers
// they need of each other.
// main() and the widget tests share it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MixerDevice.h"

class JukeboxController;
class SessionKeeper;
class MpegPlayerPort;
class NumberEntry;
class TMPEGPlayer;
class TMainForm1;
class TOpenDialog;
class TAboutBox1;
class TFileList1;
class TPlaylist;
class TkitOneInstance;

class Jukebox {
public:
    Jukebox();
    ~Jukebox();

    // False when the jukebox cannot run (no decoder, no main window); the
    // message has been shown. True as well for a later copy that handed its
    // argument over: handedOver() says so, and nothing else was built.
    // The play options of the command line, in force before the first track.
    struct Options {
        bool avoidRecent = false;
        bool levelLoudness = false;
        bool fairTurns = false;
        bool voteSkip = false;
        // Keep the session, and bring the last kept one back.
        bool resume = false;
        // Whole House: Snapcast's tcp source (HOST:PORT) and its rate;
        // empty plays on the speakers.
        std::string snapcast;
        int snapcastRate = 0;
    };
    bool start(const std::vector<std::string> &arguments, const Options &options);
    bool start(const std::vector<std::string> &arguments) { return start(arguments, Options{}); }
    bool handedOver() const;
    // What the master volume opens, set before start(); none is the
    // platform's mixer. The window tests give a simulated one.
    std::function<std::unique_ptr<mixer::MixerDevice>()> mixerDevice;
    // Started with nothing to play: no argument, and neither the working
    // folder nor the user's music folder holds a track. The user is shown
    // where to choose one.
    bool foundNoMusic() const { return m_foundNoMusic; }

    std::unique_ptr<TkitOneInstance> guard;
    std::unique_ptr<TMPEGPlayer> player;
    std::unique_ptr<MpegPlayerPort> port;
    std::unique_ptr<JukeboxController> controller;
    std::unique_ptr<SessionKeeper> keeper;
    std::unique_ptr<NumberEntry> numberEntry;
    std::unique_ptr<TMainForm1> main;
    // The dialogs are made when first asked for.
    TOpenDialog &openDialog();
    TAboutBox1 &aboutBox();
    std::unique_ptr<TOpenDialog> opend;
    std::unique_ptr<TAboutBox1> about;
    std::unique_ptr<TFileList1> selection;
    std::unique_ptr<TPlaylist> playlist;

private:
    bool bindDecoder();
    bool buildWindows();
    void loadStartSources(const std::vector<std::string> &arguments, const std::function<void()> &beforeLoad);

    // the folder loaded last, where the Open Source dialog starts
    std::string m_loadedFolder;
    bool m_foundNoMusic = false;
    bool m_resumed = false;
};
