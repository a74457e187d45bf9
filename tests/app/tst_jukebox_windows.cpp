// The windows over the controller, on the real decoding library: the
// transport buttons, the play queue window and number entry, with real key
// events sent to each of the three windows.

#include "app/ErrorReporter.h"
#include "app/Jukebox.h"
#include "app/mainjuke.h"
#include "jukebox/JukeboxController.h"
#include "jukebox/NumberEntry.h"
#include "jukebox/PlaybackRules.h"
#include "audio/MPEGPlay.h"
#include "controls/kitComponents.h"
#include "controls/slider.h"
#include "jukebox/SourceFolder.h"
#include "library/WindowStyle.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "TestSession.h"
#include "Widgets.h"

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";

struct Started {
    explicit Started(const QString &cwd = kTones, const std::vector<std::string> &arguments = {})
    {
        QDir::setCurrent(cwd);
        QVERIFY(jukebox.start(arguments));
    }
    ~Started()
    {
        if (jukebox.player && jukebox.player->IsLoaded())
            jukebox.player->UnloadDecoder();
    }
    TMainForm1 &main() { return *jukebox.main; }
    JukeboxController &controller() { return *jukebox.controller; }
    TPlaylist &queue() { return *jukebox.playlist; }
    // The queue's lines as its window shows them: shown first, as a user reads them.
    QListWidget *queueList()
    {
        queue().show();
        return child<QListWidget>(queue(), "ListBox1");
    }
    QString queueNotice() { return child<QLabel>(queue(), "Label3")->text(); }
    QString typed() { return style::caption(child<QFrame>(main(), "Selection"))->text(); }
    std::string path(int n) { return controller().catalogue().record(n)->path; }
    QStringList queued()
    {
        QStringList lines;
        for (int i = 0; i < queueList()->count(); ++i)
            lines << queueList()->item(i)->text().section(QChar('/'), -1);
        return lines;
    }
    int mode() { return jukebox.player->GetPlayerMode(); }
    QToolButton *button(const char *name) { return child<QToolButton>(main(), name); }
    QAction *action(const char *name) { return child<QAction>(main(), name); }
    TSlider *slider() { return child<TSlider>(main(), "Slider1"); }
    QString label(const char *name) { return child<QLabel>(main(), name)->text(); }
    Jukebox jukebox;
};

} // namespace

class TestJukeboxWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void playsBeforeTheWindowShows();
    void firstTrackStartsBeforeWindows_data();
    void firstTrackStartsBeforeWindows();
    void hiddenWindowCatchesUpWhenShown();
    void albumPlayInOrder();
    void transportButtons();
    void numberEntryInEachWindow_data();
    void numberEntryInEachWindow();
    void numberEntryRules();
    void spaceSkipsAndArrowsStep();
    void queueMenu();
    void queueSizesItself();
    void missingQueuedFileSkippedOnce();
    void allTracksFailingWaitsForUser();
};

void TestJukeboxWindows::initTestCase()
{
    JUBILO_REQUIRE_SOUND_SERVER();
    QVERIFY2(QDir(kTones).count() > 2, "the test tones are missing");
    new ErrorReporter;
}

void TestJukeboxWindows::init()
{
    ErrorReporter::instance()->userActed();
}

namespace {
// Font files this process has mapped: what text measured or drawn loaded.
QStringList mappedFonts()
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return {"/proc/self/maps unreadable"};
    QStringList fonts;
    static const QRegularExpression font(R"(\S+\.(ttf|otf|pfb|pcf(\.gz)?)$)", QRegularExpression::CaseInsensitiveOption);
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (const auto m = font.match(QString::fromLocal8Bit(line)); m.hasMatch())
            fonts << m.captured();
    return fonts;
}
} // namespace

