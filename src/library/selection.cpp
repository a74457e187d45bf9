#include "library/selection.h"

#include "jukebox/JukeboxController.h"
#include "library/JukeboxMain.h"
#include "jukebox/PlaybackRules.h"
#include "jukebox/SourceFolder.h"
#include "library/EntryListModel.h"
#include "library/WindowStyle.h"
#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>


namespace {
const QColor kYellow(255, 255, 0);
const QColor kTileNowPlaying(135, 90, 210);
const QColor kTile(69, 64, 166);

QAction *radioItem(QMenu *menu, QActionGroup *group, const char *name, const QString &caption, bool checked)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(name);
    a->setCheckable(true);
    a->setChecked(checked);
    a->setActionGroup(group);
    return a;
}

} // namespace

TFileList1::TFileList1(JukeboxMain *main, JukeboxController *controller)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_main(main)
    , m_controller(controller)
{
    setObjectName("FileList1");
    setWindowTitle("Selection List");
    resize(431, 147);
    style::fill(this, style::kWindow);
    setFont(style::font(11));
    setFocusPolicy(Qt::StrongFocus);

    // The browse list's view is made when Browse Mode first shows it.
    m_browse = new EntryListModel(this);

    Timer1 = new QTimer(this);
    platform::setWindowTimerInterval(Timer1, 3000);
    connectGuarded(Timer1, &QTimer::timeout, this, &TFileList1::drawlist);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    NewSource1 = PopupMenu1->addAction("Open Source");
    NewSource1->setObjectName("NewSource1");
    OpenPlaylist1 = PopupMenu1->addAction("Open Playlist");
    OpenPlaylist1->setObjectName("OpenPlaylist1");
    PopupMenu1->addSeparator();
    auto *view = new QActionGroup(this);
    CycleMode1 = radioItem(PopupMenu1, view, "CycleMode1", "Cycle Mode", true);
    BrowseMode1 = radioItem(PopupMenu1, view, "BrowseMode1", "Browse Mode", false);
    PopupMenu1->addSeparator();
    auto *source = new QActionGroup(this);
    SingleSource1 = radioItem(PopupMenu1, source, "SingleSource1", "Single Source", true);
    MultipleSources1 = radioItem(PopupMenu1, source, "MultipleSources1", "Multiple Sources", false);
    PopupMenu1->addSeparator();
    auto *order = new QActionGroup(this);
    Playback1 = radioItem(PopupMenu1, order, "Playback1", "Juke Box Mode", true);
    Albumplay1 = radioItem(PopupMenu1, order, "Albumplay1", "Albumplay", false);

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    AddToPlaylist1 = PopupMenu2->addAction("Add To Playlist");
    AddToPlaylist1->setObjectName("AddToPlaylist1");
    PopupMenu2->addSeparator();
    auto *view2 = new QActionGroup(this);
    CycleMode2 = radioItem(PopupMenu2, view2, "CycleMode2", "Cycle Mode", true);
    BrowseMode2 = radioItem(PopupMenu2, view2, "BrowseMode2", "Browse Mode", false);

    const auto wire = [this](QAction *a, void (TFileList1::*handler)()) {
        connectGuarded(a, &QAction::triggered, this, handler);
    };
    wire(NewSource1, &TFileList1::NewSource1Click);
    wire(OpenPlaylist1, &TFileList1::OpenPlaylist1Click);
    wire(CycleMode1, &TFileList1::CycleMode1Click);
    wire(BrowseMode1, &TFileList1::BrowseMode1Click);
    wire(CycleMode2, &TFileList1::CycleMode2Click);
    wire(BrowseMode2, &TFileList1::BrowseMode2Click);
    wire(AddToPlaylist1, &TFileList1::AddToPlaylist1Click);
    // The play order and the source setting are the controller's; these items
    // choose them, and show what stands (a guest lock may refuse a choice).
    // The groups' triggered comes once the group has settled its checks.
    connect(source, &QActionGroup::triggered, m_controller, [this](QAction *item) {
        m_controller->execute(cmd::Set{cmd::Setting::SingleSource, item == SingleSource1}, Origin::Window);
    });
    connect(order, &QActionGroup::triggered, m_controller, [this](QAction *item) {
        m_controller->execute(cmd::Set{cmd::Setting::JukeboxMode, item == Playback1}, Origin::Window);
    });
    followSettings();
    connect(m_controller, &JukeboxController::settingsChanged, this, &TFileList1::followSettings);
    connect(m_controller, &JukeboxController::recordsCounted, this, &TFileList1::resetCards);
    connect(m_controller, &JukeboxController::browseListChanged, this,
            [this] { m_browse->setEntries(m_controller->browseLines()); });

    m_surface = QImage(size(), QImage::Format_RGB32);
    m_surface.fill(style::kWindow);
}

