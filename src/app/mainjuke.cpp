#include "app/mainjuke.h"

#include "app/ErrorReporter.h"
#include "app/GuestLockDialog.h"
#include "app/Pictures.h"
#include "app/aboutbox.h"
#include "jukebox/JukeboxController.h"
#include "jukebox/NumberEntry.h"
#include "jukebox/Player.h"
#include "jukebox/PlaybackRules.h"
#include "library/WindowStyle.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"
#include "controls/kitComponents.h"
#include "controls/slider.h"
#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace {

const QColor kBoxText(13, 197, 236);
const QColor kTrackText(255, 255, 128);
const QColor kControlBarText(0, 193, 0);

QToolButton *transportButton(QWidget *parent, const char *name, int x, const QString &hint, const QIcon &icon)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setGeometry(x, 1, 22, 22);
    b->setAutoRaise(true);
    b->setIcon(icon);
    b->setIconSize(QSize(20, 20));
    b->setToolTip(hint);
    // Space reaches the window's key preview; a focused button would also click.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QToolButton *toggleButton(QWidget *parent, const char *name, const QRect &place, const QString &caption,
                          const QString &hint)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setGeometry(place);
    b->setText(caption);
    b->setToolTip(hint);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    // The 11 px text fills these narrow buttons to their borders: one size
    // smaller when it would leave no clear pixel inside the 1 px border.
    // Measured when first on screen, as text is, so that a window that is
    // never shown loads no fonts.
    const int room = place.width() - 2 * 1 - 2 * 1;
    style::onShow(b, [b, caption, room] {
        b->setFont(style::font(QFontMetrics(style::font(11)).horizontalAdvance(caption) <= room ? 11 : 10));
    });
    b->setStyleSheet("QToolButton { color: black; background: rgb(192,192,192); border: 1px outset rgb(224,224,224); }"
                     "QToolButton:checked { background: rgb(168,168,168); border: 1px inset rgb(128,128,128); }");
    return b;
}

} // namespace

TMainForm1::TMainForm1(JukeboxController *controller, NumberEntry *numberEntry, TkitOneInstance *guard)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , kitOneInstance1(guard)
    , m_controller(controller)
    , m_numberEntry(numberEntry)
{
    setObjectName("MainForm1");
    setWindowTitle(" Jubilo");
    setFixedSize(431, 125);
    move(259, 255);
    style::fill(this, style::kWindow);
    setFont(style::font(13, true));
    style::setTextColor(this, style::kYellow);
    setWindowIcon(pictures::programIcon());
    m_volumeBar = QImage(135, 15, QImage::Format_RGB32);
    m_volumeBar.fill(style::kWindow);
    // The controls are made when the window is first shown (setVisible):
    // from the notification area the jukebox never needs them, nor the
    // fonts and painting their text and pictures would load.
    buildMenu();
    wireController();

    kitTrayIcon1 = new TkitTrayIcon(this);
    kitTrayIcon1->setObjectName("kitTrayIcon1");
    kitTrayIcon1->setIcon(pictures::programIcon());
    kitTrayIcon1->setHint(m_trayHint);
    kitTrayIcon1->setMinimizeToTray(true);
    kitTrayIcon1->setMinimizeOnStart(true);
    kitTrayIcon1->setPopupByLeft(true);
    kitTrayIcon1->mayHide = [this] { return m_controller->allows(cmd::Hide{}, Origin::Tray); };
    connectGuarded(kitTrayIcon1, &TkitTrayIcon::OnDblClick, this, &TMainForm1::kitTrayIcon1DblClick);
    kitOneInstance1->setOwner(this);

    // The timers run from start to end, each on its own.
    const auto timer = [this](int interval, void (TMainForm1::*handler)()) {
        auto *t = new QTimer(this);
        connectGuarded(t, &QTimer::timeout, this, handler);
        platform::startWindowTimer(t, interval);
        return t;
    };
    Timer1 = timer(100, &TMainForm1::Timer1Timer);
    // One timer for the typed digits: each second it queues a number that
    // has become valid and clears one whose 2.5 s from its first digit are up.
    selecCheck = timer(1000, &TMainForm1::selecCheckTimer);
    Timer2 = timer(2500, &TMainForm1::Timer2Timer);
    Timer3 = timer(1000, &TMainForm1::Timer3Timer);
    Timer3->setObjectName("Timer3");
    // What nobody sees is not worked out: the status update and the mixer's
    // reading run while this window is on screen, the digits' check while
    // digits wait, the notice's clearing while there is one. Meanwhile the
    // tray's hint follows the controller.
    followScreen();
    selecCheck->stop();
    Timer2->stop();
    connect(m_numberEntry, &NumberEntry::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            selecCheck->stop();
        else if (!selecCheck->isActive())
            platform::startWindowTimer(selecCheck, 1000);
    });
    const auto hintFollows = [this] {
        if (!Timer1->isActive())
            showTrayHint(m_controller->trackText());
    };
    connect(m_controller, &JukeboxController::trackStarted, this, hintFollows);
    connect(m_controller, &JukeboxController::modeChanged, this, hintFollows);

    // Key preview: this window sees every key typed into it first. The
    // filter sits on the window and its controls, where keys arrive, not
    // on the application, where every timer event of the program passes.
    m_keyPreview = new KeyPreview(this);
    installEventFilter(m_keyPreview);
}

