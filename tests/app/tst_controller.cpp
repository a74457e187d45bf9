// The playback controller, the play queue and number entry on the real
// decoding library, with real key events sent to each of the three windows.

#include "app/ErrorReporter.h"
#include "app/Jukebox.h"
#include "app/mainjuke.h"
#include "audio/MPEGPlay.h"
#include "controls/slider.h"
#include "jukebox/SourceFolder.h"
#include "library/WindowStyle.h"
#include "library/opend.h"
#include "library/playlistform.h"
#include "library/selection.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";

struct Started {
    explicit Started(const QString &cwd = kTones)
    {
        setCurrentDirectory(QFile::encodeName(cwd).toStdString());
        QVERIFY(jukebox.start({}));
    }
    ~Started()
    {
        if (jukebox.main && jukebox.main->MPEGPlayer1->IsLoaded())
            jukebox.main->MPEGPlayer1->UnloadDecoder();
    }
    TMainForm1 &main() { return *jukebox.main; }
    TPlaylist &queue() { return *jukebox.playlist; }
    QString typed() { return style::caption(main().Selection)->text(); }
    std::string path(int n) { return main().catalogue().record(n)->path; }
    QStringList queued()
    {
        QStringList lines;
        for (int i = 0; i < queue().count(); ++i)
            lines << QString::fromStdString(bareName(queue().line(i)));
        return lines;
    }
    int mode() { return main().MPEGPlayer1->GetPlayerMode(); }
    Jukebox jukebox;
};

} // namespace

class TestController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstTickStartsPlaying();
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

void TestController::initTestCase()
{
    QVERIFY2(QDir(kTones).count() > 2, "the test tones are missing");
    new ErrorReporter;
}

void TestController::init()
{
    ErrorReporter::instance()->userActed();
}

void TestController::firstTickStartsPlaying()
{
    Started s;
    QCOMPARE(s.main().catalogue().filecount, 6);
    QVERIFY(!s.main().Panel11->isHidden());
    s.main().Timer1Timer();
    QVERIFY(s.main().Panel11->isHidden());
    QCOMPARE(s.mode(), 3);
    QVERIFY(s.main().nowplaying()->number >= 1);
    QCOMPARE(s.main().Label1->text(), QString("128"));
    QCOMPARE(s.main().Label2->text(), QString("44"));
    s.main().Timer1Timer();
    QCOMPARE(s.main().Label5->text(), QString("Playing"));
    QVERIFY(s.main().trayHint().startsWith("Playing: Band "));
    QVERIFY(style::caption(s.main().TrackPanel)->text().startsWith("Band "));
    QCOMPARE(s.main().Slider1->MaxValue(), s.main().MPEGPlayer1->TrackLength());
}

void TestController::albumPlayInOrder()
{
    Started s;
    s.main().AlbumPlay1->trigger();
    QList<int> played;
    for (int i = 0; i < 8; ++i) {
        s.main().MPEGPlayer1PlayEnd(nullptr);
        played << s.main().nowplaying()->number;
    }
    QCOMPARE(played, (QList<int>{1, 2, 3, 4, 5, 6, 1, 2}));
    // A new load starts the album again.
    s.jukebox.opend->Button1Click();
    s.main().MPEGPlayer1PlayEnd(nullptr);
    QCOMPARE(s.main().nowplaying()->number, 1);
}

