#include "library/playlistform.h"

#include "jukebox/JukeboxController.h"
#include "library/JukeboxMain.h"
#include "jukebox/SourceFolder.h"
#include "library/WindowStyle.h"
#include "platform/ErrorGuard.h"
#include "platform/WindowTimer.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

namespace {
const QColor kYellow(255, 255, 0);
const QColor kLime(0, 255, 0);
constexpr int kItemHeight = 13;
} // namespace

TPlaylist::TPlaylist(JukeboxMain *main, JukeboxController *controller)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_main(main)
    , m_controller(controller)
{
    setObjectName("Playlist");
    setWindowTitle("Playlist");
    resize(431, 25);
    style::fill(this, Qt::black);
    setFont(style::font(8 * 4 / 3));

    auto *panel1 = style::panel(this, "Panel1", QRect(0, 0, 431, 15), style::kFrame);
    Label1 = style::label(panel1, "Label1", QPoint(12, 1), "PLAYLIST:", kYellow, font().pixelSize(), true);
    Label2 = style::label(panel1, "Label2", QPoint(76, 1), "0", kYellow, font().pixelSize(), false);
    Label3 = style::label(panel1, "Label3", QPoint(133, 0), "", kYellow, 10 * 4 / 3, true);
    Label3->setMinimumWidth(280);

    // The list is made when the window is first shown.

    // Frame panels on the four sides; the list fills what is left.
    auto place = [this, panel1](QWidget *bottom, QWidget *left, QWidget *right) {
        panel1->setGeometry(0, 0, width(), 15);
        bottom->setGeometry(0, height() - 10, width(), 10);
        left->setGeometry(0, 15, 10, height() - 25);
        right->setGeometry(width() - 10, 15, 10, height() - 25);
        if (ListBox1)
            ListBox1->setGeometry(10, 15, width() - 20, height() - 25);
    };
    auto *panel2 = style::panel(this, "Panel2", QRect(), style::kFrame);
    auto *panel3 = style::panel(this, "Panel3", QRect(), style::kFrame);
    auto *panel4 = style::panel(this, "Panel4", QRect(), style::kFrame);
    style::onResize(this, [=] { place(panel2, panel3, panel4); });
    place(panel2, panel3, panel4);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    const auto item = [this](const char *name, const QString &caption, void (TPlaylist::*handler)()) {
        QAction *a = PopupMenu1->addAction(caption);
        a->setObjectName(name);
        connectGuarded(a, &QAction::triggered, this, handler);
    };
    item("Play1", "Play", &TPlaylist::Play1Click);
    item("PlayNext1", "Move to Top", &TPlaylist::PlayNext1Click);
    item("Remove1", "Remove", &TPlaylist::Remove1Click);
    PopupMenu1->addSeparator();
    item("Clear1", "Clear", &TPlaylist::Clear1Click);

    Timer1 = new QTimer(this);
    platform::setWindowTimerInterval(Timer1, 1000);
    connectGuarded(Timer1, &QTimer::timeout, this, &TPlaylist::Timer1Timer);

    connect(m_controller, &JukeboxController::queueChanged, this, &TPlaylist::showQueue);
    showQueue();
}

int TPlaylist::count() const
{
    return m_controller->queue().count();
}

QListWidget *TPlaylist::list()
{
    if (ListBox1)
        return ListBox1;
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setFrameShape(QFrame::NoFrame);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setStyleSheet(QString("QListWidget { background: %1; color: %2; }"
                                    "QListWidget::item { height: %3px; padding: 0; }")
                                .arg(style::kWindow.name(), kLime.name())
                                .arg(kItemHeight));
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListBox1->installEventFilter(this);
    setFocusProxy(ListBox1);
    ListBox1->setGeometry(10, 15, width() - 20, height() - 25);
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(at)); });
    showQueue();
    return ListBox1;
}

void TPlaylist::showQueue()
{
    if (!ListBox1)
        return;
    const PlayQueue &queue = m_controller->queue();
    ListBox1->clear();
    for (int i = 0; i < queue.count(); ++i)
        ListBox1->addItem(displayText(queue.at(i)));
}

void TPlaylist::showAdded(const QString &text)
{
    Label3->setText(text);
    style::fitToText(Label3);
}

void TPlaylist::Play1Click()
{
    const int i = ListBox1 ? selindex(ListBox1) : -1;
    if (i >= 0)
        m_controller->execute(cmd::PlayQueued{i}, Origin::Window);
}

void TPlaylist::PlayNext1Click()
{
    const int i = ListBox1 ? selindex(ListBox1) : -1;
    if (i >= 0)
        m_controller->execute(cmd::MoveToTop{i}, Origin::Window);
}

void TPlaylist::Remove1Click()
{
    const int i = ListBox1 ? selindex(ListBox1) : -1;
    if (i >= 0)
        m_controller->execute(cmd::RemoveQueued{i}, Origin::Window);
}

void TPlaylist::Clear1Click()
{
    m_controller->execute(cmd::ClearQueue{}, Origin::Window);
}

void TPlaylist::Timer1Timer()
{
    Label2->setText(QString::number(count()));
    style::fitToText(Label2);
    resize(width(), kItemHeight * count() + 25);
}

void TPlaylist::setVisible(bool visible)
{
    if (visible && !isVisible())
        guarded([this] {
            list();
            Timer1Timer();
        });
    QWidget::setVisible(visible);
    if (!visible)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

bool TPlaylist::passKey(QObject *sender, QKeyEvent *event)
{
    // Character keys go to the main window's key-press handler, every key to
    // its key-down handler; the list itself still gets its own navigation.
    m_main->FormKeyDown(sender, event->key(), event->modifiers());
    const QString text = event->text();
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QChar('\r'))) {
        QChar key = text.at(0);
        m_main->FormKeyPress(sender, key);
        return true;
    }
    return false;
}

void TPlaylist::keyPressEvent(QKeyEvent *event)
{
    // Keys typed into the list were passed on by the filter already.
    if (event == m_passedOn) {
        QWidget::keyPressEvent(event);
        return;
    }
    guarded([&] {
        if (!passKey(this, event))
            QWidget::keyPressEvent(event);
    });
}

bool TPlaylist::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        bool consumed = false;
        m_passedOn = event;
        guarded([&] { consumed = passKey(this, static_cast<QKeyEvent *>(event)); });
        return consumed;
    }
    return QWidget::eventFilter(watched, event);
}

void TPlaylist::closeEvent(QCloseEvent *event)
{
    // The main window's menu item owns the visibility, so closing goes through it.
    event->ignore();
    guarded([this] { m_main->clickPlaylist(); });
}