void TMainForm1::setVisible(bool visible)
{
    if (visible)
        ensureControls();
    QWidget::setVisible(visible);
}

void TMainForm1::ensureControls()
{
    if (m_controlsBuilt)
        return;
    m_controlsBuilt = true;
    buildLayout();
    for (QWidget *control : findChildren<QWidget *>())
        control->installEventFilter(m_keyPreview);
    // What happened before they were there.
    if (m_controller->mode() != PlayerMode::Idle)
        showTrackFacts();
    style::caption(Selection)->setText(m_numberEntry->text());
    fillVolumeBar(volumeFraction());
    showSideButtons();
    ControlBar1Click();
    if (m_controller->catalogue().filecount > 0)
        Panel11->hide();
}

TMainForm1::~TMainForm1() = default;

void TMainForm1::wireController()
{
    connect(m_controller, &JukeboxController::trackStarted, this, [this] { showTrackFacts(); });
    connectGuarded(m_controller, &JukeboxController::trackEnded, this, &TMainForm1::MPEGPlayer1PlayEnd);
    connect(m_numberEntry, &NumberEntry::textChanged, this, [this](const QString &text) {
        if (m_controlsBuilt)
            style::caption(Selection)->setText(text);
    });
    connect(m_numberEntry, &NumberEntry::notice, this, &TMainForm1::showNotice);
    connect(m_controller, &JukeboxController::lockChanged, this,
            [this](bool locked) { GuestLock1->setChecked(locked); });
    connect(m_controller, &JukeboxController::refused, this, &TMainForm1::sayRefused);
    // Set from the command line or refused under the guest lock, the
    // options show what stands.
    connect(m_controller, &JukeboxController::settingsChanged, this, &TMainForm1::showPartyOptions);
    // Start-up sets the command line's options before this window is made.
    showPartyOptions();
}

void TMainForm1::showSource()
{
    (m_controller->singleSource() ? SingleSource1 : MultipleSources1)->setChecked(true);
}

void TMainForm1::showPlayOrder()
{
    (m_controller->jukeboxMode() ? JukeBoxPlay1 : AlbumPlay1)->setChecked(true);
}

void TMainForm1::sayRefused(const QString &text)
{
    if (m_playlist && m_playlist->isVisible())
        showNotice(text);
    setStatusWord("Locked");
    m_statusHeldUntil = QDateTime::currentMSecsSinceEpoch() + 2000;
}

void TMainForm1::showNotice(const QString &text)
{
    if (!m_playlist)
        return;
    m_playlist->showAdded(text);
    if (!Timer2->isActive())
        platform::startWindowTimer(Timer2, 2500);
}