TFileList1::~TFileList1() = default;

void TFileList1::FormCreate()
{
    for (auto &card : shownCards)
        card = std::make_shared<TMpegFile>();
    QWidget *main = m_main->mainWindow();
    move(main->x(), main->y() + main->height());
    pickedCard = 0;
    m_main->setButtonPanelMenu(PopupMenu1);
}

void TFileList1::followSettings()
{
    (m_controller->singleSource() ? SingleSource1 : MultipleSources1)->setChecked(true);
    (m_controller->jukeboxMode() ? Playback1 : Albumplay1)->setChecked(true);
}

std::vector<std::string> TFileList1::browseEntries() const
{
    return m_browse->entries();
}

void TFileList1::NewSource1Click()
{
    m_main->clickOpenSource();
}

void TFileList1::OpenPlaylist1Click()
{
    if (!m_controller->execute(cmd::ChooseSource{}, Origin::Window).done())
        return;
    // Not exec(): a nested event loop would run the program's timers inside this handler.
    auto *dialog = new QFileDialog(this, QString(), QString(), "Playlist File (*.pls);;M3U Playlist (*.m3u *.m3u8)");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setDefaultSuffix("pls");
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        guarded([&] {
            m_controller->execute(cmd::OpenPlaylist{QFile::encodeName(file).toStdString()}, Origin::Window);
        });
    });
    dialog->open();
}

QListView *TFileList1::browseList()
{
    if (MainListBox)
        return MainListBox;
    MainListBox = new QListView(this);
    MainListBox->setObjectName("MainListBox");
    MainListBox->setModel(m_browse);
    MainListBox->setUniformItemSizes(true);
    MainListBox->setGeometry(rect());
    MainListBox->setFrameShape(QFrame::NoFrame);
    MainListBox->setStyleSheet(QString("QListView { background: %1; color: %2; }"
                                       "QListView::item { height: 13px; padding: 0; }")
                                   .arg(style::kWindow.name(), kYellow.name()));
    MainListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    MainListBox->hide();
    style::onResize(this, [this] { MainListBox->setGeometry(rect()); });
    connectGuarded(MainListBox, &QListView::doubleClicked, this, &TFileList1::AddToPlaylist1Click);
    connect(MainListBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu2->popup(MainListBox->viewport()->mapToGlobal(at)); });
    return MainListBox;
}

bool TFileList1::browsing() const
{
    return MainListBox && MainListBox->isVisible();
}

void TFileList1::CycleMode1Click()
{
    CycleMode1->setChecked(true);
    CycleMode2->setChecked(true);
    m_main->checkCycleMode();
    if (MainListBox)
        MainListBox->hide();
}

void TFileList1::BrowseMode1Click()
{
    BrowseMode1->setChecked(true);
    BrowseMode2->setChecked(true);
    m_main->checkBrowseMode();
    browseList()->show();
    MainListBox->setFocus();
}

void TFileList1::CycleMode2Click()
{
    CycleMode1->setChecked(true);
    CycleMode2->setChecked(true);
    m_main->checkCycleMode();
    CycleMode1->trigger();
}

void TFileList1::BrowseMode2Click()
{
    BrowseMode1->setChecked(true);
    BrowseMode2->setChecked(true);
    m_main->checkBrowseMode();
    BrowseMode1->trigger();
}

void TFileList1::AddToPlaylist1Click()
{
    if (const TMpegFileRef record = m_controller->browseRecord(MainListBox ? selindex(MainListBox) : -1))
        m_controller->execute(cmd::Enqueue{record->path}, Origin::Window);
}

// Cards

