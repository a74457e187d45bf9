// The main window's frame: layout, menus, docking, dragging and start-up loads.

#include "app/ErrorReporter.h"
#include "app/Jukebox.h"
#include "app/aboutbox.h"
#include "app/GuestLockDialog.h"
#include "app/mainjuke.h"
#include "controls/kitComponents.h"
#include "jukebox/NumberEntry.h"
#include "audio/volumectrl.h"
#include "jukebox/JukeboxController.h"
#include "jukebox/SourceFolder.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"

#include <QDir>
#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "platform/ErrorGuard.h"
#include "platform/SimulatedMixerDevice.h"
#include <sys/stat.h>

#include <fstream>

#include "Widgets.h"
#include "TestFiles.h"

namespace {

// A program started in an empty working directory unless told otherwise.
struct Started {
    explicit Started(std::vector<std::string> args = {}, const QString &cwd = {}, const Jukebox::Options &options = {})
    {
        QDir::setCurrent(cwd.isEmpty() ? empty.path() : cwd);
        // A simulated mixer: the window's tests do not depend on a sound server.
        jukebox.mixerDevice = [] { return mixer::SimulatedMixerDevice::card("Sim Card", false); };
        QVERIFY(jukebox.start(args, options));
    }
    TMainForm1 &main() { return *jukebox.main; }
    QTemporaryDir empty;
    Jukebox jukebox;
};

std::vector<std::string> catalogued(const JukeboxController &controller)
{
    std::vector<std::string> paths;
    for (int i = 1; i <= controller.catalogue().filecount; ++i)
        paths.push_back(bareName(controller.catalogue().record(i)->path));
    return paths;
}

void mouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, QPoint local)
{
    const QPointF global = w->mapToGlobal(QPointF(local));
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void layout_data();
    void layout();
    void menu();
    void ctrlLTogglesQueueOnly();
    void mirroredSettings();
    void partyOptionsShowWhatStands();
    void startOptionsShowInTheMenu();
    void docking();
    void dragging();
    void aboutAtRightEdge();
    void aboutCreditsTheLibraries();
    void everyWindowCarriesTheIcon();
    void toggleButtonTextsClearTheirBorders_data();
    void toggleButtonTextsClearTheirBorders();
    void statusWordStaysInItsPlace();
    void startupArguments_data();
    void startupArguments();
    void severalStartArguments();
    void overCapacityLoadReportsOnce();
    void openDialogListsTheLoadedFolderWhenShown_data();
    void openDialogListsTheLoadedFolderWhenShown();
    void unreadableFileSkippedInLoad();
    void exitEndsProgram();
    void repeatedMessageShownOnceUntilUserActs();
    void namesAndTagsArePlainText();
    void guestLockAtTheWindows();
    void startedWithoutMusicLooksInTheMusicFolder_data();
    void startedWithoutMusicLooksInTheMusicFolder();
};

void TestMainWindow::init()
{
    if (!ErrorReporter::instance())
        new ErrorReporter;
    ErrorReporter::instance()->userActed();
}

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("title bar") << "Panel3" << QRect(0, 0, 431, 20);
    QTest::newRow("minimise box") << "Panel10" << QRect(403, 4, 10, 10);
    QTest::newRow("close box") << "Panel9" << QRect(417, 4, 10, 10);
    QTest::newRow("left frame") << "Panel8" << QRect(0, 20, 10, 95);
    QTest::newRow("right frame") << "Panel4" << QRect(421, 20, 10, 95);
    QTest::newRow("bottom frame") << "Panel6" << QRect(0, 115, 431, 10);
    QTest::newRow("picture") << "Image1" << QRect(11, 25, 32, 32);
    QTest::newRow("time") << "Panel7" << QRect(103, 22, 43, 17);
    QTest::newRow("typed digits") << "Selection" << QRect(362, 22, 51, 16);
    QTest::newRow("cover") << "Panel11" << QRect(46, 23, 370, 19);
    QTest::newRow("track text") << "TrackPanel" << QRect(48, 43, 367, 16);
    QTest::newRow("slider") << "Slider1" << QRect(9, 55, 410, 25);
    QTest::newRow("control bar") << "Panel1" << QRect(0, 86, 431, 24);
    QTest::newRow("volume bar") << "Image2" << QRect(22, 91, 135, 15);
    QTest::newRow("transport panel") << "Panel5" << QRect(178, 86, 118, 24);
    QTest::newRow("restart") << "SpeedButton3" << QRect(178, 87, 22, 22);
    QTest::newRow("next track") << "SpeedButton4" << QRect(274, 87, 22, 22);
    QTest::newRow("button panel") << "Panel2" << QRect(296, 86, 135, 24);
    QTest::newRow("playlist button") << "SpeedButton1" << QRect(317, 86, 41, 23);
    QTest::newRow("selections button") << "SpeedButton2" << QRect(357, 86, 57, 23);
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    Started s;
    s.main().show();
    auto *w = s.main().findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QRect(w->mapTo(&s.main(), QPoint(0, 0)), w->size()), place);
}