void TMainForm1::buildLayout()
{
    Panel3 = style::panel(this, "Panel3", QRect(0, 0, 431, 20), style::kFrame);
    Label6 = style::label(Panel3, "Label6", QPoint(11, 3), "Jubilo v3.1a", style::kYellow, 13, true);
    Panel10 = style::panel(Panel3, "Panel10", QRect(403, 4, 10, 10), style::kFrame, "--");
    Panel9 = style::panel(Panel3, "Panel9", QRect(417, 4, 10, 10), style::kFrame, "X");
    for (QFrame *box : {Panel10, Panel9}) {
        QLabel *text = style::caption(box);
        text->setFont(style::font(7, true));
        style::setTextColor(text, kBoxText);
    }
    Panel10->setToolTip("Minimize");
    Panel9->setToolTip("Close Jubilo");

    Panel8 = style::panel(this, "Panel8", QRect(0, 20, 10, 95), style::kFrame);
    Panel4 = style::panel(this, "Panel4", QRect(421, 20, 10, 95), style::kFrame);
    Panel6 = style::panel(this, "Panel6", QRect(0, 115, 431, 10), style::kFrame);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(11, 25, 32, 32);
    Image1->setPixmap(pictures::programIcon().pixmap(32, 32));
    Image1->setScaledContents(true);

    Label5 = style::label(this, "Label5", QPoint(45, 22), "", style::kAqua, 13, true);
    Label5->setMinimumWidth(56);
    Panel7 = style::panel(this, "Panel7", QRect(103, 22, 43, 17), style::kWindow, "00:00", Qt::AlignLeft);
    m_timeCaption = style::caption(Panel7);
    m_timeCaption->setFont(style::font(13, true));
    style::setTextColor(m_timeCaption, style::kAqua);
    // Filled in the panel's colour, the time repaints itself alone each
    // second, not the panel and the window beneath it.
    m_timeCaption->setAutoFillBackground(true);
    Label1 = style::label(this, "Label1", QPoint(172, 22), "000", style::kAqua, 13, true);
    Label3 = style::label(this, "Label3", QPoint(199, 22), "KBps", style::kAqua, 13, true);
    Label2 = style::label(this, "Label2", QPoint(245, 22), "00", style::kAqua, 13, true);
    Label4 = style::label(this, "Label4", QPoint(263, 22), "KHz", style::kAqua, 13, true);
    Selection = style::panel(this, "Selection", QRect(362, 22, 51, 16), style::kWindow, "");
    style::caption(Selection)->setFont(style::font(13, true));
    style::setTextColor(style::caption(Selection), style::kYellow);
    Panel11 = style::panel(this, "Panel11", QRect(46, 23, 370, 19), style::kInset);

    TrackPanel = style::panel(this, "TrackPanel", QRect(48, 43, 367, 16), style::kInset, "", Qt::AlignLeft);
    m_trackCaption = style::caption(TrackPanel);
    m_trackCaption->setFont(style::font(13, true));
    style::setTextColor(m_trackCaption, kTrackText);

    Slider1 = new TSlider(this);
    Slider1->setObjectName("Slider1");
    setupMainSlider(Slider1);
    Slider1->move(9, 55);
    // Painting its own background, the slider is opaque: a moving thumb
    // repaints the slider alone, not the window under it.
    style::fill(Slider1, style::kWindow);
    connectGuarded(Slider1, &TSlider::OnChange, this, &TMainForm1::Slider1Change);
    connectGuarded(Slider1, &TSlider::OnMouseDown, this, [this](TSlider *, Qt::MouseButton b) { Slider1MouseDown(b); });
    connectGuarded(Slider1, &TSlider::OnMouseUp, this, [this](TSlider *, Qt::MouseButton b) { Slider1MouseUp(b); });

    Panel1 = style::panel(this, "Panel1", QRect(0, 86, 431, 24), style::kWindow);
    Panel1->setFont(style::font(11));
    style::setTextColor(Panel1, kControlBarText);
    Image2 = new QLabel(Panel1);
    Image2->setObjectName("Image2");
    Image2->setGeometry(22, 5, 135, 15);
    Image2->setToolTip("Volume Bar");

    Panel5 = style::panel(Panel1, "Panel5", QRect(178, 0, 118, 24), Qt::black);
    SpeedButton3 = transportButton(Panel5, "SpeedButton3", 0, "Restart", pictures::transport(pictures::Restart));
    PlayButton = transportButton(Panel5, "PlayButton", 24, "Play", pictures::transport(pictures::Play));
    StopButton = transportButton(Panel5, "StopButton", 48, "Stop", pictures::transport(pictures::Stop));
    SpeedButton7 = transportButton(Panel5, "SpeedButton7", 72, "Pause", pictures::transport(pictures::Pause));
    SpeedButton4 = transportButton(Panel5, "SpeedButton4", 96, "Next Track", pictures::transport(pictures::Next));

    Panel2 = style::panel(Panel1, "Panel2", QRect(296, 0, 135, 24), style::kWindow);
    SpeedButton1 = toggleButton(Panel2, "SpeedButton1", QRect(21, 0, 41, 23), "Playlist", "Display Playlist");
    SpeedButton2 = toggleButton(Panel2, "SpeedButton2", QRect(61, 0, 57, 23), "Selections", "Display Selections");
    const auto onClick = [this](QToolButton *b, void (TMainForm1::*handler)()) {
        connectGuarded(b, &QToolButton::clicked, this, handler);
    };
    onClick(SpeedButton3, &TMainForm1::SpeedButton3Click);
    onClick(PlayButton, &TMainForm1::Panel4Click);
    onClick(StopButton, &TMainForm1::TitleClick);
    onClick(SpeedButton7, &TMainForm1::SpeedButton7Click);
    onClick(SpeedButton4, &TMainForm1::SpeedButton4Click);
    Panel7->setToolTip("Time Left");
    onClick(SpeedButton1, &TMainForm1::Playlist1Click);
    onClick(SpeedButton2, &TMainForm1::Selections1Click);

    // The background and these controls drag the window; the rest keep
    // their presses to themselves instead of passing them to the window.
    m_dragControls = {Panel3, Panel4, Panel6, Panel8, Label1, Label2, Label3, Label4, Image1, TrackPanel, Selection};
    for (QWidget *w : m_dragControls)
        w->installEventFilter(this);
    Panel2->installEventFilter(this);
    for (QWidget *w :
         std::initializer_list<QWidget *>{Label5, Label6, Panel7, Panel11, Slider1, Panel1, Image2, Panel9, Panel10}) {
        w->setAttribute(Qt::WA_NoMousePropagation);
        w->installEventFilter(this); // their right click still opens the window's menu
    }
}

