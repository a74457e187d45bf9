#pragma once
// The phone remote as the desktop sees it: turning it on (from the command
// line or the menu's "Phone Remote"), and its small window with the address
// to type, a QR code of it, the host PIN and how many phones are connected.
// The server itself is src/remote's.

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

#include "jukebox/GuestLock.h"

#include "remote/RemoteOptions.h"

class JukeboxController;
class QLabel;
class QLineEdit;
class QPushButton;

namespace remote {
class Server;
}

// The QR code of text, black modules on white with the four-module quiet
// zone, each module scale pixels square; a null image when it does not fit.
QImage qrImage(const QString &text, int scale);

class PhoneRemoteWindow : public QWidget {
    Q_OBJECT
public:
    PhoneRemoteWindow();
    // What the window shows of a running remote.
    void showRemote(const QStringList &urls, const QByteArray &pin);
    void setPhones(int count);
    // Under the guest lock the PIN is not shown: a guest at the keyboard
    // must not read it off the screen. The host shows it by typing the
    // lock's PIN, checked (and counted as a try) by check; it hides again
    // when the lock changes or the window closes.
    void setLocked(bool locked);
    void setLockCheck(std::function<GuestLock::Unlock(const QString &)> check);

signals:
    void turnOffClicked();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void showPin();
    void reveal();

    QByteArray m_pinDigits;
    bool m_locked = false;
    bool m_revealed = false;
    std::function<GuestLock::Unlock(const QString &)> m_check;
    QLabel *m_intro;
    QLabel *m_address;
    QLabel *m_qr;
    QLabel *m_others;
    QLabel *m_pin;
    QWidget *m_reveal;
    QLineEdit *m_lockPin;
    QLabel *m_revealAnswer;
    QLabel *m_phones;
    QPushButton *m_turnOff;
};

class PhoneRemote {
public:
    PhoneRemote(JukeboxController &controller, const remote::Options &options);
    ~PhoneRemote();

    // Listens and prints each page address on standard output as
    // "remote: http://ADDRESS:PORT/", and the PIN as "remote: host PIN
    // NNNNNN". False, with the reason reported, when it cannot listen.
    bool start();
    void stop();
    bool running() const { return m_server != nullptr; }
    // On if it was off, and its window shown.
    void showWindow();
    // The menu's "Phone Remote": the same, unless the guest lock refuses it
    // (the window shows the PIN, and turning the remote on is the host's).
    void menuClicked();

    remote::Server *server() const { return m_server.get(); }
    PhoneRemoteWindow *window() const { return m_window.get(); }

private:
    JukeboxController &m_controller;
    remote::Options m_options;
    std::unique_ptr<remote::Server> m_server;
    std::unique_ptr<PhoneRemoteWindow> m_window;
};