void TestMainWindow::menu()
{
    Started s;
    struct Item {
        const char *name, *caption, *keys;
        bool checkable, checked;
    };
    const Item items[] = {
        {"NewSource1", "&Open Source", "Ctrl+O", false, false},
        {"OpenPlaylist1", "Open &Playlist", "Ctrl+P", false, false},
        {"Selections2", "S&elections", "Ctrl+E", true, false},
        {"Playlist2", "P&laylist", "Ctrl+L", true, false},
        {"ControlBar1", "Con&trol Bar", "Ctrl+T", true, true},
        {"CycleMode1", "&Cycle Mode", "Ctrl+C", true, true},
        {"BrowseMode1", "&Browse Mode", "Ctrl+B", true, false},
        {"SingleSource1", "&Single Source", "Ctrl+S", true, true},
        {"MultipleSources1", "&Multiple Sources", "Ctrl+M", true, false},
        {"JukeBoxPlay1", "&JukeBox Play", "Ctrl+J", true, true},
        {"AlbumPlay1", "A&lbum Play\tCtrl+L", "", true, false},
        {"AvoidRecent1", "A&void Recent Tracks", "", true, false},
        {"LevelLoudness1", "Level Lo&udness", "", true, false},
        {"FairTurns1", "&Fair Turns", "", true, false},
        {"VoteSkip1", "Vote to S&kip", "", true, false},
        {"KeepSession1", "Keep S&ession", "", true, false},
        {"GuestLock1", "&Guest Lock", "Ctrl+G", true, false},
        {"PhoneRemote1", "Phone &Remote", "Ctrl+R", false, false},
        {"WholeHouse1", "Whole &House", "", true, false},
        {"About2", "About", "Ctrl+A", false, false},
        {"exit2", "Exit", "Ctrl+X", false, false},
    };
    QStringList order;
    const std::function<void(QMenu *)> walk = [&](QMenu *m) {
        for (QAction *a : m->actions()) {
            if (a->menu())
                walk(a->menu());
            else if (!a->isSeparator())
                order << a->objectName();
        }
    };
    walk(child<QMenu>(s.main(), "PopupMenu1"));
    QStringList expectedOrder;
    for (const Item &i : items) {
        expectedOrder << i.name;
        auto *a = s.main().findChild<QAction *>(i.name);
        QVERIFY2(a, i.name);
        QCOMPARE(a->text(), QString(i.caption));
        QCOMPARE(a->shortcut(), QKeySequence(i.keys));
        QCOMPARE(a->isCheckable(), i.checkable);
        QCOMPARE(a->isChecked(), i.checked);
    }
    QCOMPARE(order, expectedOrder);
    // The selection window's menu starts with the same settings.
    QVERIFY(child<QAction>(*s.jukebox.selection, "CycleMode1")->isChecked());
    QVERIFY(child<QAction>(*s.jukebox.selection, "SingleSource1")->isChecked());
    QVERIFY(child<QAction>(*s.jukebox.selection, "Playback1")->isChecked());
    QVERIFY(!child<QAction>(*s.jukebox.selection, "Albumplay1")->isChecked());
}

