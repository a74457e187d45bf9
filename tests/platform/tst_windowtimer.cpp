// The window timer floor: no window timer fires more often than every 10 ms.
#include <QtTest>

#include "platform/WindowTimer.h"

class TestWindowTimer : public QObject {
    Q_OBJECT

private slots:
    void intervals_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("runs");
        QTest::newRow("0 ms") << 0 << 10;
        QTest::newRow("1 ms") << 1 << 10;
        QTest::newRow("9 ms") << 9 << 10;
        QTest::newRow("10 ms") << 10 << 10;
        QTest::newRow("100 ms") << 100 << 100;
        QTest::newRow("2500 ms") << 2500 << 2500;
    }
    void intervals()
    {
        QFETCH(int, asked);
        QFETCH(int, runs);
        QCOMPARE(platform::windowTimerInterval(asked), runs);
        QTimer timer;
        platform::setWindowTimerInterval(&timer, asked);
        QCOMPARE(timer.interval(), runs);
        QVERIFY(!timer.isActive());
        platform::startWindowTimer(&timer, asked);
        QVERIFY(timer.isActive());
        QCOMPARE(timer.interval(), runs);
    }

    // A 1 ms window timer over half a second ticks about 50 times, never
    // the 500 a 1 ms QTimer would.
    void oneMillisecondTicksAtTheFloor()
    {
        QTimer timer;
        int ticks = 0;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        QElapsedTimer window;
        window.start();
        platform::startWindowTimer(&timer, 1);
        QTest::qWait(500);
        timer.stop();
        const qint64 elapsed = window.elapsed();
        QVERIFY(ticks > 0);
        // one tick per 10 ms at most, and a little slack for the first one
        QVERIFY2(ticks <= elapsed / 10 + 2, qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestWindowTimer)
#include "tst_windowtimer.moc"
