#pragma once
// MPRIS 2 on the session bus (org.mpris.MediaPlayer2.jubilo): media keys,
// desktop sound menus and playerctl drive the jukebox through the same
// controller as its buttons. An adapter, nothing more: what happens is the
// controller's business.

#include <QDBusContext>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "jukebox/Command.h"

class JukeboxController;

namespace mpris {

// What the adapter asks of the windows.
struct Hooks {
    std::function<void()> raise; // show the main window
    std::function<void()> quit;  // end the program, an Exit allowed
};

class PlayerAdaptor;

// The object at /org/mpris/MediaPlayer2 with both interfaces. QtDBus gives
// the calling context to the object, not to its adaptors.
class Service : public QObject, public QDBusContext {
    Q_OBJECT
public:
    Service(JukeboxController &controller, Hooks hooks);
    ~Service() override;

    JukeboxController &controller() { return m_controller; }
    const Hooks &hooks() const { return m_hooks; }
    // Sends the controller a command from MPRIS; refused by the guest lock,
    // a D-Bus caller gets AccessDenied.
    Answer send(const Command &command);

private:
    JukeboxController &m_controller;
    Hooks m_hooks;
    PlayerAdaptor *m_player;
};

inline constexpr const char *kServiceName = "org.mpris.MediaPlayer2.jubilo";
inline constexpr const char *kObjectPath = "/org/mpris/MediaPlayer2";

// Registers the service on the session bus. Null, quietly, when there is no
// session bus or the name is taken: the jukebox then runs without MPRIS.
std::unique_ptr<Service> publish(JukeboxController &controller, Hooks hooks);

} // namespace mpris