void TestJukeboxWindows::playsBeforeTheWindowShows()
{
    // The first test of this program: nothing before it drew text.
    QVERIFY2(mappedFonts().isEmpty(), qPrintable(mappedFonts().join(' ')));
    Started s;
    QCOMPARE(s.controller().catalogue().filecount, 6);
    // The controller's own start; no window has shown or ticked yet.
    QCOMPARE(s.mode(), 3);
    // Playing from the notification area for longer than the windows' own
    // timers take to tick, it has made no control and loaded no font.
    QTest::qWait(1300);
    QCOMPARE(s.mode(), 3);
    QVERIFY(!s.main().findChild<QFrame *>("Panel11"));
    QVERIFY(!s.jukebox.opend && !s.jukebox.about);
    QVERIFY2(mappedFonts().isEmpty(), qPrintable(mappedFonts().join(' ')));
    // Shown, the window makes its controls and the status update catches up at once.
    s.main().show();
    QVERIFY(!mappedFonts().isEmpty());
    QVERIFY(child<QFrame>(s.main(), "Panel11")->isHidden());
    QVERIFY(s.controller().nowplaying()->number >= 1);
    QCOMPARE(s.label("Label1"), QString("128"));
    QCOMPARE(s.label("Label2"), QString("44"));
    s.main().Timer1Timer();
    QCOMPARE(s.label("Label5"), QString("Playing"));
    QVERIFY(s.main().trayHint().startsWith("Playing: Band "));
    QCOMPARE(s.main().kitTrayIcon1->Hint(), s.main().trayHint().left(TkitTrayIcon::kMaxHint));
    QVERIFY(style::caption(child<QFrame>(s.main(), "TrackPanel"))->text().startsWith("Band "));
    QCOMPARE(s.slider()->MaxValue(), s.jukebox.player->TrackLength());
}

void TestJukeboxWindows::firstTrackStartsBeforeWindows_data()
{
    QTest::addColumn<int>("otherTracks"); // in the folder started in; -1: started in the tones
    QTest::newRow("started in the folder") << -1;
    QTest::newRow("given the folder") << 0;
    QTest::newRow("given the folder, started in one with tracks") << 2;
}

void TestJukeboxWindows::firstTrackStartsBeforeWindows()
{
    QFETCH(int, otherTracks);
    QTemporaryDir other;
    for (int i = 0; i < otherTracks; ++i)
        QVERIFY(QFile::copy(kTones + "/Band 1 - Tone 440.mp3", other.path() + QString("/Other %1.mp3").arg(i)));
    std::vector<std::string> arguments;
    if (otherTracks >= 0)
        arguments.push_back(QFile::encodeName(kTones).toStdString());
    Started s(otherTracks < 0 ? kTones : other.path(), arguments);
    // Playing as start() returns, before any tick: the windows, made after
    // the start, show its track and the folder the load brought.
    QCOMPARE(s.mode(), 3);
    s.main().show();
    QCOMPARE(s.controller().catalogue().filecount, 6);
    const QString tones = QDir(kTones).canonicalPath();
    QCOMPARE(QDir(QString::fromStdString(s.controller().nowplaying()->path)).canonicalPath().section('/', 0, -2),
             tones);
    QCOMPARE(s.label("Label1"), QString("128"));
    QCOMPARE(s.label("Label2"), QString("44"));
    QCOMPARE(s.slider()->MaxValue(), s.jukebox.player->TrackLength());
    QCOMPARE(s.jukebox.selection->browseEntries().size(), std::size_t(6));
    QCOMPARE(QDir(QString::fromStdString(s.jukebox.openDialog().directory())).canonicalPath(), tones);
}