void TFileList1::jukebox(int x, int y, const TMpegFile &record)
{
    QPainter p(&m_surface);
    p.setFont(font());
    const TMpegFileRef playing = m_controller->nowplaying();
    const bool isPlaying = playing && playing->number == record.number;
    p.fillRect(QRect(QPoint(x, y + 2), QPoint(x + 50 - 1, y + 36 - 1)), isPlaying ? kTileNowPlaying : kTile);
    p.fillRect(QRect(QPoint(x + 55, y), QPoint(width() - 1, y + 40 - 1)), style::kWindow);
    p.fillRect(QRect(QPoint(x + 8, y + 9), QPoint(x + 42 - 1, y + 29 - 1)), style::kWindow);
    p.setPen(kYellow);
    p.setBackground(style::kWindow);
    p.setBackgroundMode(Qt::OpaqueMode);
    const QFontMetrics fm(font());
    const auto text = [&](int tx, int ty, const QString &s) { p.drawText(tx, ty + fm.ascent(), s); };
    text(x + 15, y + 12, QString::number(record.number));
    const bool tags = m_controller->showtags();
    text(x + 57, y + 4, tags ? tagArtistText(record) : displayText(record.nametail));
    text(x + 60, y + 19, tags ? tagTitleText(record) : displayText(record.namehead));
    update();
}

void TFileList1::call(int x, int y, int k, int n)
{
    const TCatalogue &catalogue = m_controller->catalogue();
    if (n <= catalogue.filecount) {
        // A cursor stepped back below 1 draws no card from outside the catalogue.
        if (const TMpegFileRef record = catalogue.record(n)) {
            jukebox(x, y, *record);
            shownCards[k - 1] = record;
        }
    }
    ++listCursor;
}

void TFileList1::drawlist()
{
    const int filecount = m_controller->catalogue().filecount;
    if (browsing() || filecount <= 0)
        return;
    // Keep the cursor inside the catalogue after a step back on a short one.
    if (listCursor < 1 || listCursor > filecount)
        listCursor = ((listCursor - 1) % filecount + filecount) % filecount + 1;
    const int h = cardHeight();
    for (int k = 1; k <= 3; ++k) {
        call(10, 5 + (k - 1) * h, k, listCursor);
        if (listCursor > filecount)
            listCursor = 1;
    }
}

void TFileList1::prevlist()
{
    listCursor -= 6;
    if (listCursor < 1)
        listCursor += m_controller->catalogue().filecount;
    drawlist();
}

void TFileList1::refrsh()
{
    if (browsing() || m_controller->catalogue().filecount <= 0 || listCursor <= 1) {
        drawlist();
        return;
    }
    const int h = cardHeight();
    for (int k = 1; k <= 3; ++k)
        call(10, 5 + (k - 1) * h, k, shownCards[k - 1]->number);
}

void TFileList1::FormMouseDown(Qt::MouseButton button, int y)
{
    if (button != Qt::LeftButton)
        return;
    const int h = cardHeight();
    const int hit = y < h ? 1 : (y < 2 * h ? 2 : 3);
    if (pickedCard == 0) {
        pickedCard = hit;
        return;
    }
    if (pickedCard != hit) {
        pickedCard = 0;
        return;
    }
    // A track already queued leaves the card picked.
    if (m_controller->execute(cmd::Enqueue{shownCards[pickedCard - 1]->path}, Origin::Window).enqueued
        == EnqueueResult::AlreadyQueued)
        return;
    pickedCard = 0;
}

void TFileList1::FormKeyPress(QChar key)
{
    if (key == QChar('\r') || key == QChar('>') || key == QChar('.')) {
        drawlist();
    } else if (key == QChar('<') || key == QChar(',')) {
        prevlist();
    } else {
        QChar copy = key;
        m_main->FormKeyPress(this, copy);
    }
}

// Events

void TFileList1::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, m_surface);
}

void TFileList1::showEvent(QShowEvent *)
{
    if (!Timer1->isActive())
        Timer1->start();
}

void TFileList1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !Timer1->isActive())
        Timer1->start();
    QWidget::changeEvent(event);
}

void TFileList1::mousePressEvent(QMouseEvent *event)
{
    guarded([&] { FormMouseDown(event->button(), qRound(event->position().y())); });
}

void TFileList1::keyPressEvent(QKeyEvent *event)
{
    // In Browse Mode the list has the keys to itself.
    if (MainListBox && MainListBox->hasFocus()) {
        QWidget::keyPressEvent(event);
        return;
    }
    guarded([&] {
        m_main->FormKeyDown(this, event->key(), event->modifiers());
        const QString text = event->text();
        if (!text.isEmpty())
            FormKeyPress(text.at(0));
    });
}

void TFileList1::contextMenuEvent(QContextMenuEvent *event)
{
    PopupMenu1->popup(event->globalPos());
}

void TFileList1::closeEvent(QCloseEvent *event)
{
    event->ignore();
    guarded([this] { m_main->clickSelections(); });
}