void TestMainWindow::ctrlLTogglesQueueOnly()
{
    Started s;
    s.main().show();
    QVERIFY(QTest::qWaitForWindowActive(&s.main()));
    QTest::keyClick(&s.main(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(child<QAction>(s.main(), "Playlist2")->isChecked());
    QVERIFY(s.jukebox.playlist->isVisible());
    QVERIFY(child<QToolButton>(s.main(), "SpeedButton1")->isChecked());
    QVERIFY(!child<QAction>(s.main(), "AlbumPlay1")->isChecked());
    QVERIFY(child<QAction>(*s.jukebox.selection, "Playback1")->isChecked());
    QTest::keyClick(&s.main(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!s.jukebox.playlist->isVisible());
    QVERIFY(!child<QToolButton>(s.main(), "SpeedButton1")->isChecked());
    // Ctrl+T hides and shows the control bar.
    QTest::keyClick(&s.main(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!child<QAction>(s.main(), "ControlBar1")->isChecked());
    QVERIFY(child<QFrame>(s.main(), "Panel1")->isHidden());
    QTest::keyClick(&s.main(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!child<QFrame>(s.main(), "Panel1")->isHidden());
}

void TestMainWindow::mirroredSettings()
{
    Started s;
    TFileList1 &sel = *s.jukebox.selection;
    child<QAction>(s.main(), "AlbumPlay1")->trigger();
    QVERIFY(child<QAction>(sel, "Albumplay1")->isChecked() && !s.jukebox.controller->jukeboxMode());
    child<QAction>(s.main(), "MultipleSources1")->trigger();
    QVERIFY(!s.jukebox.controller->singleSource());
    child<QAction>(s.main(), "BrowseMode1")->trigger();
    QVERIFY(child<QAction>(sel, "BrowseMode1")->isChecked() && child<QAction>(sel, "BrowseMode2")->isChecked());
    QVERIFY(!child<QListView>(sel, "MainListBox")->isHidden());
    // The selection window's own choice checks the main window's view items
    // but not its source and play-order items.
    child<QAction>(sel, "CycleMode2")->trigger();
    QVERIFY(child<QAction>(s.main(), "CycleMode1")->isChecked());
    QVERIFY(child<QListView>(sel, "MainListBox")->isHidden());
    child<QAction>(sel, "Playback1")->trigger();
    QVERIFY(s.jukebox.controller->jukeboxMode());
    QVERIFY(child<QAction>(s.main(), "AlbumPlay1")->isChecked());
}

// Avoid Recent Tracks and Level Loudness: the menu item sets the option,
// and an option set elsewhere (the command line) shows in the menu.
void TestMainWindow::partyOptionsShowWhatStands()
{
    Started s;
    JukeboxController &c = *s.jukebox.controller;
    QAction *avoid = child<QAction>(s.main(), "AvoidRecent1");
    QAction *level = child<QAction>(s.main(), "LevelLoudness1");
    QVERIFY(!c.avoidRecent() && !c.levelLoudness());
    QVERIFY(!avoid->isChecked() && !level->isChecked());
    level->trigger();
    QVERIFY(c.levelLoudness() && level->isChecked());
    avoid->trigger();
    QVERIFY(c.avoidRecent() && avoid->isChecked());
    c.setLevelLoudness(false);
    c.setAvoidRecent(false);
    QVERIFY(!level->isChecked() && !avoid->isChecked());
    c.setLevelLoudness(true);
    QVERIFY(level->isChecked());
}

// The command line's options are set before the window is made, so that
// the first track plays by them: the window shows them all the same.
void TestMainWindow::startOptionsShowInTheMenu()
{
    Jukebox::Options options;
    options.avoidRecent = options.levelLoudness = options.fairTurns = options.voteSkip = true;
    Started s({}, {}, options);
    for (const char *name : {"AvoidRecent1", "LevelLoudness1", "FairTurns1", "VoteSkip1"})
        QVERIFY2(child<QAction>(s.main(), name)->isChecked(), name);
}

void TestMainWindow::docking()
{
    Started s;
    TMainForm1 &main = s.main();
    main.show();
    main.move(100, 80);
    child<QAction>(main, "Selections2")->trigger();
    QVERIFY(s.jukebox.selection->isVisible());
    QVERIFY(child<QToolButton>(main, "SpeedButton2")->isChecked());
    QCOMPARE(s.jukebox.selection->pos(), QPoint(100, 80 + 125));
    child<QAction>(main, "Playlist2")->trigger();
    const int queueHeight = s.jukebox.playlist->height();
    QCOMPARE(s.jukebox.playlist->pos(), QPoint(100, 80 + 125));
    QCOMPARE(s.jukebox.selection->pos(), QPoint(100, 80 + 125 + queueHeight));
    child<QAction>(main, "Playlist2")->trigger();
    QCOMPARE(s.jukebox.selection->pos(), QPoint(100, 80 + 125));
    // The status update keeps them under a moved main window.
    main.move(300, 40);
    main.Timer1Timer();
    QCOMPARE(s.jukebox.selection->pos(), QPoint(300, 40 + 125));
    QCOMPARE(s.jukebox.playlist->pos(), QPoint(300, 40 + 125));
    // The icon's double click hides both side windows.
    child<QAction>(main, "Playlist2")->trigger();
    main.kitTrayIcon1DblClick();
    QVERIFY(!child<QAction>(main, "Selections2")->isChecked() && !child<QAction>(main, "Playlist2")->isChecked());
    QVERIFY(!s.jukebox.selection->isVisible() && !s.jukebox.playlist->isVisible());
    // The selection window's own close goes through the menu item.
    child<QAction>(main, "Selections2")->trigger();
    s.jukebox.selection->close();
    QVERIFY(!child<QAction>(main, "Selections2")->isChecked());
    QVERIFY(!s.jukebox.selection->isVisible());
    // "--" minimises the whole program, its side windows with it.
    child<QAction>(main, "Selections2")->trigger();
    child<QAction>(main, "Playlist2")->trigger();
    main.About2Click();
    main.Panel10Click();
    QVERIFY(!s.jukebox.selection->isVisible() && !s.jukebox.playlist->isVisible() && !s.jukebox.aboutBox().isVisible());
    QVERIFY(!child<QAction>(main, "Selections2")->isChecked() && !child<QAction>(main, "Playlist2")->isChecked());
}

void TestMainWindow::dragging()
{
    Started s;
    TMainForm1 &main = s.main();
    main.show();
    main.move(200, 200);
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    for (QWidget *control : {child(main, "Panel3"), child(main, "TrackPanel"),
                             child(main, "Label1")}) {
        const QPoint start = main.pos();
        mouse(control, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5));
        QVERIFY(main.dragging);
        QCOMPARE(QPoint(main.dragx, main.dragy), QPoint(5, 5));
        mouse(control, QEvent::MouseMove, Qt::LeftButton, QPoint(35, 25));
        QCOMPARE(main.pos(), start + QPoint(30, 20));
        mouse(control, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(35, 25));
        QVERIFY(!main.dragging);
    }
    // A right press records the point but does not drag.
    const QPoint still = main.pos();
    mouse(child(main, "Panel6"), QEvent::MouseButtonPress, Qt::RightButton, QPoint(7, 3));
    QCOMPARE(QPoint(main.dragx, main.dragy), QPoint(7, 3));
    mouse(child(main, "Panel6"), QEvent::MouseMove, Qt::RightButton, QPoint(50, 9));
    QCOMPARE(main.pos(), still);
    mouse(child(main, "Panel6"), QEvent::MouseButtonRelease, Qt::RightButton, QPoint(50, 9));
    // Neither the status word nor the title drags.
    for (const char *name : {"Label5", "Label6"}) {
        mouse(child(main, name), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(1, 1));
        QVERIFY2(!main.dragging, name);
    }
}

void TestMainWindow::statusWordStaysInItsPlace()
{
    // Every status word keeps clear of the time beside it, "Play Ended" too.
    Started s;
    TMainForm1 &main = s.main();
    main.show();
    auto *status = child<QLabel>(main, "Label5");
    const QRect time(103, 22, 43, 17);
    s.jukebox.controller->playEnded(); // nothing to play: the word stays
    QCOMPARE(status->text(), QString("Play Ended"));
    QVERIFY2(status->x() + status->fontMetrics().horizontalAdvance(status->text()) < time.left(),
             qPrintable(QString::number(status->fontMetrics().horizontalAdvance(status->text()))));
    const QImage withWord = main.grab(time).toImage();
    status->setText(QString());
    QCOMPARE(main.grab(time).toImage(), withWord);
}

void TestMainWindow::aboutAtRightEdge()
{
    Started s;
    s.main().move(50, 60);
    child<QAction>(s.main(), "About2")->trigger();
    QVERIFY(s.jukebox.aboutBox().isVisible());
    QCOMPARE(s.jukebox.aboutBox().pos(), QPoint(50 + 431, 60));
    QCOMPARE(s.jukebox.aboutBox().size(), QSize(391, 213));
    QCOMPARE(child(s.jukebox.aboutBox(), "Comments")->geometry(), QRect(0, 47, 391, 153));
    // CLOSE lies above the text, where a click reaches it.
    QWidget *close = child(s.jukebox.aboutBox(), "Button1");
    QWidget *hit = s.jukebox.aboutBox().childAt(close->geometry().center());
    QVERIFY(hit == close || close->isAncestorOf(hit));
    s.jukebox.aboutBox().Button1Click();
    QVERIFY(!s.jukebox.aboutBox().isVisible());
}

void TestMainWindow::aboutCreditsTheLibraries()
{
    Started s;
    TAboutBox1 &about = s.jukebox.aboutBox();
    about.show();
    auto *text = child<QTextEdit>(about, "Comments");
    for (const char *library : {"Qt", "Qt HttpServer", "libmpg123", "libout123", "libpulse", "alsa-lib", "TagLib",
                                "libqrencode", "libebur128"})
        QVERIFY2(text->toPlainText().contains(library), library);
    // Qt HttpServer is GPL-3 only, and so is the program that links it.
    QVERIFY(text->toPlainText().contains("the program as a whole is under the GNU GPL 3"));
    // Every line shows above CLOSE, none under it.
    const int bottom = text->y() + text->frameWidth() + int(text->document()->size().height());
    QVERIFY2(bottom <= child(about, "Button1")->y(), qPrintable(QString::number(bottom)));
}

void TestMainWindow::everyWindowCarriesTheIcon()
{
    Started s;
    Jukebox &j = s.jukebox;
    s.main().show();
    j.main->NewSource1Click();
    j.aboutBox().show();
    TGuestLockDialog lock(j.controller.get(), &s.main());
    QMessageBox box;
    QVERIFY(j.openDialog().isVisible());
    QCOMPARE(j.openDialog().windowTitle(), QString("Select Source Directory"));
    const QImage program = j.main->windowIcon().pixmap(32, 32).toImage();
    QVERIFY(!program.isNull());
    const QList<QWidget *> windows{j.main.get(), &j.openDialog(), &j.aboutBox(), j.selection.get(), j.playlist.get(),
                                   &lock, &box};
    for (QWidget *w : windows) {
        QVERIFY2(!w->windowIcon().isNull(), qPrintable(w->objectName()));
        QVERIFY2(w->windowIcon().pixmap(32, 32).toImage() == program, qPrintable(w->objectName()));
    }
}

void TestMainWindow::toggleButtonTextsClearTheirBorders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("down");
    for (bool down : {false, true}) {
        QTest::newRow(down ? "Playlist, down" : "Playlist") << "SpeedButton1" << down;
        QTest::newRow(down ? "Selections, down" : "Selections") << "SpeedButton2" << down;
    }
}

void TestMainWindow::toggleButtonTextsClearTheirBorders()
{
    QFETCH(QString, name);
    QFETCH(bool, down);
    Started s;
    s.main().show();
    auto *button = child<QToolButton>(s.main(), qPrintable(name));
    button->setChecked(down);
    // The size the window names, or one smaller where that does not fit.
    QVERIFY2(button->font().pixelSize() == 11 || button->font().pixelSize() == 10,
             qPrintable(QString::number(button->font().pixelSize())));
    const QImage image = button->grab().toImage();
    const QColor face = image.pixelColor(image.width() / 2, 1);
    // The first column inside each 1 px border is the button's face, top to
    // bottom: the text stays clear of both edges.
    for (int x : {1, image.width() - 2}) {
        for (int y = 1; y < image.height() - 1; ++y)
            QVERIFY2(image.pixelColor(x, y) == face,
                     qPrintable(QString("%1 at %2,%3 in a %4 px font").arg(image.pixelColor(x, y).name()).arg(x).arg(y)
                                    .arg(button->font().pixelSize())));
    }
    // And the text is there.
    int dark = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            dark += qGray(image.pixel(x, y)) < 64;
    QVERIFY(dark > 20);
}

void TestMainWindow::startupArguments_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << "" << QStringList{"w1.mp3"};
    QTest::newRow("folder") << "music" << QStringList{"A - One.mp3", "b.MP3"};
    QTest::newRow("track") << "music/A - One.mp3" << QStringList{"A - One.mp3", "b.MP3"};
    // The extension's letter is compared case-sensitively.
    QTest::newRow("MP3 in capitals") << "music/b.MP3" << QStringList{"w1.mp3"};
    QTest::newRow("mp2 is a track") << "music/x.mp2" << QStringList{"A - One.mp3", "b.MP3"};
    QTest::newRow("playlist") << "lists/p.pls" << QStringList{"A - One.mp3", "w1.mp3"};
    QTest::newRow("PLS in capitals") << "lists/P2.PLS" << QStringList{"w1.mp3"};
    QTest::newRow("m3u playlist") << "lists/q.m3u" << QStringList{"b.MP3", "A - One.mp3"};
    QTest::newRow("M3U8 in capitals") << "lists/Q8.M3U8" << QStringList{"w1.mp3"};
    QTest::newRow("no extension") << "music/noext" << QStringList{"w1.mp3"};
    QTest::newRow("missing") << "nowhere" << QStringList{"w1.mp3"};
}

void TestMainWindow::startupArguments()
{
    QFETCH(QString, argument);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    const QString r = root.path();
    for (const char *d : {"work", "music", "lists"})
        QDir(r).mkdir(d);
    writeFile(r + "/work/w1.mp3");
    writeFile(r + "/music/A - One.mp3");
    writeFile(r + "/music/b.MP3");
    writeFile(r + "/music/x.mp2");
    writeFile(r + "/music/noext");
    writeFile(r + "/lists/p.pls", "[playlist]\nNumberOfEntries=2\nFile1=../music/A - One.mp3\nFile2=" + (r + "/work/w1.mp3").toStdString() + "\n");
    writeFile(r + "/lists/P2.PLS", "[playlist]\nNumberOfEntries=1\nFile1=../music/b.MP3\n");
    writeFile(r + "/lists/q.m3u", "#EXTM3U\r\n#EXTINF:1,b\r\n../music/b.MP3\r\n\r\nfile://" + (r + "/music/A%20-%20One.mp3").toStdString() + "\r\n");
    writeFile(r + "/lists/Q8.M3U8", "\xEF\xBB\xBF../work/w1.mp3\nhttp://example.invalid/x.mp3\n");

    std::vector<std::string> args;
    if (!argument.isEmpty())
        args.push_back(QFile::encodeName(r + "/" + argument).toStdString());
    Started s(args, r + "/work");
    QStringList got;
    for (const std::string &name : catalogued(*s.jukebox.controller))
        got << QString::fromStdString(name);
    QCOMPARE(got, expected);
    // Loading never moves the working folder.
    QCOMPARE(QString::fromStdString(bareName(currentDirectory())), QString("work"));
    QCOMPARE(s.jukebox.controller->albumpos(), 1);
    QCOMPARE(s.jukebox.selection->listCursor, 1);
}

// "Open with" on several tracks: the first plays, the others wait in the
// queue in the order given.
void TestMainWindow::severalStartArguments()
{
    QTemporaryDir root;
    const QString r = QDir(root.path()).canonicalPath();
    for (const char *d : {"work", "music"})
        QDir(r).mkdir(d);
    writeFile(r + "/work/w1.mp3");
    for (const char *name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"})
        writeFile(r + "/music/" + name);
    std::vector<std::string> args;
    for (const char *name : {"3.mp3", "1.mp3", "4.mp3"})
        args.push_back(QFile::encodeName(r + "/music/" + name).toStdString());
    Started s(args, r + "/work");
    const JukeboxController &c = *s.jukebox.controller;
    QCOMPARE(catalogued(c), (std::vector<std::string>{"1.mp3", "2.mp3", "3.mp3", "4.mp3"}));
    QCOMPARE(c.nowplaying()->path, args[0]);
    QCOMPARE(c.queue().count(), 2);
    QCOMPARE(c.queue().at(0), args[1]);
    QCOMPARE(c.queue().at(1), args[2]);
}

void TestMainWindow::overCapacityLoadReportsOnce()
{
    QTemporaryDir dir;
    for (int i = 0; i < 401; ++i)
        writeFile(dir.path() + QString("/t%1.mp3").arg(1000 + i));
    const int before = ErrorReporter::instance()->shownCount();
    Started s({}, dir.path());
    QCOMPARE(s.jukebox.controller->catalogue().filecount, 400);
    QCOMPARE(s.jukebox.selection->browseEntries().size(), std::size_t(400));
    // The start tries the first pick, which is not audio, then reports the load.
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 2);
    QVERIFY(ErrorReporter::instance()->lastShown().startsWith("1 file was left out"));
    QCOMPARE(s.jukebox.controller->albumpos(), 1);
}

void TestMainWindow::openDialogListsTheLoadedFolderWhenShown_data()
{
    QTest::addColumn<bool>("asArgument");
    QTest::newRow("started in the folder") << false;
    QTest::newRow("folder as an argument") << true;
}

// The hidden dialog reads no folder at the start; opened, it shows the one
// loaded, every name in it, not only those the catalogue took.
void TestMainWindow::openDialogListsTheLoadedFolderWhenShown()
{
    QFETCH(bool, asArgument);
    QTemporaryDir dir;
    const std::string folder = QFile::encodeName(QDir(dir.path()).canonicalPath()).toStdString();
    std::vector<std::string> names;
    for (int i = 0; i < 401; ++i)
        names.push_back("t" + std::to_string(1000 + i) + ".mp3");
    for (const std::string &name : names)
        writeFile(folder + "/" + name);
    std::vector<std::string> args;
    if (asArgument)
        args.push_back(folder);
    Started s(args, asArgument ? QString() : dir.path());
    QCOMPARE(s.jukebox.controller->catalogue().filecount, 400);
    TOpenDialog &dialog = s.jukebox.openDialog();
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.fileNames().empty());
    s.main().NewSource1Click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.directory(), folder);
    QCOMPARE(dialog.fileNames(), names);
}

