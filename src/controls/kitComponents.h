#pragma once
// Non-visual components of the desktop: TkitCustomTimer (one timer and its
// handler), TkitTrayIcon (an icon in the notification area over
// QSystemTrayIcon, its mouse events, an optional popup menu, an animation over
// an image list, and sending the application there when it is minimised) and
// TkitOneInstance (one running copy per user, guarded by lock files; a later
// copy brings the running one forward over a local socket, hands it its
// command-line arguments and ends).

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QLocalSocket;
class QSystemTrayIcon;
class QWidget;

namespace instancelock {
class Listener;
class LockFile;
}

class EkitTrayIcon : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A timer that runs while it is enabled, has a non-zero interval and someone
// listens to OnTimer. Intervals below 10 ms run at 10 ms, so that nothing here
// wakes the machine more often than that.
class TkitCustomTimer : public QObject {
    Q_OBJECT
public:
    explicit TkitCustomTimer(QObject *owner);

    quint32 Interval() const { return m_interval; }
    void setInterval(quint32 interval);
    bool TimerEnabled() const { return m_enabled; }
    void setTimerEnabled(bool enabled);
    // The interval the timer really runs at, 0 while it is stopped.
    int RunningInterval() const { return m_timer.isActive() ? m_timer.interval() : 0; }

signals:
    void OnTimer(TkitCustomTimer *sender);

protected:
    // One tick; a failure is reported and the timer keeps running.
    virtual void Timer();
    void UpdateTimer();
    // Descendants that do their work in Timer() count as a handler of their own.
    void setHasOwnHandler(bool own);
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    bool hasHandler() const;

    QTimer m_timer;
    quint32 m_interval = 1000;
    bool m_enabled = true;
    bool m_ownHandler = false;
};

// The images an animated icon steps through. Not owned by the tray icon.
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    void Add(const QIcon &icon) { m_icons.append(icon); }
    int Count() const { return int(m_icons.size()); }
    QIcon GetIcon(int index) const { return index >= 0 && index < Count() ? m_icons[index] : QIcon(); }

private:
    QList<QIcon> m_icons;
};

class TkitTrayIcon : public TkitCustomTimer {
    Q_OBJECT
public:
    // Asked before a double click hides the owner; hiding is refused while it
    // answers false (a guest lock).
    std::function<bool()> mayHide;

    // What the notification area reports about the pointer over the icon.
    enum class TrayMessage { MouseMove, LButtonDown, LButtonUp, LButtonDblClk, RButtonDown, RButtonUp, MButtonDown, MButtonUp };
    // The calls into the notification area.
    enum class NotifyCommand { Add, Modify, Delete };
    enum NotifyFlag : quint32 { NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4 };
    struct NotifyData {
        int id = 0;
        quint32 flags = 0;
        QIcon icon;
        QString tip;
    };
    static constexpr int kMaxHint = 63;

    // The owner is the window sent to the notification area (the main window).
    explicit TkitTrayIcon(QWidget *owner);
    ~TkitTrayIcon() override;

    bool CycleIcons() const { return TimerEnabled(); }
    void setCycleIcons(bool cycle);
    quint32 CycleInterval() const { return Interval(); }
    void setCycleInterval(quint32 interval);
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    QString Hint() const { return m_hint; }
    void setHint(const QString &hint);
    QIcon Icon() const { return m_icon; }
    void setIcon(const QIcon &icon);
    TImageList *ImageList() const { return m_imageList; }
    void setImageList(TImageList *list);
    int ImageIndex() const { return m_imageIndex; }
    void setImageIndex(int index);
    int IconID() const { return m_iconId; }
    void setIconID(int id);
    bool MinimizeToTray() const { return m_minimizeToTray; }
    void setMinimizeToTray(bool on) { m_minimizeToTray = on; }
    bool MinimizeOnStart() const { return m_minimizeOnStart; }
    void setMinimizeOnStart(bool on) { m_minimizeOnStart = on; }
    // The menu shows only while its "AutoPopup" property is not false.
    QMenu *PopupMenu() const { return m_popupMenu; }
    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    bool PopupByLeft() const { return m_popupByLeft; }
    void setPopupByLeft(bool on) { m_popupByLeft = on; }
    bool ShowHint() const { return m_showHint; }
    void setShowHint(bool show);
    bool Visible() const { return m_visible; }
    void setVisible(bool visible);

