#pragma once
// The main window: a borderless strip with a home-made title bar, the status
// line, the track text, the progress slider and the control bar. It shows
// what the controller does and hands it what the user does.
//
// The names are the designer's, kept so they can be looked up; what each is:
//   TMainForm1            this window; TFileList1 the selection window,
//                         TPlaylist the play queue window
//   Panel3, Label6        the title bar and its caption
//   Panel10, Panel9       its "--" (to the notification area) and "X" (exit)
//   Label5, Panel7        the status word; the time, click flips left/played
//   Label1/3, Label2/4    bit rate "KBps", sampling rate "KHz"
//   Selection             the typed digits; Panel11 covers the status line
//                         until there are tracks
//   TrackPanel            the track text, click flips file name and tag
//   Slider1               the progress slider; Image1 the icon, Image2 the
//                         volume bar (cmpMidiMixer behind it is the master
//                         volume)
//   Panel1                the control bar: SpeedButton3Click is Restart,
//                         Panel4Click Play, TitleClick Stop, SpeedButton7Click
//                         Pause, SpeedButton4Click Next Track; SpeedButton1
//                         and SpeedButton2 show the queue and the selections
//   Timer1Timer           the 100 ms status update (it shows; automatic play
//                         runs on the controller's clock); Timer2Timer clears the
//                         queue window's notice, Timer3Timer reads the mixer,
//                         selecCheckTimer queues or clears the typed digits
//   PopupMenu1            the menu (the ...1Click handlers are its items)
//   kitTrayIcon1          the notification-area icon; kitOneInstance1 the
//                         single-instance guard

#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "jukebox/Command.h"
#include "library/JukeboxMain.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class JukeboxController;
class NumberEntry;
class TGuestLockDialog;
class TAboutBox1;
class TSlider;
class TFileList1;
class TkitOneInstance;
class TkitTrayIcon;
class TOpenDialog;
class TPlaylist;

class TMainForm1 : public QWidget, public JukeboxMain {
    Q_OBJECT
public:
    // Shows what the controller does and hands it what the user does;
    // typed digits go to the number entry. The single-instance guard was
    // made and asked before any window; it brings this one forward.
    TMainForm1(JukeboxController *controller, NumberEntry *numberEntry, TkitOneInstance *guard);
    ~TMainForm1() override;

    // Creation: false when the program cannot go on (the message has been shown).
    bool FormCreate();
    void setWindows(TFileList1 *selection, TPlaylist *playlist);
    // The dialogs, made when first asked for.
    void setDialogs(std::function<TOpenDialog &()> openDialog, std::function<TAboutBox1 &()> aboutBox);
    // What the menu's "Phone Remote" does (turn the remote on, show its window).
    void setPhoneRemote(std::function<void()> show) { m_showPhoneRemote = std::move(show); }

    // JukeboxMain
    QWidget *mainWindow() override { return this; }
    void FormKeyPress(QObject *sender, QChar &key) override;
    void FormKeyDown(QObject *sender, int key, Qt::KeyboardModifiers shift) override;
    void clickSelections() override;
    void clickPlaylist() override;
    void clickOpenSource() override;
    void checkCycleMode() override;
    void checkBrowseMode() override;
    void setButtonPanelMenu(QMenu *menu) override { m_buttonPanelMenu = menu; }

    // Handlers, named after their control and event.
    void Timer1Timer();
    // A track ended or was skipped.
    void MPEGPlayer1PlayEnd();
    void Panel4Click();
    void TitleClick();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton7Click();
    void Panel7Click();
    void TrackPanelClick();
    void Slider1Change();
    void Slider1MouseDown(Qt::MouseButton button);
    void Slider1MouseUp(Qt::MouseButton button);
    void selecCheckTimer();
    void Timer2Timer();
    void Image2MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Timer3Timer();
    QString timetext(bool elapsed, int position);
    void Exit1Click();
    // Ends the program, an Exit already allowed (MPRIS's Quit).
    void exitNow();
    void Panel9Click();
    void Panel10Click();
    void NewSource1Click();
    void OpenPlaylist1Click();
    void Selections1Click();
    void Selections2Click();
    void Playlist1Click();
    void Playlist2Click();
    void ControlBar1Click();
    void CycleMode1Click();
    void BrowseMode1Click();
    void SingleSource1Click();
    void MultipleSources1Click();
    void JukeBoxPlay1Click();
    void AlbumPlay1Click();
    void About2Click();
    void GuestLock1Click();
    void AvoidRecent1Click();
    void PhoneRemote1Click();
    void WholeHouse1Click();
    void LevelLoudness1Click();
    void FairTurns1Click();
    void VoteSkip1Click();
    void KeepSession1Click();
    void kitTrayIcon1DblClick();
    void FormMouseDown(Qt::MouseButton button, QPoint at);
    void FormMouseMove(QPoint at);
    void FormMouseUp(Qt::MouseButton button);

    void fillVolumeBar(double fraction);
    // Places both side windows under this one.
    void dock();

    // Shown for the first time, the window makes its controls.
    void setVisible(bool visible) override;