void TestMainWindow::unreadableFileSkippedInLoad()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/a.mp3");
    Started s({}, dir.path());
    QCOMPARE(s.jukebox.controller->catalogue().filecount, 1);
    QDir(dir.path()).mkdir("next");
    writeFile(dir.path() + "/next/1.mp3");
    QVERIFY(mkfifo(QFile::encodeName(dir.path() + "/next/2.mp3").constData(), 0600) == 0);
    writeFile(dir.path() + "/next/3.mp3");

    TOpenDialog &dialog = s.jukebox.openDialog();
    dialog.show();
    QVERIFY(dialog.setDirectory(QFile::encodeName(dir.path() + "/next").toStdString()));
    // A FIFO named .mp3 is not a regular file: never listed, never opened.
    QCOMPARE(dialog.fileNames(), (std::vector<std::string>{"1.mp3", "3.mp3"}));
    // The load reads the folder as it is when "Open" is pressed: a file gone
    // since the dialog listed it is no failure, a new one is taken.
    writeFile(dir.path() + "/next/4.mp3");
    QFile::remove(dir.path() + "/next/3.mp3");
    const int before = ErrorReporter::instance()->shownCount();
    guarded([&] { dialog.Button1Click(); });
    QCOMPARE(ErrorReporter::instance()->shownCount(), before);
    QCOMPARE(catalogued(*s.jukebox.controller), (std::vector<std::string>{"1.mp3", "4.mp3"}));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(s.jukebox.selection->browseEntries(), (std::vector<std::string>{"1.mp3", "4.mp3"}));
    QCOMPARE(s.jukebox.controller->albumpos(), 1);
}