    // Hosts that speak StatusNotifierItem report single clicks only; there a
    // click does what the double click does. Found out at construction.
    bool SingleClickHost() const { return m_singleClickHost; }
    void setSingleClickHost(bool on) { m_singleClickHost = on; }

    // Run by the owner once its layout is built, before it would be shown.
    void Loaded();
    // False when the owner must not be shown at start (it went to the tray).
    bool ShowMainForm() const { return m_showMainForm; }

    // The notification area's callback about the pointer over the icon.
    void TrayCallback(TrayMessage message);

    virtual void FillNotifyData();
    virtual void UpdateTray();
    virtual void ShowIcon();
    virtual void HideIcon();
    virtual void PopupAtCursor();
    virtual void ShowApplication();
    virtual void HideApplication();
    virtual void Minimize();

    const NotifyData &NotifyIconData() const { return m_data; }

signals:
    void OnMinimize(TkitTrayIcon *sender);
    void OnClick(TkitTrayIcon *sender);
    void OnDblClick(TkitTrayIcon *sender);
    void OnPopupMenu(TkitTrayIcon *sender);
    void OnShow(TkitTrayIcon *sender);
    void OnHide(TkitTrayIcon *sender);
    void OnCycleIcons(TkitTrayIcon *sender);
    void OnMouseMove(TkitTrayIcon *sender, Qt::KeyboardModifiers shift, int x, int y);
    void OnMouseDown(TkitTrayIcon *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void OnMouseUp(TkitTrayIcon *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

protected:
    void Timer() override;
    virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void Click();
    virtual void DblClick();

    // The one door to the notification area; false when it refused.
    virtual bool ShellNotifyIcon(NotifyCommand command, const NotifyData &data);
    virtual bool TrayAvailable() const;
    // The owner's minimise goes to the tray when MinimizeToTray is set.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void InsertToTray();
    void DeleteFromTray();
    void LoadListImage();
    void activated(int reason);
    void watchForTray();

    QWidget *m_owner;
    QSystemTrayIcon *m_tray;
    QTimer m_trayWatch;
    NotifyData m_data;
    QString m_hint;
    QIcon m_icon;
    QPointer<TImageList> m_imageList;
    QPointer<QMenu> m_popupMenu;
    quint32 m_flags = NIF_MESSAGE | NIF_TIP;
    int m_imageIndex = 0;
    int m_iconId = 0;
    bool m_enabled = true;
    bool m_minimizeToTray = false;
    bool m_minimizeOnStart = false;
    bool m_popupByLeft = false;
    bool m_showHint = true;
    bool m_visible = false;
    bool m_leftDown = false;
    bool m_singleClickHost = false;
    bool m_showMainForm = true;
};

// A tooltip text that every host shows as the text it is, never as markup.
QString plainToolTip(const QString &text);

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
    QWidget *Owner() const { return m_owner; }

    bool ActivatePrevInstance() const { return m_activatePrevInstance; }
    void setActivatePrevInstance(bool on) { m_activatePrevInstance = on; }
    QString Message() const { return m_message; }
    void setMessage(const QString &message) { m_message = message; }
    bool ShowMessage() const { return m_showMessage; }
    void setShowMessage(bool on) { m_showMessage = on; }

    // The command-line arguments a later copy hands on, as the shell's
    // bytes; relative paths are made absolute when they are sent.
    QList<QByteArray> Arguments() const { return m_arguments; }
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
