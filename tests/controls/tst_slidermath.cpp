// The slider's arithmetic: rounding, value mapping, steps, ruler composition
// and the tick search, without a widget.
#include <QTest>

#include "controls/slider.h"

using namespace SliderMath;

class TestSliderMath : public QObject {
    Q_OBJECT
private slots:
    void roundHalfEven_data();
    void roundHalfEven();
    void valueToPos_data();
    void valueToPos();
    void posToValue_data();
    void posToValue();
    void steps_data();
    void steps();
    void rulerColumns_data();
    void rulerColumns();
    void rulerMainWindow();
    void ticks_data();
    void ticks();
};

void TestSliderMath::roundHalfEven_data()
{
    QTest::addColumn<qint64>("num");
    QTest::addColumn<qint64>("den");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("exact") << qint64(10) << qint64(5) << qint64(2);
    QTest::newRow("below half") << qint64(1) << qint64(3) << qint64(0);
    QTest::newRow("above half") << qint64(2) << qint64(3) << qint64(1);
    QTest::newRow("half to even down") << qint64(5) << qint64(2) << qint64(2);
    QTest::newRow("half to even up") << qint64(7) << qint64(2) << qint64(4);
    QTest::newRow("negative half") << qint64(-5) << qint64(2) << qint64(-2);
    QTest::newRow("negative above half") << qint64(-7) << qint64(4) << qint64(-2);
    QTest::newRow("negative divisor") << qint64(7) << qint64(-2) << qint64(-4);
    QTest::newRow("drag 190") << qint64(184 * 100) << qint64(389) << qint64(47);
    QTest::newRow("value 40") << qint64(389 * 40) << qint64(100) << qint64(156);
}

void TestSliderMath::roundHalfEven()
{
    QFETCH(qint64, num);
    QFETCH(qint64, den);
    QFETCH(qint64, expected);
    QCOMPARE(SliderMath::roundHalfEven(num, den), expected);
}

void TestSliderMath::valueToPos_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("travel");
    QTest::addColumn<int>("expected");
    QTest::newRow("min at margin") << qint64(0) << 0 << 100 << 389 << 6;
    QTest::newRow("max at end") << qint64(100) << 0 << 100 << 389 << 395;
    QTest::newRow("40") << qint64(40) << 0 << 100 << 389 << 162;
    QTest::newRow("half rounds to even") << qint64(50) << 0 << 100 << 389 << 200; // 194.5
    QTest::newRow("offset range") << qint64(-50) << -100 << 100 << 200 << 56;
    // 389 * 5,999,990 does not fit in 32 bits.
    QTest::newRow("100-minute track, end") << qint64(6000000) << 0 << 6000000 << 389 << 395;
    QTest::newRow("100-minute track, 99 min") << qint64(5940000) << 0 << 6000000 << 389 << 391; // 385.11
    QTest::newRow("full int range") << qint64(0) << std::numeric_limits<int>::min()
                                    << std::numeric_limits<int>::max() << 400 << 206; // 200.00000005
    QTest::newRow("no travel") << qint64(70) << 0 << 100 << 0 << 6;
}

void TestSliderMath::valueToPos()
{
    QFETCH(qint64, value);
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(int, travel);
    QFETCH(int, expected);
    QCOMPARE(SliderMath::valueToPos(value, minValue, maxValue, travel), expected);
}

void TestSliderMath::posToValue_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("increment");
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<int>("expected");
    QTest::newRow("190 smooth") << 190 << 0 << 100 << 10 << true << 47;
    QTest::newRow("190 snapped") << 190 << 0 << 100 << 10 << false << 40;
    QTest::newRow("snap counts from the minimum") << 190 << 5 << 105 << 10 << false << 45;
    QTest::newRow("end") << 395 << 0 << 100 << 10 << false << 100;
    QTest::newRow("margin") << 6 << 0 << 100 << 10 << false << 0;
    QTest::newRow("100-minute track, end") << 395 << 0 << 6000000 << 10 << false << 6000000;
    QTest::newRow("100-minute track, middle") << 200 << 0 << 6000000 << 10 << false << 2992280; // 2992287.9
}

void TestSliderMath::posToValue()
{
    QFETCH(int, pos);
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(int, increment);
    QFETCH(bool, smooth);
    QFETCH(int, expected);
    QCOMPARE(SliderMath::posToValue(pos, minValue, maxValue, 389, increment, smooth), expected);
}

void TestSliderMath::steps_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("increment");
    QTest::addColumn<qint64>("up");
    QTest::addColumn<qint64>("down");
    // Truncation, then one grid line: down from 47 skips 40.
    QTest::newRow("between grid lines") << 47 << 10 << qint64(50) << qint64(30);
    QTest::newRow("on a grid line") << 40 << 10 << qint64(50) << qint64(30);
    // Division toward zero: -7 div 10 is 0, so up from -7 lands on 10.
    QTest::newRow("negative") << -7 << 10 << qint64(10) << qint64(-10);
    QTest::newRow("top of int") << std::numeric_limits<int>::max() << 10
                                << qint64(2147483650) << qint64(2147483630);
}