void TestMainWindow::exitEndsProgram()
{
    Started s;
    s.main().show();
    bool quit = false;
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&] { quit = true; });
    QTimer::singleShot(0, &s.main(), [&] { s.main().Panel9Click(); });
    QTimer::singleShot(2000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(quit);
    QVERIFY(!s.main().isVisible());
}

void TestMainWindow::repeatedMessageShownOnceUntilUserActs()
{
    Started s;
    ErrorReporter &r = *ErrorReporter::instance();
    const int before = r.shownCount();
    guarded([] { throw std::runtime_error("Output device failure"); });
    guarded([] { throw std::runtime_error("Output device failure"); });
    QCOMPARE(r.shownCount(), before + 1);
    // The box is shown without a nested event loop: we got here.
    const auto boxes = QApplication::topLevelWidgets();
    QVERIFY(std::any_of(boxes.begin(), boxes.end(), [](QWidget *w) { return w->objectName() == "ErrorMessage" && w->isVisible(); }));
    guarded([] { throw std::runtime_error("Input stream error"); });
    QCOMPARE(r.shownCount(), before + 2);
    guarded([] { throw std::runtime_error("Input stream error"); });
    QCOMPARE(r.shownCount(), before + 2);
    // Never a second box: the new message joined the open one.
    QCOMPARE(std::count_if(boxes.begin(), boxes.end(), [](QWidget *w) { return w->objectName() == "ErrorMessage"; }), 1);
    QCOMPARE(QApplication::topLevelWidgets().count(), boxes.count());
    QVERIFY(r.box()->text().endsWith("Output device failure\nInput stream error"));
    // A click in between lets the same message through again.
    s.main().show();
    QTest::mouseClick(child(s.main(), "TrackPanel"), Qt::LeftButton);
    guarded([] { throw std::runtime_error("Input stream error"); });
    QCOMPARE(r.shownCount(), before + 3);
}