void TestJukeboxWindows::hiddenWindowCatchesUpWhenShown()
{
    Started s;
    TMainForm1 &m = s.main();
    m.show();
    QLabel *track = style::caption(child<QFrame>(m, "TrackPanel"));
    QLabel *time = style::caption(child<QFrame>(m, "Panel7"));
    const auto timeLeft = [&] { return mstotime(std::max(0, s.slider()->MaxValue() - s.slider()->Value())); };
    m.Timer1Timer();
    QCOMPARE(s.mode(), 3);
    const QString first = track->text();
    QVERIFY(first.startsWith("Band "));

    // In the notification area the status update leaves the widgets alone,
    // across track changes too; the tray's hint still follows.
    m.hide();
    QList<int> others{1, 2, 3, 4, 5, 6};
    others.removeOne(s.controller().nowplaying()->number);
    for (const int number : others.mid(1, 3)) {
        s.controller().enqueueNumber(number);
        s.controller().next();
        QCOMPARE(s.controller().nowplaying()->number, number);
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(120);
            m.Timer1Timer();
        }
    }
    QCOMPARE(track->text(), first);
    QCOMPARE(s.label("Label5"), QString("Playing")); // the changes' own word too
    QVERIFY(s.controller().trackText() != first);
    QCOMPARE(m.trayHint(), "Playing: " + s.controller().trackText());

    // Shown again, it shows what the last update found.
    QTRY_VERIFY(s.jukebox.player->GetCurrentPos() > 200);
    m.Timer1Timer();
    s.action("Selections2")->trigger();
    m.move(150, 60);
    m.show();
    QCOMPARE(track->text(), s.controller().trackText());
    QCOMPARE(s.label("Label5"), QString("Playing"));
    QVERIFY(s.slider()->Value() > 0);
    QVERIFY(s.slider()->Value() <= s.jukebox.player->GetCurrentPos());
    QCOMPARE(s.slider()->MaxValue(), s.jukebox.player->TrackLength());
    QCOMPARE(time->text(), timeLeft());
    QCOMPARE(s.jukebox.selection->pos(), QPoint(150, 60 + 125));

    // Paused while hidden, with the time panel switched: the word, the
    // slider and the time stand where the pause left them.
    m.hide();
    m.Panel7Click();
    s.controller().togglePause();
    m.Timer1Timer();
    const int paused = s.jukebox.player->GetCurrentPos();
    m.Timer1Timer();
    QCOMPARE(s.label("Label5"), QString("Playing"));
    m.show();
    QCOMPARE(s.label("Label5"), QString("Paused"));
    QVERIFY(s.slider()->Value() <= paused);
    QCOMPARE(time->text(), timeLeft());
    QCOMPARE(child<QFrame>(m, "Panel7")->toolTip(), QString("Time Left"));
    // The switched panel shows elapsed time from the next playing update on.
    s.controller().togglePause();
    QTest::qWait(120);
    m.Timer1Timer();
    QCOMPARE(child<QFrame>(m, "Panel7")->toolTip(), QString("Time played"));
    QCOMPARE(time->text(), mstotime(s.slider()->Value()));
}

void TestJukeboxWindows::albumPlayInOrder()
{
    Started s;
    s.action("AlbumPlay1")->trigger();
    QList<int> played;
    for (int i = 0; i < 8; ++i) {
        s.controller().playEnded();
        played << s.controller().nowplaying()->number;
    }
    QCOMPARE(played, (QList<int>{1, 2, 3, 4, 5, 6, 1, 2}));
    // A new load starts the album again.
    s.jukebox.openDialog().Button1Click();
    s.controller().playEnded();
    QCOMPARE(s.controller().nowplaying()->number, 1);
}

void TestJukeboxWindows::transportButtons()
{
    Started s;
    TMainForm1 &m = s.main();
    m.show();
    m.Timer1Timer();
    QCOMPARE(s.mode(), 3);
    s.button("SpeedButton7")->click(); // Pause
    QCOMPARE(s.mode(), 4);
    m.Timer1Timer();
    QCOMPARE(s.label("Label5"), QString("Paused"));
    s.button("StopButton")->click(); // Stop while paused does nothing
    QCOMPARE(s.mode(), 4);
    s.button("PlayButton")->click(); // resumes
    QCOMPARE(s.mode(), 3);
    const int before = s.controller().nowplaying()->number;
    s.button("StopButton")->click();
    QCOMPARE(s.mode(), 1);
    QCOMPARE(s.slider()->Value(), 0);
    m.Timer1Timer(); // a stopped player is left alone
    QCOMPARE(s.mode(), 1);
    QCOMPARE(s.label("Label5"), QString("Jubilo"));
    s.button("PlayButton")->click(); // restarts the same track
    QCOMPARE(s.mode(), 3);
    QCOMPARE(s.controller().nowplaying()->number, before);
    QCOMPARE(s.jukebox.player->PlayedXTimes(), 3);
    s.button("SpeedButton3")->click(); // Restart while playing
    QCOMPARE(s.mode(), 3);
    QCOMPARE(s.controller().nowplaying()->number, before);
    // Time panel and track panel clicks flip what they show.
    m.Panel7Click();
    QVERIFY(m.timeplayed);
    m.Timer1Timer();
    QCOMPARE(child<QFrame>(m, "Panel7")->toolTip(), QString("Time played"));
    m.TrackPanelClick();
    m.Timer1Timer();
    QCOMPARE(style::caption(child<QFrame>(m, "TrackPanel"))->text(), QString::fromStdString(s.controller().nowplaying()->tagtitle + " - " + s.controller().nowplaying()->tagartist));
}

