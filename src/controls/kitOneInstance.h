#pragma once
// The single-instance component: TkitOneInstance, one running copy per user,
// guarded by lock files; a later copy brings the running one forward over a
// local socket, hands it its command-line arguments and ends.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalSocket;
class QWidget;

namespace instancelock {
class Listener;
class LockFile;
}

// One running copy of the program per user and title. Loaded() checks; a
// later copy tells the running one (which comes forward and emits
// ArgumentsReceived) and asks its own event loop to end. A later copy that
// cannot reach the running one says so and runs without the guard.
class TkitOneInstance : public QObject {
    Q_OBJECT
public:
    // The owner's window is the one brought forward; the owner is also the
    // guard's parent. It may be null, to be given later by setOwner(): the
    // guard may be made and asked before its owner exists (a later copy
    // builds no window).
    explicit TkitOneInstance(QWidget *owner);
    ~TkitOneInstance() override;

    // For a guard made before its window: nothing comes forward until there
    // is one, while a later copy's argument is still emitted. Not a parent.
    void setOwner(QWidget *owner) { m_owner = owner; }
    void setActivatePrevInstance(bool on) { m_activatePrevInstance = on; }
    void setMessage(const QString &message) { m_message = message; }
    void setShowMessage(bool on) { m_showMessage = on; }

    // The command-line arguments a later copy hands on, as the shell's
    // bytes; relative paths are made absolute when they are sent.
    void setArguments(const QList<QByteArray> &arguments) { m_arguments = arguments; }

    // The application's title, which names the locks and the socket.
    static QString Title();
    // The text of the message box for a title.
    static QString BuiltInMessage(const QString &title);
    // Where the running copy listens; empty when it does not.
    QString ServerName() const;

    void Loaded();
    virtual bool CheckPrevInstance();
    // True once this copy has asked to end.
    bool Terminating() const { return m_terminating; }

signals:
    // Connected directly: set Terminate false to keep this copy running.
    void OnShowMessage(TkitOneInstance *sender, bool &Terminate);
    // The running copy got a later copy's arguments (none when it had none).
    void ArgumentsReceived(const QList<QByteArray> &arguments);

protected:
    virtual void PrevInstanceFound();
    virtual void ShowMessageBox(const QString &caption, const QString &text);
    // Hands the arguments on; false with the reason in *why when the
    // running copy cannot be reached, or is not this user's.
    bool ActivateRunningCopy(QString *why);
    // Shows the owner's window: out of hiding, restored from minimised, raised.
    void BringForward();

private:
    void runUnguarded(const QString &why);
    void listen();
    void takeConnection(int descriptor);
    void peerGone();
    enum class Sent { Delivered, NotUnderstood, Failed };
    Sent send(const QByteArray &message, bool answered, QString *why);

    QPointer<QWidget> m_owner;
    std::unique_ptr<instancelock::LockFile> m_instanceLock;
    std::unique_ptr<instancelock::Listener> m_listener;
    int m_peers = 0;
    QString m_socketPath;
    QString m_socketError;
    QString m_message;
    QList<QByteArray> m_arguments;
    bool m_activatePrevInstance = true;
    bool m_showMessage = false;
    bool m_terminating = false;
};