void TestMainWindow::namesAndTagsArePlainText()
{
    // A file named like markup, with an ID3v1 title like markup.
    QTemporaryDir dir;
    const QString name = "Rock & Roll & Blues <b>x.mp3";
    {
        std::ofstream f(QFile::encodeName(dir.filePath(name)).toStdString(), std::ios::binary);
        std::string tag(128, '\0');
        tag.replace(0, 3, "TAG");
        tag.replace(3, 19, "<i>Italic</i> Title");
        tag.replace(33, 9, "<u>By</u>");
        f << std::string(1000, '\0') << tag;
    }
    Started s({}, dir.path());
    s.main().show();
    QCOMPARE(s.jukebox.controller->catalogue().filecount, 1);
    s.jukebox.controller->enqueue(QFile::encodeName(dir.filePath("<em>gone.mp3")).toStdString());
    s.jukebox.controller->next();
    // The missing track is passed over on the controller's clock.
    QTRY_COMPARE(s.jukebox.controller->nowplaying()->number, 1);
    s.main().Timer1Timer();
    QLabel *track = s.main().findChild<QLabel *>("TrackPanelCaption");
    QVERIFY(track);
    QVERIFY2(track->text().contains("<b>x"), qPrintable(track->text()));
    s.main().TrackPanelClick();
    s.main().Timer1Timer();
    QVERIFY2(track->text().contains("<i>Italic</i> Title"), qPrintable(track->text()));
    // Every label of every window shows its text as it stands.
    QList<QLabel *> labels = s.main().findChildren<QLabel *>();
    labels += s.jukebox.playlist->findChildren<QLabel *>();
    labels += s.jukebox.selection->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->pixmap().isNull())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }
    // The message that names the missing file, and the tray's tooltip.
    QMessageBox *box = ErrorReporter::instance()->box();
    QVERIFY(box);
    QVERIFY2(box->text().contains("<em>gone.mp3"), qPrintable(box->text()));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    for (const QString &tip : {QString("Playing: ") + name, QString("<i>Italic</i> Title")}) {
        const QString shown = plainToolTip(tip);
        QVERIFY2(!Qt::mightBeRichText(shown), qPrintable(shown));
        QCOMPARE(QString(shown).remove(QChar(0x200B)), tip);
    }
}

