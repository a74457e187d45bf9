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

class JukeboxController;
enum class HostAction;

namespace mpris {

// What the adapter asks of the windows.
struct Hooks {
    std::function<void()> raise; // show the main window
    std::function<void()> quit;  // the menu's Exit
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
    // The controller's permission; refused, a D-Bus caller gets AccessDenied.
    bool permits(HostAction action);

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