void TMainForm1::buildMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    const auto item = [this](QMenu *menu, const char *name, const QString &caption, const char *keys,
                             void (TMainForm1::*handler)()) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(name);
        if (keys) {
            a->setShortcut(QKeySequence(keys));
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a); // shortcuts work while this window has the focus
        }
        connectGuarded(a, &QAction::triggered, this, handler);
        return a;
    };
    const auto radio = [](QAction *a, QActionGroup *group, bool checked) {
        a->setCheckable(true);
        a->setChecked(checked);
        a->setActionGroup(group);
    };

    NewSource1 = item(PopupMenu1, "NewSource1", "&Open Source", "Ctrl+O", &TMainForm1::NewSource1Click);
    OpenPlaylist1 = item(PopupMenu1, "OpenPlaylist1", "Open &Playlist", "Ctrl+P", &TMainForm1::OpenPlaylist1Click);
    QMenu *view = PopupMenu1->addMenu("View");
    view->setObjectName("View2");
    Selections2 = item(view, "Selections2", "S&elections", "Ctrl+E", &TMainForm1::Selections2Click);
    Playlist2 = item(view, "Playlist2", "P&laylist", "Ctrl+L", &TMainForm1::Playlist2Click);
    ControlBar1 = item(view, "ControlBar1", "Con&trol Bar", "Ctrl+T", &TMainForm1::ControlBar1Click);
    for (QAction *a : {Selections2, Playlist2, ControlBar1})
        a->setCheckable(true);
    ControlBar1->setChecked(true);

    QMenu *options = PopupMenu1->addMenu("Options");
    options->setObjectName("Options1");
    auto *group1 = new QActionGroup(this);
    CycleMode1 = item(options, "CycleMode1", "&Cycle Mode", "Ctrl+C", &TMainForm1::CycleMode1Click);
    BrowseMode1 = item(options, "BrowseMode1", "&Browse Mode", "Ctrl+B", &TMainForm1::BrowseMode1Click);
    radio(CycleMode1, group1, true);
    radio(BrowseMode1, group1, false);
    options->addSeparator()->setObjectName("N3");
    auto *group2 = new QActionGroup(this);
    SingleSource1 = item(options, "SingleSource1", "&Single Source", "Ctrl+S", &TMainForm1::SingleSource1Click);
    MultipleSources1 = item(options, "MultipleSources1", "&Multiple Sources", "Ctrl+M", &TMainForm1::MultipleSources1Click);
    radio(SingleSource1, group2, true);
    radio(MultipleSources1, group2, false);
    options->addSeparator()->setObjectName("N1");
    auto *group3 = new QActionGroup(this);
    JukeBoxPlay1 = item(options, "JukeBoxPlay1", "&JukeBox Play", "Ctrl+J", &TMainForm1::JukeBoxPlay1Click);
    // Ctrl+L belongs to "P&laylist", which comes first in the menu; Qt fires
    // neither of two actions with one shortcut, so here it is text only.
    AlbumPlay1 = item(options, "AlbumPlay1", "A&lbum Play\tCtrl+L", nullptr, &TMainForm1::AlbumPlay1Click);
    radio(JukeBoxPlay1, group3, true);
    radio(AlbumPlay1, group3, false);

    options->addSeparator();
    AvoidRecent1 = item(options, "AvoidRecent1", "A&void Recent Tracks", nullptr, &TMainForm1::AvoidRecent1Click);
    AvoidRecent1->setCheckable(true);
    LevelLoudness1 = item(options, "LevelLoudness1", "Level Lo&udness", nullptr, &TMainForm1::LevelLoudness1Click);
    LevelLoudness1->setCheckable(true);
    FairTurns1 = item(options, "FairTurns1", "&Fair Turns", nullptr, &TMainForm1::FairTurns1Click);
    FairTurns1->setCheckable(true);
    VoteSkip1 = item(options, "VoteSkip1", "Vote to S&kip", nullptr, &TMainForm1::VoteSkip1Click);
    VoteSkip1->setCheckable(true);
    KeepSession1 = item(options, "KeepSession1", "Keep S&ession", nullptr, &TMainForm1::KeepSession1Click);
    KeepSession1->setCheckable(true);

    GuestLock1 = item(PopupMenu1, "GuestLock1", "&Guest Lock", "Ctrl+G", &TMainForm1::GuestLock1Click);
    GuestLock1->setCheckable(true);
    PhoneRemote1 = item(PopupMenu1, "PhoneRemote1", "Phone &Remote", "Ctrl+R", &TMainForm1::PhoneRemote1Click);
    WholeHouse1 = item(PopupMenu1, "WholeHouse1", "Whole &House", nullptr, &TMainForm1::WholeHouse1Click);
    WholeHouse1->setCheckable(true);
    About2 = item(PopupMenu1, "About2", "About", "Ctrl+A", &TMainForm1::About2Click);
    PopupMenu1->addSeparator()->setObjectName("N2");
    exit2 = item(PopupMenu1, "exit2", "Exit", "Ctrl+X", &TMainForm1::Exit1Click);
}

void TMainForm1::PhoneRemote1Click()
{
    if (m_showPhoneRemote)
        m_showPhoneRemote();
}

void TMainForm1::WholeHouse1Click() { sendSetting(cmd::Setting::WholeHouse, WholeHouse1); }

bool TMainForm1::FormCreate()
{
    dragging = false;
    dragx = 0;
    dragy = 0;
    // Without a mixer the jukebox still plays: one message, an empty bar.
    guarded([this] { m_controller->volume().open(); });
    fillVolumeBar(m_controller->volume().fraction());
    return true;
}

void TMainForm1::setWindows(TFileList1 *selection, TPlaylist *playlist)
{
    m_selection = selection;
    m_playlist = playlist;
}

void TMainForm1::setDialogs(std::function<TOpenDialog &()> openDialog, std::function<TAboutBox1 &()> aboutBox)
{
    m_openDialog = std::move(openDialog);
    m_aboutBox = std::move(aboutBox);
}

void TMainForm1::setStatusWord(const QString &word)
{
    // Said at once on screen: these come from events, not every tick.
    m_status.word = word;
    if (onScreen())
        showStatusWord(word);
}