void TestSliderMath::steps()
{
    QFETCH(int, value);
    QFETCH(int, increment);
    QFETCH(qint64, up);
    QFETCH(qint64, down);
    QCOMPARE(SliderMath::stepUp(value, increment), up);
    QCOMPARE(SliderMath::stepDown(value, increment), down);
}

// Which image column each ruler column comes from, as digits ('.' for none).
static QString columnsOf(int imageLen, int edge, int rulerLen)
{
    QString s(rulerLen, QLatin1Char('.'));
    for (const RulerPiece &p : rulerPieces(imageLen, edge, rulerLen)) {
        if (p.dst < 0 || p.len <= 0 || p.dst + p.len > rulerLen || p.src < 0 || p.src + p.len > imageLen)
            return QStringLiteral("piece out of bounds");
        for (int i = 0; i < p.len; ++i)
            s[p.dst + i] = QLatin1Char(char('0' + p.src + i));
    }
    return s;
}

void TestSliderMath::rulerColumns_data()
{
    QTest::addColumn<int>("imageLen");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("rulerLen");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tiles and remainder") << 10 << 2 << 20 << "01234567234567456789";
    QTest::newRow("exact tiles") << 10 << 2 << 16 << "0123456723456789";
    QTest::newRow("one tile") << 10 << 2 << 10 << "0123456789";
    QTest::newRow("shorter than the image") << 10 << 2 << 6 << "012345";
    QTest::newRow("edge 1") << 10 << 1 << 13 << "0123456786789";
    QTest::newRow("negative edge counts as 0") << 4 << -3 << 10 << "0123012323";
    QTest::newRow("middle of no width") << 10 << 5 << 14 << "01234....56789";
    QTest::newRow("middle of negative width") << 10 << 7 << 16 << "0123456..3456789";
    QTest::newRow("edges wider than the ruler") << 10 << 5 << 7 << "0156789";
    QTest::newRow("edge beyond the image") << 4 << 9 << 6 << "010123";
    QTest::newRow("empty ruler") << 10 << 1 << 0 << "";
}

void TestSliderMath::rulerColumns()
{
    QFETCH(int, imageLen);
    QFETCH(int, edge);
    QFETCH(int, rulerLen);
    QFETCH(QString, expected);
    QCOMPARE(columnsOf(imageLen, edge, rulerLen), expected);
}

void TestSliderMath::rulerMainWindow()
{
    // The main window's ruler: 398 pixels from a 10-pixel image, edge 1.
    const auto pieces = rulerPieces(10, 1, 398);
    QCOMPARE(pieces.size(), size_t(50)); // piece 0, 48 tiles, the end piece
    QCOMPARE(pieces.front(), (RulerPiece{0, 9, 0}));
    QCOMPARE(pieces.back(), (RulerPiece{5, 5, 393}));
    int next = 0;
    for (const RulerPiece &p : pieces) {
        QCOMPARE(p.dst, next);
        next += p.len;
    }
    QCOMPARE(next, 398);
}

void TestSliderMath::ticks_data()
{
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("travel");
    QTest::addColumn<qint64>("multiplier");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("travel 20 settles on 3") << 0 << 100 << 10 << 20 << qint64(3) << QList<int>{0, 30, 60, 90};
    QTest::newRow("wide travel") << 0 << 100 << 10 << 389 << qint64(1)
                                 << QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    QTest::newRow("offset range") << 5 << 45 << 10 << 100 << qint64(1) << QList<int>{5, 15, 25, 35, 45};
    QTest::newRow("no travel: one tick") << 0 << 100 << 10 << 0 << qint64(11) << QList<int>{0};
    // A huge range on a short travel: the search must still end at once.
    QTest::newRow("long track, no travel") << 0 << 2000000000 << 1 << 0 << qint64(2000000001) << QList<int>{0};
    QTest::newRow("long track") << 0 << 6000000 << 10 << 389 << qint64(6123) << QList<int>{};
}

void TestSliderMath::ticks()
{
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(int, step);
    QFETCH(int, travel);
    QFETCH(qint64, multiplier);
    QFETCH(QList<int>, values);
    const TickPlan plan = tickPlan(minValue, maxValue, step, travel);
    QCOMPARE(plan.multiplier, multiplier);
    if (!values.isEmpty())
        QCOMPARE(QList<int>(plan.values.begin(), plan.values.end()), values);
    // The chosen multiplier gives gaps of at least 3 pixels (or one tick),
    // and the one below it does not.
    auto gap = [&](qint64 m) {
        const qint64 k = (qint64(maxValue) - minValue) / (m * step) + 1;
        return k == 1 ? qint64(travel) : (travel - k) / (k - 1);
    };
    QVERIFY(gap(plan.multiplier) >= 3 || gap(plan.multiplier) == travel);
    if (plan.multiplier > 1)
        QVERIFY(gap(plan.multiplier - 1) < 3 && gap(plan.multiplier - 1) != travel);
}

QTEST_APPLESS_MAIN(TestSliderMath)
#include "tst_slidermath.moc"