void TestMainWindow::guestLockAtTheWindows()
{
    QTemporaryDir dir;
    for (const char *name : {"1.mp3", "2.mp3", "3.mp3"})
        writeFile(dir.filePath(name));
    Started s({}, dir.path());
    TMainForm1 &main = s.main();
    JukeboxController &c = *s.jukebox.controller;
    main.show();
    child<QAction>(main, "Playlist2")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    // The host locks through the menu: the PIN twice.
    main.GuestLock1Click();
    TGuestLockDialog *dialog = main.findChild<TGuestLockDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    dialog->Pin->setText("2468");
    dialog->Again->setText("2469");
    dialog->OkClick();
    QCOMPARE(dialog->Note->text(), "The two PINs differ.");
    QVERIFY(!c.locked());
    dialog->Again->setText("2468");
    dialog->OkClick();
    QVERIFY(c.locked() && !dialog->isVisible());
    QVERIFY(child<QAction>(main, "GuestLock1")->isChecked());

    QSignalSpy refused(&c, &JukeboxController::refused);
    QSignalSpy closing(&main, &TMainForm1::closing);
    c.enqueue(c.catalogue().record(1)->path);
    // Every host action through the windows is refused, and said in the
    // queue window, never in a box.
    const int boxes = ErrorReporter::instance()->shownCount();
    main.Exit1Click();
    main.close();
    main.Panel10Click();
    main.kitTrayIcon1->TrayCallback(TkitTrayIcon::TrayMessage::LButtonDblClk);
    main.Image2MouseDown(Qt::LeftButton, {}, 10, 5);
    main.NewSource1Click();
    child<QAction>(main, "MultipleSources1")->trigger();
    child<QAction>(main, "AlbumPlay1")->trigger();
    s.jukebox.playlist->Clear1Click();
    main.SpeedButton4Click();
    QCOMPARE(refused.count(), 10);
    QCOMPARE(closing.count(), 0);
    QVERIFY(main.isVisible() && !main.isMinimized() && s.jukebox.playlist->isVisible());
    QVERIFY(!s.jukebox.openDialog().isVisible());
    QVERIFY(c.singleSource() && c.jukeboxMode());
    QVERIFY(child<QAction>(main, "SingleSource1")->isChecked() && child<QAction>(main, "JukeBoxPlay1")->isChecked());
    QVERIFY(child<QAction>(*s.jukebox.selection, "SingleSource1")->isChecked());
    QCOMPARE(c.queue().count(), 1);
    QCOMPARE(ErrorReporter::instance()->shownCount(), boxes);
    QCOMPARE(s.jukebox.playlist->findChild<QLabel *>("Label3")->text(), "Locked: Next Track");
    // Guests still choose: by number and by card.
    QChar key('0');
    main.FormKeyPress(&main, key);
    main.FormKeyPress(&main, key);
    key = '2';
    main.FormKeyPress(&main, key);
    QCOMPARE(c.queue().count(), 2);

    // Unlocking asks the PIN once.
    main.GuestLock1Click();
    QVERIFY(dialog->isVisible() && !dialog->Again->isVisible());
    dialog->Pin->setText("1357");
    dialog->OkClick();
    QCOMPARE(dialog->Note->text(), "Wrong PIN.");
    QVERIFY(c.locked());
    dialog->Pin->setText("2468");
    dialog->OkClick();
    QVERIFY(!c.locked() && !dialog->isVisible());
    QVERIFY(!child<QAction>(main, "GuestLock1")->isChecked());
    s.jukebox.playlist->Clear1Click();
    QCOMPARE(c.queue().count(), 0);
    child<QAction>(main, "MultipleSources1")->trigger();
    QVERIFY(!c.singleSource());
}