void TMainForm1::showStatusWord(const QString &word)
{
    // The words fit between the picture and the time in the narrow face the
    // layout was drawn with; the desktop's sans-serif is wider, so a word
    // that would reach the time is drawn condensed.
    // The font follows from the word alone, so the same word needs no
    // measuring (text shaping is the dear part of the status update).
    if (Label5->text() == word)
        return;
    constexpr int kRoom = 56; // 45 to the time at 103, less a gap
    QFont font = style::font(13, true);
    const int natural = QFontMetrics(font).horizontalAdvance(word);
    if (natural > kRoom)
        font.setStretch(std::max(50, kRoom * 100 / natural));
    Label5->setFont(font);
    Label5->setText(word);
    Label5->adjustSize();
}

void TMainForm1::showTrackFacts()
{
    if (!m_controlsBuilt)
        return;
    // Not wrapped in autoslide: a slider left elsewhere seeks the new track to 0.
    Player &player = m_controller->player();
    Slider1->setMaxValue(player.length());
    Slider1->setValue(0);
    m_status.position = 0;
    m_status.positionDue = false;
    Label1->setText(QString::number(player.bitrate() / 1000));
    Label2->setText(QString::number(player.frequency() / 1000));
    style::fitToText(Label1);
    style::fitToText(Label2);
}

// Automatic play

void TMainForm1::MPEGPlayer1PlayEnd()
{
    setStatusWord("Play Ended");
}

// Transport buttons

void TMainForm1::SpeedButton3Click()
{
    send(cmd::Restart{});
}

void TMainForm1::Panel4Click()
{
    send(cmd::Play{});
}

void TMainForm1::TitleClick()
{
    if (send(cmd::Stop{}).done()) {
        if (m_controlsBuilt)
            Slider1->setValue(0);
        m_status.position = 0;
        m_status.positionDue = false;
    }
}

void TMainForm1::SpeedButton7Click()
{
    send(cmd::TogglePause{});
}

void TMainForm1::SpeedButton4Click()
{
    send(cmd::Next{});
}

// Time and track text

QString TMainForm1::timetext(bool elapsed, int position)
{
    // The hint goes to the panel with the text.
    m_status.timeHint = elapsed ? QStringLiteral("Time played") : QStringLiteral("Time Left");
    // A length read short (VBR without a Xing header) runs out before the
    // track does: the time left stays at zero meanwhile.
    const int ms = elapsed ? position : std::max(0, m_controller->player().length() - position);
    // The text shows whole seconds: made again when the second changes.
    if (ms / 1000 != m_status.timeSecond) {
        m_status.timeSecond = ms / 1000;
        m_status.timeText = mstotime(ms);
    }
    return m_status.timeText;
}

void TMainForm1::Panel7Click()
{
    timeplayed = !timeplayed;
}

void TMainForm1::TrackPanelClick()
{
    send(cmd::Set{cmd::Setting::ShowTags, !m_controller->showtags()});
}

// Seeking

void TMainForm1::Slider1Change()
{
    if (autoslide || sliderheld)
        return;
    send(cmd::Seek{Slider1->Value()});
}

void TMainForm1::Slider1MouseDown(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        sliderheld = true;
}

void TMainForm1::Slider1MouseUp(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        sliderheld = false;
}

// Number entry and keys

void TMainForm1::FormKeyPress(QObject *, QChar &key)
{
    // Keys typed into a side window come here too, this one perhaps unseen.
    ensureControls();
    if (m_numberEntry->keyTyped(key) || m_controller->catalogue().filecount == 0)
        return;
    if (key == QChar('\r')) {
        m_selection->FormKeyPress(key);
    } else if (key == QChar(' ')) {
        SpeedButton4->click();
    }
}

void TMainForm1::FormKeyDown(QObject *sender, int key, Qt::KeyboardModifiers)
{
    ensureControls();
    const SeekSteps steps = seekSteps(sender == this);
    switch (key) {
    case Qt::Key_Left:
        showSliderPosition(); // the step is from where the track is
        autoslide = true;
        Slider1->setValue(Slider1->Value() - steps.backward);
        autoslide = false;
        break;
    case Qt::Key_Right:
        showSliderPosition();
        autoslide = true;
        Slider1->setValue(Slider1->Value() + steps.forward);
        autoslide = false;
        break;
    case Qt::Key_PageUp:
        m_selection->prevlist();
        break;
    case Qt::Key_PageDown:
        m_selection->drawlist();
        break;
    default:
        break;
    }
    fillVolumeBar(volumeFraction());
}

double TMainForm1::volumeFraction() const
{
    return m_controller->volume().fraction();
}

void TMainForm1::selecCheckTimer()
{
    m_numberEntry->tick();
}

void TMainForm1::Timer2Timer()
{
    if (m_playlist)
        m_playlist->showAdded(QString());
    Timer2->stop();
}

// Status update

