// The guest lock's PIN rules on a clock of the test's own.

#include "jukebox/GuestLock.h"

#include <QTest>

class TestGuestLock : public QObject {
    Q_OBJECT
private slots:
    void validPins_data();
    void validPins();
    void lockAndUnlock();
    void fiveWrongTriesWaitAMinute();
};

void TestGuestLock::validPins_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("valid");
    QTest::newRow("four digits") << "0000" << true;
    QTest::newRow("eight digits") << "12345678" << true;
    QTest::newRow("three digits") << "123" << false;
    QTest::newRow("nine digits") << "123456789" << false;
    QTest::newRow("a letter") << "12a4" << false;
    QTest::newRow("a blank") << "12 34" << false;
    QTest::newRow("other digits") << QString::fromUtf8("١٢٣٤") << false;
    QTest::newRow("empty") << "" << false;
}

void TestGuestLock::validPins()
{
    QFETCH(QString, pin);
    QFETCH(bool, valid);
    QCOMPARE(GuestLock::validPin(pin), valid);
    GuestLock lock;
    QCOMPARE(lock.lock(pin), valid);
    QCOMPARE(lock.locked(), valid);
}

void TestGuestLock::lockAndUnlock()
{
    GuestLock lock;
    QCOMPARE(lock.unlock("1234"), GuestLock::Unlock::Unlocked); // nothing to unlock
    QVERIFY(lock.lock("1234"));
    QVERIFY(!lock.lock("5678")); // locked already: the PIN stays
    QCOMPARE(lock.unlock("5678"), GuestLock::Unlock::WrongPin);
    QCOMPARE(lock.unlock("12340"), GuestLock::Unlock::WrongPin);
    QCOMPARE(lock.check("1234"), GuestLock::Unlock::Unlocked);
    QVERIFY(lock.locked()); // a check is not an unlock
    QCOMPARE(lock.unlock("1234"), GuestLock::Unlock::Unlocked);
    QVERIFY(!lock.locked());
    QVERIFY(lock.lock("5678"));
    QCOMPARE(lock.unlock("1234"), GuestLock::Unlock::WrongPin);
}

void TestGuestLock::fiveWrongTriesWaitAMinute()
{
    GuestLock lock;
    qint64 now = 1000;
    lock.setClock([&now] { return now; });
    QVERIFY(lock.lock("2468"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(lock.unlock("0000"), GuestLock::Unlock::WrongPin);
    // A right PIN in between starts the count again.
    QCOMPARE(lock.check("2468"), GuestLock::Unlock::Unlocked);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(lock.unlock("0000"), GuestLock::Unlock::WrongPin);
    // Now even the right PIN waits.
    QCOMPARE(lock.unlock("2468"), GuestLock::Unlock::Waiting);
    QCOMPARE(lock.waitLeftMs(), qint64(60000));
    now += 59999;
    QCOMPARE(lock.unlock("2468"), GuestLock::Unlock::Waiting);
    now += 1;
    QCOMPARE(lock.waitLeftMs(), qint64(0));
    QCOMPARE(lock.unlock("2468"), GuestLock::Unlock::Unlocked);
}

QTEST_GUILESS_MAIN(TestGuestLock)
#include "tst_guestlock.moc"