void TestController::transportButtons()
{
    Started s;
    TMainForm1 &m = s.main();
    m.Timer1Timer();
    QCOMPARE(s.mode(), 3);
    m.SpeedButton7->click(); // Pause
    QCOMPARE(s.mode(), 4);
    m.Timer1Timer();
    QCOMPARE(m.Label5->text(), QString("Paused"));
    m.StopButton->click(); // Stop while paused does nothing
    QCOMPARE(s.mode(), 4);
    m.PlayButton->click(); // resumes
    QCOMPARE(s.mode(), 3);
    const int before = m.nowplaying()->number;
    m.StopButton->click();
    QCOMPARE(s.mode(), 1);
    QCOMPARE(m.Slider1->Value(), 0);
    m.Timer1Timer(); // a stopped player is left alone
    QCOMPARE(s.mode(), 1);
    QCOMPARE(m.Label5->text(), QString("Jubilo"));
    m.PlayButton->click(); // restarts the same track
    QCOMPARE(s.mode(), 3);
    QCOMPARE(m.nowplaying()->number, before);
    QCOMPARE(m.MPEGPlayer1->PlayedXTimes(), 3);
    m.SpeedButton3->click(); // Restart while playing
    QCOMPARE(s.mode(), 3);
    QCOMPARE(m.nowplaying()->number, before);
    // Time panel and track panel clicks flip what they show.
    m.Panel7Click();
    QVERIFY(m.timeplayed);
    m.Timer1Timer();
    QCOMPARE(m.Panel7->toolTip(), QString("Time played"));
    m.TrackPanelClick();
    m.Timer1Timer();
    QCOMPARE(style::caption(m.TrackPanel)->text(), QString::fromStdString(m.nowplaying()->tagtitle + " - " + m.nowplaying()->tagartist));
}

void TestController::numberEntryInEachWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main") << "main";
    QTest::newRow("selection") << "selection";
    QTest::newRow("queue") << "queue";
}

void TestController::numberEntryInEachWindow()
{
    QFETCH(QString, window);
    Started s;
    QWidget *target = window == "main" ? static_cast<QWidget *>(&s.main())
        : window == "selection"         ? static_cast<QWidget *>(s.jukebox.selection.get())
                                        : static_cast<QWidget *>(s.queue().ListBox1);
    target->window()->show();
    QVERIFY(QTest::qWaitForWindowActive(target->window()));
    QTest::keyClicks(target, "00");
    QCOMPARE(s.typed(), QString("00"));
    QTest::keyClick(target, '6');
    QCOMPARE(s.queued(), QStringList{QString::fromStdString(bareName(s.path(6)))});
    QCOMPARE(s.queue().Label3->text(), QString("Added : 006"));
    QCOMPARE(s.typed(), QString());
    QTest::keyClicks(target, "007");
    QCOMPARE(s.typed(), QString("007"));
    QCOMPARE(s.queue().count(), 1);
}

void TestController::numberEntryRules()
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
    type("000");
    QCOMPARE(s.queue().count(), 0);
    s.main().SelecTimeOutTimer();
    QCOMPARE(s.typed(), QString());
    type("002");
    type("002"); // no check for duplicates here
    QCOMPARE(s.queue().count(), 2);
    s.main().Timer2Timer();
    QCOMPARE(s.queue().Label3->text(), QString());
    // A number standing unmatched becomes valid after a load and is queued
    // by the standing-number check (which leaves it standing).
    s.main().SelecTimeOutTimer();
    type("009");
    s.main().selecCheckTimer();
    QCOMPARE(s.queue().count(), 2);
    s.main().MultipleSources1->trigger();
    s.jukebox.opend->Button1Click();
    QCOMPARE(s.main().catalogue().filecount, 12);
    s.main().selecCheckTimer();
    QCOMPARE(s.queue().count(), 3);
    QCOMPARE(s.typed(), QString("009"));
    QCOMPARE(s.queue().line(2), s.path(9));
}

void TestController::spaceSkipsAndArrowsStep()
{
    Started s;
    TMainForm1 &m = s.main();
    m.show();
    QVERIFY(QTest::qWaitForWindowActive(&m));
    m.Playlist2->trigger();
    s.queue().append(s.path(4));
    QTest::keyClick(&m, Qt::Key_Space);
    QCOMPARE(m.nowplaying()->number, 4);
    QCOMPARE(s.queue().count(), 0);
    QCOMPARE(s.mode(), 3);
    // The arrows move the slider without seeking; passed on, the steps double.
    m.MPEGPlayer1->SetPaused(true);
    m.Slider1->setMaxValue(100000);
    m.Slider1->setValue(50000);
    QTest::keyClick(&m, Qt::Key_Left);
    QCOMPARE(m.Slider1->Value(), 44000);
    QTest::keyClick(&m, Qt::Key_Right);
    QCOMPARE(m.Slider1->Value(), 47000);
    QTest::keyClick(s.queue().ListBox1, Qt::Key_Right);
    QCOMPARE(m.Slider1->Value(), 53000);
    QTest::keyClick(s.queue().ListBox1, Qt::Key_Left);
    QCOMPARE(m.Slider1->Value(), 41000);
}