void TMainForm1::Timer1Timer()
{
    if (m_controlsBuilt && m_controller->catalogue().filecount > 0 && !Panel11->isHidden())
        Panel11->hide();
    // The track panel's text from before this update, whether or not the
    // panel has been shown it.
    showTrayHint(m_status.trackText);
    m_status.trackText = m_controller->trackText();
    if (windowTitle() != QLatin1StringView("Jubilo"))
        setWindowTitle(QStringLiteral("Jubilo"));
    keepDocked();
    const PlayerMode mode = m_controller->mode();
    switch (QDateTime::currentMSecsSinceEpoch() < m_statusHeldUntil ? PlayerMode::Idle : mode) {
    case PlayerMode::Playing:
        m_status.word = QStringLiteral("Playing");
        break;
    case PlayerMode::Paused:
        m_status.word = QStringLiteral("Paused");
        break;
    case PlayerMode::Stopped:
        m_status.word = QStringLiteral("Jubilo");
        break;
    case PlayerMode::Idle:
        break;
    }
    // Only the position is taken here: its text is made when a window is
    // there to show it.
    if (mode == PlayerMode::Playing && !sliderheld) {
        m_status.position = m_controller->player().position();
        m_status.positionDue = true;
        m_status.timeAt = m_status.position;
        m_status.timeDue = true;
    }
    if (onScreen())
        showStatus();
}

bool TMainForm1::onScreen() const
{
    return isVisible() && !isMinimized();
}

void TMainForm1::showStatus()
{
    if (m_trackCaption->text() != m_status.trackText)
        m_trackCaption->setText(m_status.trackText);
    if (!m_status.word.isEmpty())
        showStatusWord(m_status.word);
    if (m_status.timeDue) {
        m_status.timeDue = false;
        m_status.time = timetext(timeplayed, m_status.timeAt);
    }
    if (!m_status.time.isEmpty() && m_timeCaption->text() != m_status.time)
        m_timeCaption->setText(m_status.time);
    if (Panel7->toolTip() != m_status.timeHint)
        Panel7->setToolTip(m_status.timeHint);
    showSliderPosition();
}

void TMainForm1::keepDocked()
{
    // Hidden side windows are placed when they are shown.
    if (m_playlist && m_selection && (m_playlist->isVisible() || m_selection->isVisible()))
        dock();
}

void TMainForm1::showSliderPosition()
{
    if (!m_status.positionDue || sliderheld)
        return;
    m_status.positionDue = false;
    autoslide = true;
    // The length grows once decoding passes a length read short.
    if (m_status.position > Slider1->MaxValue())
        Slider1->setMaxValue(m_status.position);
    Slider1->setValue(m_status.position);
    autoslide = false;
}

void TMainForm1::showTrayHint(const QString &track)
{
    const bool playing = m_controller->mode() == PlayerMode::Playing;
    if (playing == m_status.hintPlaying && track == m_status.hintTrack)
        return;
    m_status.hintPlaying = playing;
    m_status.hintTrack = track;
    m_trayHint = playing ? QStringLiteral("Playing: ") + track : QStringLiteral("Not Playing");
    kitTrayIcon1->setHint(m_trayHint);
}

void TMainForm1::followScreen()
{
    const bool shown = onScreen();
    for (QTimer *timer : {Timer1, Timer3}) {
        if (!shown)
            timer->stop();
        else if (!timer->isActive())
            platform::startWindowTimer(timer, timer->interval());
    }
}

void TMainForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Back on screen: the status update catches up at once.
    guarded([this] {
        followScreen();
        Timer1Timer();
        showStatus();
    });
}

void TMainForm1::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    followScreen();
}

void TMainForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    guarded([this] {
        followScreen();
        if (onScreen()) {
            Timer1Timer();
            showStatus();
        }
    });
}

void TMainForm1::dock()
{
    if (!m_playlist || !m_selection)
        return;
    const QRect me = frameGeometry();
    const int bottom = me.top() + me.height();
    const QPoint queueAt(me.left(), bottom);
    const QPoint selectionAt(me.left(), bottom + (m_playlist->isVisible() ? m_playlist->height() : 0));
    // Called on every status tick: the windows move only when their place changed.
    if (m_playlist->pos() != queueAt)
        m_playlist->move(queueAt);
    if (m_selection->pos() != selectionAt)
        m_selection->move(selectionAt);
}

// View menu

void TMainForm1::clickSelections()
{
    Selections2->trigger();
}

void TMainForm1::clickPlaylist()
{
    Playlist2->trigger();
}

void TMainForm1::clickOpenSource()
{
    NewSource1->trigger();
}

void TMainForm1::checkCycleMode()
{
    CycleMode1->setChecked(true);
}

void TMainForm1::checkBrowseMode()
{
    BrowseMode1->setChecked(true);
}

// The checkable items have already flipped when their handler runs.
void TMainForm1::Selections2Click()
{
    const bool shown = Selections2->isChecked();
    dock();
    m_selection->setVisible(shown);
    showSideButtons();
}

void TMainForm1::Selections1Click()
{
    Selections2->setChecked(!Selections2->isChecked());
    const bool shown = Selections2->isChecked();
    dock();
    m_selection->setVisible(shown);
    m_selection->refrsh();
    showSideButtons();
}

void TMainForm1::Playlist2Click()
{
    const bool shown = Playlist2->isChecked();
    dock();
    m_playlist->setVisible(shown);
    showSideButtons();
    if (m_selection->isVisible())
        dock();
}