void TestMainWindow::startedWithoutMusicLooksInTheMusicFolder_data()
{
    QTest::addColumn<QString>("cwd");      // under the test's home
    QTest::addColumn<QString>("argument"); // under the test's home
    QTest::addColumn<QString>("musicDir"); // as user-dirs.dirs names it ("" for no entry)
    QTest::addColumn<QStringList>("catalogue");
    QTest::addColumn<bool>("noMusic");
    QTest::newRow("the named music folder") << "empty" << "" << "$HOME/Tunes" << QStringList{"t.mp3"} << false;
    QTest::newRow("~/Music without an entry") << "empty" << "" << "" << QStringList{"m.mp3"} << false;
    QTest::newRow("a working folder with tracks") << "Work" << "" << "$HOME/Tunes" << QStringList{"w.mp3"} << false;
    QTest::newRow("an argument") << "empty" << "Work" << "$HOME/Tunes" << QStringList{"w.mp3"} << false;
    QTest::newRow("no tracks anywhere") << "empty" << "" << "$HOME/empty" << QStringList{} << true;
}

void TestMainWindow::startedWithoutMusicLooksInTheMusicFolder()
{
    QFETCH(QString, cwd);
    QFETCH(QString, argument);
    QFETCH(QString, musicDir);
    QFETCH(QStringList, catalogue);
    QFETCH(bool, noMusic);
    QTemporaryDir home;
    for (const char *d : {"empty", "Tunes", "Music", "Work", ".config"})
        QVERIFY(QDir(home.path()).mkpath(d));
    writeFile(home.path() + "/Tunes/t.mp3");
    writeFile(home.path() + "/Music/m.mp3");
    writeFile(home.path() + "/Work/w.mp3");
    {
        std::ofstream dirs(QFile::encodeName(home.path() + "/.config/user-dirs.dirs").toStdString());
        dirs << "# written by the test\n";
        if (!musicDir.isEmpty())
            dirs << "XDG_MUSIC_DIR=\"" << musicDir.toStdString() << "\"\n";
    }
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    {
        std::vector<std::string> args;
        if (!argument.isEmpty())
            args.push_back(QFile::encodeName(home.path() + "/" + argument).toStdString());
        Started s(args, home.path() + "/" + cwd);
        QStringList got;
        for (const std::string &name : catalogued(*s.jukebox.controller))
            got << QString::fromStdString(name);
        QCOMPARE(got, catalogue);
        QCOMPARE(s.jukebox.foundNoMusic(), noMusic);
    }
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