void TestJukeboxWindows::numberEntryInEachWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main") << "main";
    QTest::newRow("selection") << "selection";
    QTest::newRow("queue") << "queue";
}

void TestJukeboxWindows::numberEntryInEachWindow()
{
    QFETCH(QString, window);
    Started s;
    QWidget *target = window == "main" ? static_cast<QWidget *>(&s.main())
        : window == "selection"         ? static_cast<QWidget *>(s.jukebox.selection.get())
                                        : static_cast<QWidget *>(s.queueList());
    target->window()->show();
    QVERIFY(QTest::qWaitForWindowActive(target->window()));
    QTest::keyClicks(target, "00");
    QCOMPARE(s.typed(), QString("00"));
    QTest::keyClick(target, '6');
    QCOMPARE(s.queued(), QStringList{QString::fromStdString(bareName(s.path(6)))});
    QCOMPARE(s.queueNotice(), QString("Added : 006"));
    QCOMPARE(s.typed(), QString());
    QTest::keyClicks(target, "007");
    QCOMPARE(s.typed(), QString("007"));
    QCOMPARE(s.queue().count(), 1);
}

void TestJukeboxWindows::numberEntryRules()
{
    {
        QTemporaryDir empty;
        Started s(empty.path());
        QChar digit('1');
        s.main().FormKeyPress(&s.main(), digit);
        QCOMPARE(s.typed(), QString()); // not shown while the catalogue is empty
    }
    Started s;
    const auto type = [&](const char *digits) {
        for (const char *c = digits; *c; ++c) {
            QChar key(*c);
            s.main().FormKeyPress(&s.main(), key);
        }
    };
    qint64 now = 0;
    s.jukebox.numberEntry->setClock([&now] { return now; });
    type("000");
    QCOMPARE(s.typed(), QString("000")); // names nothing: shown until its time is up
    QCOMPARE(s.queue().count(), 0);
    now += 2500;
    s.main().selecCheckTimer();
    QCOMPARE(s.typed(), QString());
    type("002");
    QCOMPARE(s.queueNotice(), QString("Added : 002"));
    s.main().Timer2Timer();
    QCOMPARE(s.queueNotice(), QString());
    type("002"); // typed again, queued again
    QCOMPARE(s.queue().count(), 2);
    QCOMPARE(s.controller().queue().at(1), s.path(2));
    QCOMPARE(s.queueList()->count(), 2);
    QCOMPARE(s.queueList()->item(1)->text(), s.queueList()->item(0)->text());
    QCOMPARE(s.queueNotice(), QString("Added : 002"));
    s.main().Timer2Timer();
    // A number standing unmatched becomes valid after a load and is queued
    // by the standing-number check, once.
    type("009");
    s.main().selecCheckTimer();
    QCOMPARE(s.queue().count(), 2);
    s.action("MultipleSources1")->trigger();
    s.jukebox.openDialog().Button1Click();
    QCOMPARE(s.controller().catalogue().filecount, 12);
    s.main().selecCheckTimer();
    s.main().selecCheckTimer();
    QCOMPARE(s.queue().count(), 3);
    QCOMPARE(s.typed(), QString());
    QCOMPARE(s.controller().queue().at(2), s.path(9));
    QCOMPARE(s.queueNotice(), QString("Added : 009"));
}

void TestJukeboxWindows::spaceSkipsAndArrowsStep()
{
    Started s;
    TMainForm1 &m = s.main();
    m.show();
    QVERIFY(QTest::qWaitForWindowActive(&m));
    s.action("Playlist2")->trigger();
    s.controller().enqueue(s.path(4));
    QTest::keyClick(&m, Qt::Key_Space);
    QCOMPARE(s.controller().nowplaying()->number, 4);
    QCOMPARE(s.queue().count(), 0);
    QCOMPARE(s.mode(), 3);
    // The arrows move the slider without seeking; passed on, the steps double.
    s.jukebox.player->SetPaused(true);
    s.slider()->setMaxValue(100000);
    s.slider()->setValue(50000);
    QTest::keyClick(&m, Qt::Key_Left);
    QCOMPARE(s.slider()->Value(), 44000);
    QTest::keyClick(&m, Qt::Key_Right);
    QCOMPARE(s.slider()->Value(), 47000);
    QTest::keyClick(s.queueList(), Qt::Key_Right);
    QCOMPARE(s.slider()->Value(), 53000);
    QTest::keyClick(s.queueList(), Qt::Key_Left);
    QCOMPARE(s.slider()->Value(), 41000);
}