void TMainForm1::Playlist1Click()
{
    Playlist2->setChecked(!Playlist2->isChecked());
    Playlist2Click();
}

void TMainForm1::ControlBar1Click()
{
    if (m_controlsBuilt)
        Panel1->setVisible(ControlBar1->isChecked());
}

void TMainForm1::showSideButtons()
{
    if (!m_controlsBuilt)
        return;
    SpeedButton1->setChecked(Playlist2->isChecked());
    SpeedButton2->setChecked(Selections2->isChecked());
}

void TMainForm1::NewSource1Click()
{
    if (!send(cmd::ChooseSource{}).done())
        return;
    TOpenDialog &opend = m_openDialog();
    opend.show();
    opend.raise();
    opend.activateWindow();
}

void TMainForm1::OpenPlaylist1Click()
{
    m_selection->clickOpenPlaylist();
}

void TMainForm1::CycleMode1Click()
{
    CycleMode1->setChecked(true);
    m_selection->clickCycleMode();
}

void TMainForm1::BrowseMode1Click()
{
    BrowseMode1->setChecked(true);
    m_selection->clickBrowseMode();
}

void TMainForm1::SingleSource1Click()
{
    send(cmd::Set{cmd::Setting::SingleSource, true});
    showSource();
}

void TMainForm1::MultipleSources1Click()
{
    send(cmd::Set{cmd::Setting::SingleSource, false});
    showSource();
}

void TMainForm1::JukeBoxPlay1Click()
{
    send(cmd::Set{cmd::Setting::JukeboxMode, true});
    showPlayOrder();
}

void TMainForm1::AlbumPlay1Click()
{
    send(cmd::Set{cmd::Setting::JukeboxMode, false});
    showPlayOrder();
}

void TMainForm1::About2Click()
{
    m_about = &m_aboutBox();
    m_about->move(x() + width(), y());
    m_about->show();
    m_about->raise();
}

void TMainForm1::GuestLock1Click()
{
    GuestLock1->setChecked(m_controller->locked()); // the lock's state, not the click's
    if (!m_guestLockDialog)
        m_guestLockDialog = new TGuestLockDialog(m_controller, this);
    m_guestLockDialog->setWindowFlag(Qt::Window);
    m_guestLockDialog->ask();
}

void TMainForm1::AvoidRecent1Click() { sendSetting(cmd::Setting::AvoidRecent, AvoidRecent1); }
void TMainForm1::LevelLoudness1Click() { sendSetting(cmd::Setting::LevelLoudness, LevelLoudness1); }
void TMainForm1::FairTurns1Click() { sendSetting(cmd::Setting::FairTurns, FairTurns1); }
void TMainForm1::VoteSkip1Click() { sendSetting(cmd::Setting::VoteSkip, VoteSkip1); }
void TMainForm1::KeepSession1Click() { sendSetting(cmd::Setting::KeepSession, KeepSession1); }

void TMainForm1::sendSetting(cmd::Setting setting, QAction *item)
{
    send(cmd::Set{setting, item->isChecked()});
    showPartyOptions();
}

void TMainForm1::showPartyOptions()
{
    AvoidRecent1->setChecked(m_controller->avoidRecent());
    LevelLoudness1->setChecked(m_controller->levelLoudness());
    FairTurns1->setChecked(m_controller->fairTurns());
    VoteSkip1->setChecked(m_controller->voteSkip());
    KeepSession1->setChecked(m_controller->keepSession());
    WholeHouse1->setChecked(m_controller->wholeHouse());
}

void TMainForm1::kitTrayIcon1DblClick()
{
    // Hiding is the host's; showing is anyone's.
    if (isVisible() && !m_controller->execute(cmd::Hide{}, Origin::Tray).done())
        return;
    if (Selections2->isChecked())
        Selections2->trigger();
    if (Playlist2->isChecked())
        Playlist2->trigger();
}

void TMainForm1::Panel9Click()
{
    exit2->trigger();
}

void TMainForm1::Panel10Click()
{
    if (!send(cmd::Hide{}).done())
        return;
    // The whole program goes: the side windows close with the main one.
    kitTrayIcon1DblClick();
    if (m_about)
        m_about->hide();
    showMinimized();
}

void TMainForm1::Exit1Click()
{
    if (send(cmd::Exit{}).done())
        exitNow();
}

void TMainForm1::exitNow()
{
    m_exitAllowed = true;
    close();
}

void TMainForm1::FormClose()
{
    // The decoder is unbound at once, so the sound stops with the window.
    emit closing();
}

void TMainForm1::closeEvent(QCloseEvent *event)
{
    // Closed by the window manager rather than by an Exit already allowed.
    if (!m_exitAllowed && !send(cmd::Exit{}).done()) {
        event->ignore();
        return;
    }
    guarded([this] { FormClose(); });
    event->accept();
    // Closing the main window ends the program, side windows or not: exit(),
    // not quit(), which gives up when a window refuses to close, as the
    // selection window does (it only hides).
    QCoreApplication::exit(0);
}

// Volume bar