void TestController::queueMenu()
{
    Started s;
    TPlaylist &q = s.queue();
    const auto fill = [&] {
        q.Clear1Click();
        for (int n : {1, 2, 3})
            q.append(s.path(n));
    };
    const auto select = [&](int i) { q.ListBox1->setCurrentRow(i); };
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
    QCOMPARE(s.main().nowplaying()->number, 2);
    QCOMPARE(s.queued(), (QStringList{a, c}));
    s.main().MPEGPlayer1PlayEnd(nullptr); // the next end takes the queue's first line
    QCOMPARE(s.main().nowplaying()->number, 1);
    q.ListBox1->clearSelection();
    q.ListBox1->setCurrentRow(-1);
    q.Play1Click(); // nothing selected: nothing happens
    q.Remove1Click();
    q.PlayNext1Click();
    QCOMPARE(s.queued(), QStringList{c});
    // The selection window queues a track only once, whatever the case.
    s.jukebox.selection->BrowseMode1->trigger();
    s.jukebox.selection->MainListBox->setCurrentRow(2);
    s.jukebox.selection->AddToPlaylist1Click();
    QCOMPARE(s.queued(), QStringList{c});
}

void TestController::queueSizesItself()
{
    Started s;
    for (int n = 1; n <= 4; ++n)
        s.queue().append(s.path(n));
    s.queue().Timer1Timer();
    QCOMPARE(s.queue().height(), 77);
    QCOMPARE(s.queue().Label2->text(), QString("4"));
    s.queue().Clear1Click();
    s.queue().Timer1Timer();
    QCOMPARE(s.queue().height(), 25);
    QCOMPARE(s.queue().Label2->text(), QString("0"));
}

void TestController::missingQueuedFileSkippedOnce()
{
    Started s;
    const int before = ErrorReporter::instance()->shownCount();
    s.queue().append(kTones.toStdString() + "/gone.mp3");
    s.queue().append(s.path(5));
    s.main().MPEGPlayer1PlayEnd(nullptr);
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 1);
    QCOMPARE(s.queue().count(), 1); // the failing line is gone, the good one waits
    QCOMPARE(s.mode(), 0);
    s.main().Timer1Timer(); // the next tick plays the next track
    QCOMPARE(s.main().nowplaying()->number, 5);
    QCOMPARE(s.mode(), 3);
    QCOMPARE(s.queue().count(), 0);
}

void TestController::allTracksFailingWaitsForUser()
{
    QTemporaryDir dir;
    for (const char *name : {"a.mp3", "b.mp3"}) {
        QFile f(dir.path() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no audio at all");
    }
    Started s(dir.path());
    s.main().AlbumPlay1->trigger();
    const int before = ErrorReporter::instance()->shownCount();
    for (int i = 0; i < 10; ++i)
        s.main().Timer1Timer();
    QVERIFY(s.main().waitingForUser());
    // One report per failing track, then quiet.
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 2);
    // A transport button tries again: one more report, and automatic play
    // goes on until every track has failed once more.
    s.main().PlayButton->click();
    QVERIFY(!s.main().waitingForUser());
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 3);
    for (int i = 0; i < 10; ++i)
        s.main().Timer1Timer();
    QVERIFY(s.main().waitingForUser());
    QCOMPARE(ErrorReporter::instance()->shownCount(), before + 4);
}

QTEST_MAIN(TestController)
#include "tst_controller.moc"