void TestJukeboxWindows::queueMenu()
{
    Started s;
    TPlaylist &q = s.queue();
    const auto fill = [&] {
        q.Clear1Click();
        for (int n : {1, 2, 3})
            s.controller().enqueue(s.path(n));
    };
    const auto select = [&](int i) { s.queueList()->setCurrentRow(i); };
    const QString a = QString::fromStdString(bareName(s.path(1)));
    const QString b = QString::fromStdString(bareName(s.path(2)));
    const QString c = QString::fromStdString(bareName(s.path(3)));

    fill();
    select(2);
    q.PlayNext1Click();
    QCOMPARE(s.queued(), (QStringList{c, a, b}));
    fill();
    select(0);
    q.PlayNext1Click();
    QCOMPARE(s.queued(), (QStringList{a, b, c}));
    fill();
    select(1);
    q.Remove1Click();
    QCOMPARE(s.queued(), (QStringList{a, c}));
    fill();
    select(1);
    q.Play1Click();
    QCOMPARE(s.controller().nowplaying()->number, 2);
    QCOMPARE(s.queued(), (QStringList{a, c}));
    s.controller().playEnded(); // the next end takes the queue's first line
    QCOMPARE(s.controller().nowplaying()->number, 1);
    s.queueList()->clearSelection();
    s.queueList()->setCurrentRow(-1);
    q.Play1Click(); // nothing selected: nothing happens
    q.Remove1Click();
    q.PlayNext1Click();
    QCOMPARE(s.queued(), QStringList{c});
    // The selection window queues a track only once, whatever the case.
    child<QAction>(*s.jukebox.selection, "BrowseMode1")->trigger();
    auto *browse = child<QListView>(*s.jukebox.selection, "MainListBox");
    browse->setCurrentIndex(browse->model()->index(2, 0));
    s.jukebox.selection->AddToPlaylist1Click();
    QCOMPARE(s.queued(), QStringList{c});
}

void TestJukeboxWindows::queueSizesItself()
{
    Started s;
    for (int n = 1; n <= 4; ++n)
        s.controller().enqueue(s.path(n));
    s.queue().Timer1Timer();
    QCOMPARE(s.queue().height(), 77);
    QCOMPARE(child<QLabel>(s.queue(), "Label2")->text(), QString("4"));
    s.queue().Clear1Click();
    s.queue().Timer1Timer();
    QCOMPARE(s.queue().height(), 25);
    QCOMPARE(child<QLabel>(s.queue(), "Label2")->text(), QString("0"));
}

void TestJukeboxWindows::missingQueuedFileSkippedOnce()
{
    Started s;
    const int before = ErrorReporter::instance()->shownCount();
    s.controller().enqueue(kTones.toStdString() + "/gone.mp3");
    s.controller().enqueue(s.path(5));
    s.controller().playEnded();
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 1);
    QCOMPARE(s.queue().count(), 1); // the failing line is gone, the good one waits
    QCOMPARE(s.mode(), 0);
    // The controller's next tick plays the next track.
    QTRY_COMPARE(s.controller().nowplaying()->number, 5);
    QCOMPARE(s.mode(), 3);
    QCOMPARE(s.queue().count(), 0);
}

void TestJukeboxWindows::allTracksFailingWaitsForUser()
{
    QTemporaryDir dir;
    for (const char *name : {"a.mp3", "b.mp3"}) {
        QFile f(dir.path() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no audio at all");
    }
    // The start tries the first pick already.
    const int before = ErrorReporter::instance()->shownCount();
    Started s(dir.path());
    s.action("AlbumPlay1")->trigger();
    QTRY_VERIFY(s.controller().waitingForUser());
    // One report per failing track, then quiet.
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 2);
    // A transport button tries again, without reporting the same tracks
    // again, and automatic play rests once more when they fail.
    s.main().show();
    s.button("PlayButton")->click();
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 2);
    QTRY_VERIFY(s.controller().waitingForUser());
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 2);
}

QTEST_MAIN(TestJukeboxWindows)
#include "tst_jukebox_windows.moc"