void TMainForm1::fillVolumeBar(double fraction)
{
    const int w = m_volumeBar.width();
    const int h = m_volumeBar.height();
    QPainter p(&m_volumeBar);
    p.fillRect(0, 0, w, h, style::kTransparent);
    p.fillRect(1, 1, w - 2, h - 2, style::kWindow);
    const int n = static_cast<int>(std::nearbyint(fraction * w)); // ties to even
    if (n >= 0) {
        const QColor segment(133, 91, 208);
        for (int x = 0; x <= n; ++x) {
            p.setPen(x % 10 == 0 ? style::kWindow : segment);
            p.drawLine(x, 1, x, h - 2);
        }
    }
    p.end();
    if (m_controlsBuilt)
        Image2->setPixmap(QPixmap::fromImage(m_volumeBar));
}

void TMainForm1::Image2MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int)
{
    // x = 0..134 gives 0..99 %: a press never sets 100 %.
    const int percent = static_cast<int>(std::nearbyint(double(x) / m_volumeBar.width() * 100)); // ties to even
    if (send(cmd::SetVolume{percent}).locked())
        return;
    fillVolumeBar(m_controller->volume().fraction());
}

// The cached level follows other programs; the bar shows it at the next key or press.
void TMainForm1::Timer3Timer()
{
    m_controller->volume().refresh();
}

Answer TMainForm1::send(const Command &command)
{
    return m_controller->execute(command, Origin::Window);
}

// Mouse: dragging the borderless window

QPoint TMainForm1::controlPoint(QWidget *control, QMouseEvent *event) const
{
    // From the global point and where Qt has this window now: the window
    // server may not have applied the last move yet when the event arrives.
    return event->globalPosition().toPoint() - pos() - control->mapTo(this, QPoint(0, 0));
}

void TMainForm1::FormMouseDown(Qt::MouseButton button, QPoint at)
{
    if (button == Qt::LeftButton)
        dragging = true;
    dragx = at.x();
    dragy = at.y();
}

void TMainForm1::FormMouseMove(QPoint at)
{
    if (dragging)
        move(x() + (at.x() - dragx), y() + (at.y() - dragy));
}

void TMainForm1::FormMouseUp(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        dragging = false;
}

void TMainForm1::mousePressEvent(QMouseEvent *event)
{
    m_dragControl = this;
    guarded([&] { FormMouseDown(event->button(), controlPoint(this, event)); });
}

void TMainForm1::mouseMoveEvent(QMouseEvent *event)
{
    guarded([&] { FormMouseMove(controlPoint(m_dragControl ? m_dragControl : this, event)); });
}

void TMainForm1::mouseReleaseEvent(QMouseEvent *event)
{
    guarded([&] { FormMouseUp(event->button()); });
}

bool TMainForm1::KeyPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || receiver->window() != m_main)
        return false;
    // A key a child ignores goes on to its parents: preview it only once.
    auto *e = static_cast<QKeyEvent *>(event);
    if (e == m_event && e->timestamp() == m_timestamp && m_receiver && m_receiver != receiver
        && receiver->isAncestorOf(m_receiver))
        return false;
    m_event = e;
    m_timestamp = e->timestamp();
    m_receiver = receiver;
    guarded([&] {
        m_main->FormKeyDown(m_main, e->key(), e->modifiers());
        if (!e->text().isEmpty()) {
            QChar key = e->text().at(0);
            m_main->FormKeyPress(m_main, key);
        }
    });
    return false;
}

bool TMainForm1::eventFilter(QObject *watched, QEvent *event)
{
    auto *control = qobject_cast<QWidget *>(watched);
    const bool drags = m_dragControls.contains(control);
    if (watched == Image2 && event->type() == QEvent::MouseButtonPress) {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint at = e->position().toPoint();
        guarded([&] { Image2MouseDown(e->button(), e->modifiers(), at.x(), at.y()); });
        return true;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (drags) {
            auto *e = static_cast<QMouseEvent *>(event);
            m_dragControl = control;
            guarded([&] { FormMouseDown(e->button(), controlPoint(control, e)); });
        }
        return drags || watched == Panel9 || watched == Panel10 || watched == Panel7;
    case QEvent::MouseMove:
        if (drags && m_dragControl == control)
            guarded([&] { FormMouseMove(controlPoint(control, static_cast<QMouseEvent *>(event))); });
        return drags;
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (drags)
            guarded([&] { FormMouseUp(e->button()); });
        // A click is a left press and release over the same control.
        if (e->button() == Qt::LeftButton && control->rect().contains(e->position().toPoint()))
            guarded([&] { controlClicked(control); });
        return drags || watched == Panel9 || watched == Panel10 || watched == Panel7;
    }
    case QEvent::ContextMenu: {
        const QPoint at = static_cast<QContextMenuEvent *>(event)->globalPos();
        if (watched == Panel2)
            (m_buttonPanelMenu ? m_buttonPanelMenu : PopupMenu1)->popup(at);
        else
            PopupMenu1->popup(at);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TMainForm1::controlClicked(QWidget *control)
{
    if (control == Panel9)
        Panel9Click();
    else if (control == Panel10)
        Panel10Click();
    else if (control == Panel7)
        Panel7Click();
    else if (control == TrackPanel)
        TrackPanelClick();
}

void TMainForm1::contextMenuEvent(QContextMenuEvent *event)
{
    PopupMenu1->popup(event->globalPos());
}
