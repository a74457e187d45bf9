#pragma once
// The notification-area component: TkitCustomTimer (one timer and its
// handler, the icon's base) and TkitTrayIcon (an icon in the notification
// area over QSystemTrayIcon, its mouse events, an optional popup menu, an
// animation over an image list, and sending the application there when it is
// minimised).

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

class QSystemTrayIcon;
class QWidget;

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
