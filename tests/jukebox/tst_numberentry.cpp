// Choosing by number on a scripted player and a clock of the test's own:
// what a typed sequence queues and says, the timeout, a number that comes
// to name a track, and that typing counts as the user acting.

#include "jukebox/JukeboxController.h"
#include "jukebox/NumberEntry.h"

#include "ScriptedPlayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

struct Entry {
    explicit Entry(int tracks)
    {
        entry.setClock([this] { return now; });
        load(tracks);
    }
    // A folder of tracks 001.mp3 ...; a new load replaces the catalogue.
    void load(int tracks)
    {
        for (int i = 1; i <= tracks; ++i)
            std::ofstream(dir.path().toStdString() + "/" + QString::asprintf("%03d.mp3", i).toStdString()) << "x";
        controller.openFolder(dir.path().toStdString(), {});
    }
    // Keys, with "+N" moving the clock on by N ms.
    void type(const QString &keys)
    {
        for (const QString &key : keys.split(' ', Qt::SkipEmptyParts)) {
            if (key.startsWith('+'))
                now += key.mid(1).toInt();
            else
                for (QChar c : key)
                    entry.keyTyped(c);
        }
    }
    QStringList queued() const
    {
        QStringList numbers;
        for (int i = 0; i < controller.queue().count(); ++i)
            numbers << QString::number(controller.catalogue().findnumber(controller.queue().at(i)));
        return numbers;
    }

    qint64 now = 1000;
    QTemporaryDir dir;
    ScriptedPlayer player;
    JukeboxController controller{player};
    NumberEntry entry{controller};
    QSignalSpy notices{&entry, &NumberEntry::notice};
};

QStringList texts(const QSignalSpy &spy)
{
    QStringList all;
    for (const QList<QVariant> &args : spy)
        all << args.at(0).toString();
    return all;
}

} // namespace

class TestNumberEntry : public QObject {
    Q_OBJECT
private slots:
    void typing_data();
    void typing();
    void timeoutDropsTheNumber();
    void numberThatComesToNameATrack();
    void emptyCatalogueTakesDigitsAndTypesNothing();
    void typedNumberEndsTheWait();
};

void TestNumberEntry::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QString>("left"); // the digits still shown
    QTest::newRow("a number") << "007" << QStringList{"7"} << QStringList{"Added : 007"} << "";
    QTest::newRow("two numbers") << "012 003" << QStringList{"12", "3"}
                                 << QStringList{"Added : 012", "Added : 003"} << "";
    QTest::newRow("the same number twice") << "005 005" << QStringList{"5", "5"}
                                           << QStringList{"Added : 005", "Added : 005"} << "";
    QTest::newRow("just in time") << "0 +1200 0 +1299 9" << QStringList{"9"} << QStringList{"Added : 009"} << "";
    QTest::newRow("too late: the last digit starts anew") << "0 +1200 0 +1300 9" << QStringList{}
                                                          << QStringList{} << "9";
    QTest::newRow("past the catalogue") << "013" << QStringList{} << QStringList{} << "013";
    QTest::newRow("zero names nothing") << "000" << QStringList{} << QStringList{} << "000";
    QTest::newRow("other keys are not digits") << "0a0-7" << QStringList{"7"} << QStringList{"Added : 007"} << "";
}

void TestNumberEntry::typing()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, notices);
    QFETCH(QString, left);
    Entry e(12);
    QSignalSpy shown(&e.entry, &NumberEntry::textChanged);
    e.type(keys);
    QCOMPARE(e.queued(), queued);
    QCOMPARE(texts(e.notices), notices);
    QCOMPARE(e.entry.text(), left);
    if (!shown.isEmpty())
        QCOMPARE(shown.last().at(0).toString(), left);
}

void TestNumberEntry::timeoutDropsTheNumber()
{
    Entry e(12);
    e.type("01");
    e.now += 2499;
    e.entry.tick();
    QCOMPARE(e.entry.text(), "01");
    e.now += 1;
    e.entry.tick();
    QCOMPARE(e.entry.text(), "");
    e.type("2");
    QCOMPARE(e.entry.text(), "2");
    QVERIFY(e.queued().isEmpty());
}

void TestNumberEntry::numberThatComesToNameATrack()
{
    Entry e(5);
    e.type("012");
    QCOMPARE(e.entry.text(), "012");
    e.load(12);
    e.entry.tick();
    QCOMPARE(e.queued(), QStringList{"12"});
    QCOMPARE(texts(e.notices), QStringList{"Added : 012"});
    QCOMPARE(e.entry.text(), "");
    // Queued once, not at every tick nor at the next key.
    e.entry.tick();
    e.entry.keyTyped(' ');
    QCOMPARE(e.queued(), QStringList{"12"});
    e.player.current = PlayerMode::Playing;
    e.controller.playQueued(0);
    e.entry.tick();
    QVERIFY(e.queued().isEmpty());
}

void TestNumberEntry::emptyCatalogueTakesDigitsAndTypesNothing()
{
    Entry e(0);
    QVERIFY(e.entry.keyTyped('0'));
    QVERIFY(!e.entry.keyTyped(' '));
    QVERIFY(!e.entry.keyTyped(QChar(0x0663))); // ARABIC-INDIC DIGIT THREE
    QCOMPARE(e.entry.text(), "");
}

void TestNumberEntry::typedNumberEndsTheWait()
{
    Entry e(2);
    e.controller.setJukeboxMode(false);
    for (int n = 1; n <= 2; ++n)
        e.player.failing[e.controller.catalogue().record(n)->path] = PlayerErrorKind::Input;
    for (int i = 0; i < 4; ++i)
        e.controller.tick();
    QVERIFY(e.controller.waitingForUser());
    e.player.failing.clear();
    e.type("002");
    QVERIFY(!e.controller.waitingForUser());
    e.controller.tick();
    QCOMPARE(e.player.started, std::vector<std::string>{e.controller.catalogue().record(2)->path});
}

QTEST_GUILESS_MAIN(TestNumberEntry)
#include "tst_numberentry.moc"