    // The hint the notification-area icon shows.
    QString trayHint() const { return m_trayHint; }

signals:
    // The window closes: the program ends.
    void closing();

public:
    // Components placed on this window, in their start-up order.
    TkitTrayIcon *kitTrayIcon1;
    TkitOneInstance *kitOneInstance1;

    // Window-drag state.
    bool dragging = false;
    int dragx = 0;
    int dragy = 0;
    bool timeplayed = false;
    bool sliderheld = false;
    bool autoslide = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    class KeyPreview : public QObject {
    public:
        explicit KeyPreview(TMainForm1 *main) : QObject(main), m_main(main) {}
        bool eventFilter(QObject *watched, QEvent *event) override;

    private:
        TMainForm1 *m_main;
        const QKeyEvent *m_event = nullptr;
        quint64 m_timestamp = 0;
        QPointer<QWidget> m_receiver;
    };

    void buildLayout();
    void ensureControls();
    void buildMenu();
    void wireController();
    void FormClose();
    // The point of a mouse event in the coordinates of the control it hit.
    QPoint controlPoint(QWidget *control, QMouseEvent *event) const;
    void controlClicked(QWidget *control);
    void showTrackFacts();
    // The status update works out what the window shows; the widgets follow
    // only while the window is on screen, and catch up when it comes back.
    bool onScreen() const;
    void showStatus();
    void showSliderPosition();
    void keepDocked();
    void setStatusWord(const QString &word);
    void showStatusWord(const QString &word);
    // The menu's radio items after their own choice: what the controller took.
    void showSource();
    void showPlayOrder();
    // The queue and selections buttons as their windows stand.
    void showSideButtons();
    // A host action refused under the guest lock, said where it was tried.
    void sayRefused(const QString &text);
    // The Options menu's party items send their setting and show what stands.
    void sendSetting(cmd::Setting setting, QAction *item);
    void showPartyOptions();
    // A line in the queue window's notice, cleared by Timer2.
    void showNotice(const QString &text);
    // The tray's hint for the track text given and the mode now.
    void showTrayHint(const QString &track);
    // Runs the timers of what shows only on screen while the window is.
    void followScreen();
    double volumeFraction() const;
    // What the user does here, as a command from this window.
    Answer send(const Command &command);

    JukeboxController *m_controller;
    bool m_controlsBuilt = false;
    KeyPreview *m_keyPreview = nullptr;
    bool m_exitAllowed = false;
    NumberEntry *m_numberEntry;

    // Controls of the stored layout, by their names.
    QFrame *Panel3, *Panel8, *Panel4, *Panel6, *Panel10, *Panel9, *Panel7, *Selection, *Panel11,
        *TrackPanel, *Panel1, *Panel5, *Panel2;
    // the captions the status update writes, looked up once
    QLabel *m_trackCaption = nullptr, *m_timeCaption = nullptr;
    QLabel *Label6, *Image1, *Label5, *Label1, *Label3, *Label2, *Label4, *Image2;
    TSlider *Slider1;
    QToolButton *SpeedButton3, *PlayButton, *StopButton, *SpeedButton7, *SpeedButton4;
    QToolButton *SpeedButton1, *SpeedButton2;
    QMenu *PopupMenu1;
    QAction *NewSource1, *OpenPlaylist1, *Selections2, *Playlist2, *ControlBar1, *CycleMode1,
        *BrowseMode1, *SingleSource1, *MultipleSources1, *JukeBoxPlay1, *AlbumPlay1, *About2, *exit2, *GuestLock1,
        *AvoidRecent1, *LevelLoudness1, *FairTurns1, *VoteSkip1, *KeepSession1;
    QAction *PhoneRemote1;
    QAction *WholeHouse1;
    std::function<void()> m_showPhoneRemote;
    QTimer *Timer1, *selecCheck, *Timer2, *Timer3;

    std::function<TOpenDialog &()> m_openDialog;
    std::function<TAboutBox1 &()> m_aboutBox;
    TAboutBox1 *m_about = nullptr; // once asked for
    TFileList1 *m_selection = nullptr;
    TPlaylist *m_playlist = nullptr;
    QMenu *m_buttonPanelMenu = nullptr;
    QImage m_volumeBar;
    QWidget *m_dragControl = nullptr;
    QList<QWidget *> m_dragControls;
    QString m_trayHint = "Not Playing";
    TGuestLockDialog *m_guestLockDialog = nullptr;
    // A refusal stays in the status line for a while, over the tick's word.
    qint64 m_statusHeldUntil = 0;
    // What the last status update worked out for the window to show.
    struct Status {
        QString trackText;
        QString word;
        QString time;
        QString timeHint = "Time Left";
        int position = 0;
        bool positionDue = false; // the slider has yet to move to position
        int timeAt = 0;           // where the time text is to be made for
        bool timeDue = false;     // the time text has yet to be made
        // what the tray hint was made from
        bool hintPlaying = false;
        QString hintTrack;
        // the time text made last and the whole second it shows
        int timeSecond = -1;
        QString timeText;
    } m_status;
};
