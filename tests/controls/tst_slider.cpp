// TSlider as a widget: defaults, setters, layout, dragging, paging with the
// repeat timer, keys, and what it paints.
#include <QApplication>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "controls/slider.h"

namespace {

const QColor kBack(10, 200, 30);   // the host's background, unlike any picture colour
const QRgb kKey = qRgb(128, 128, 0);

// A shown top-level surface with the slider on it, as the main window has it.
// Paging repeats faster here than the 400 ms a user gets, to keep the suite quick.
constexpr int kRepeatMs = 20;

struct Host {
    QWidget surface;
    TSlider *slider;

    explicit Host(bool mainSlider = false)
    {
        surface.resize(460, 200);
        surface.setAutoFillBackground(true);
        QPalette pal = surface.palette();
        pal.setColor(QPalette::Window, kBack);
        surface.setPalette(pal);
        slider = new TSlider(&surface);
        slider->move(9, 55);
        if (mainSlider)
            setupMainSlider(slider);
        surface.show();
    }
    bool ready()
    {
        if (!QTest::qWaitForWindowExposed(&surface))
            return false;
        surface.activateWindow();
        return QTest::qWaitForWindowActive(&surface);
    }
    QWindow *window() { return surface.windowHandle(); }
    QPoint toWindow(QPoint inSlider) const { return slider->mapTo(&surface, inSlider); }
    QPoint thumbToWindow(QPoint inThumb) const { return slider->Thumb()->mapTo(&surface, inThumb); }
    QImage grab() { return surface.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRgb at(const QImage &img, QPoint inSlider) const { return img.pixel(toWindow(inSlider)) | 0xFF000000; }
};

QImage columns(const QList<QRgb> &colours, int height)
{
    QImage img(int(colours.size()), height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, colours[x]);
    return img;
}

// The regions each watched widget was asked to paint.
class PaintLog : public QObject {
public:
    explicit PaintLog(std::initializer_list<QWidget *> widgets)
    {
        for (QWidget *w : widgets)
            w->installEventFilter(this);
    }
    QHash<QObject *, QRegion> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted[watched] += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

QImage filled(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

} // namespace

class TestSlider : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void defaultPictures_data();
    void defaultPictures();
    void mainSliderSettings();
    void geometry_data();
    void geometry();
    void setters_data();
    void setters();
    void edgeSizeChecksCurrentOrientation();
    void rangeBelowValueLeavesValue();
    void onChange_data();
    void onChange();
    void incrementSnapsThumb_data();
    void incrementSnapsThumb();
    void drag_data();
    void drag();
    void anyButtonOnThumbTakesFocus();
    void paging_data();
    void paging();
    void doubleClickDoesNotPage();
    void otherButtonsDoNotPage();
    void keys_data();
    void keys();
    void userImages_data();
    void userImages();
    void thumbStates();
    void transparentPainting();
    void mainPicturesShowBackground();
    void opaqueThumbShowsTheFaceBeneath_data();
    void opaqueThumbShowsTheFaceBeneath();
    void thumbStepRepaintsWhatChanged_data();
    void thumbStepRepaintsWhatChanged();
    void rulerWithoutMiddleTile();
    void ticks_data();
    void ticks();
    void drawPointsSignalReplacesTicks();
    void focusRectangle();
};

void TestSlider::defaults()
{
    TSlider s;
    QCOMPARE(s.size(), QSize(140, 40));
    QCOMPARE(s.EdgeSize(), 2);
    QCOMPARE(s.NumThumbStates(), 2);
    QCOMPARE(s.Orientation(), soHorizontal);
    QCOMPARE(s.Options(), TSliderOptions(soShowFocus) | soShowPoints | soSmooth);
    QCOMPARE(s.Increment(), 10);
    QCOMPARE(s.MinValue(), 0);
    QCOMPARE(s.MaxValue(), 100);
    QCOMPARE(s.Value(), 0);
    QCOMPARE(s.UserImages(), quint8(0));
    QCOMPARE(s.PagingRepeatInterval(), 400);
    QCOMPARE(s.focusPolicy(), Qt::TabFocus);
    QCOMPARE(s.Thumb()->parentWidget(), &s);
    QCOMPARE(s.Thumb()->size(), QSize(9, 17));
    QCOMPARE(s.Thumb()->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!s.Tracking());
    QVERIFY(!s.Paging());
}

void TestSlider::defaultPictures_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("size");
    QTest::newRow("horizontal thumb") << 0 << QSize(18, 17);
    QTest::newRow("horizontal ruler") << 1 << QSize(10, 10);
    QTest::newRow("vertical thumb") << 2 << QSize(34, 9);
    QTest::newRow("vertical ruler") << 3 << QSize(8, 10);
}

void TestSlider::defaultPictures()
{
    QFETCH(int, index);
    QFETCH(QSize, size);
    TSlider s;
    const QPixmap images[] = {s.ImageHThumb(), s.ImageHRuler(), s.ImageVThumb(), s.ImageVRuler()};
    const QImage img = images[index].toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(img.size(), size);
    // Drawn in the house palette: transparent parts and the frame colour show.
    bool hasKey = false, hasFrame = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            hasKey |= (img.pixel(x, y) | 0xFF000000) == kKey;
            hasFrame |= (img.pixel(x, y) | 0xFF000000) == qRgb(60, 55, 142);
        }
    QVERIFY(hasKey);
    if (index % 2 == 0)
        QVERIFY(hasFrame);
}

void TestSlider::mainSliderSettings()
{
    TSlider s;
    setupMainSlider(&s);
    QCOMPARE(s.size(), QSize(410, 25));
    QCOMPARE(s.EdgeSize(), 1);
    QCOMPARE(s.Options(), TSliderOptions());
    QCOMPARE(s.Increment(), 10);
    QCOMPARE(s.NumThumbStates(), 2);
    QCOMPARE(s.MinValue(), 0);
    QCOMPARE(s.MaxValue(), 100);
    QCOMPARE(s.Value(), 0);
    QCOMPARE(s.UserImages(), quint8(0x0F));
    QCOMPARE(s.toolTip(), QStringLiteral("Track Progress"));
    QCOMPARE(s.ImageHThumb().toImage().convertToFormat(QImage::Format_RGB32),
             QImage(":/controls/mainslider-thumb.png").convertToFormat(QImage::Format_RGB32));
    QCOMPARE(s.ImageHRuler().toImage().convertToFormat(QImage::Format_RGB32),
             QImage(":/controls/mainslider-ruler.png").convertToFormat(QImage::Format_RGB32));
    QCOMPARE(s.ImageVThumb().size(), QSize(34, 9));
    QCOMPARE(s.ImageVRuler().size(), QSize(8, 10));
    QVERIFY(s.ImageHThumb().toImage() != QImage(":/controls/W95_HTB"));
}

void TestSlider::geometry_data()
{
    QTest::addColumn<bool>("mainSlider");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("ruler");
    QTest::addColumn<int>("thumbCross");
    QTest::addColumn<int>("travel");
    QTest::addColumn<int>("minAt");
    QTest::addColumn<int>("maxAt");
    QTest::addColumn<int>("tickStart");
    // thumb 9 x 17 over a ruler 10 high: the ruler is centred on the thumb
    QTest::newRow("main window") << true << false << QSize(410, 25) << QRect(6, 9, 398, 10) << 6 << 389 << 6
                                 << 395 << 24;
    QTest::newRow("default") << false << false << QSize(140, 40) << QRect(6, 9, 128, 10) << 6 << 119 << 6 << 125
                             << 24;
    // thumb 17 x 9 beside a ruler 8 wide; the minimum is at the bottom
    QTest::newRow("vertical") << false << true << QSize(40, 140) << QRect(10, 6, 8, 128) << 6 << 119 << 125 << 6
                              << 24;
    QTest::newRow("too small for the thumb") << false << false << QSize(20, 40) << QRect(6, 9, 8, 10) << 6 << 0
                                             << 6 << 6 << 24;
}

void TestSlider::geometry()
{
    QFETCH(bool, mainSlider);
    QFETCH(bool, vertical);
    QFETCH(QSize, size);
    QFETCH(QRect, ruler);
    QFETCH(int, thumbCross);
    QFETCH(int, travel);
    QFETCH(int, minAt);
    QFETCH(int, maxAt);
    QFETCH(int, tickStart);
    Host host(mainSlider);
    TSlider &s = *host.slider;
    if (vertical)
        s.setOrientation(soVertical);
    s.resize(size);
    QVERIFY(host.ready());
    QCOMPARE(s.RulerRect(), ruler);
    QCOMPARE(s.Travel(), travel);
    QCOMPARE(vertical ? s.Thumb()->x() : s.Thumb()->y(), thumbCross);
    QCOMPARE(vertical ? s.TickArea().left() : s.TickArea().top(), tickStart);
    auto along = [&] { return vertical ? s.Thumb()->y() : s.Thumb()->x(); };
    QCOMPARE(along(), minAt);
    s.setValue(s.MaxValue());
    QCOMPARE(along(), maxAt);
    s.setValue(s.MinValue());
    QCOMPARE(along(), minAt);
}

void TestSlider::setters_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("MaxValue below MinValue + Increment") << "MaxValue" << 9 << 100;
    QTest::newRow("MaxValue at MinValue + Increment") << "MaxValue" << 10 << 10;
    QTest::newRow("MaxValue below MinValue") << "MaxValue" << -40 << 100;
    QTest::newRow("MinValue above MaxValue - Increment") << "MinValue" << 91 << 0;
    QTest::newRow("MinValue at MaxValue - Increment") << "MinValue" << 90 << 90;
    QTest::newRow("MinValue negative") << "MinValue" << -50 << -50;
    QTest::newRow("MinValue at the bottom of int") << "MinValue" << std::numeric_limits<int>::min()
                                                  << std::numeric_limits<int>::min();
    QTest::newRow("Increment 0") << "Increment" << 0 << 10;
    QTest::newRow("Increment negative") << "Increment" << -5 << 10;
    QTest::newRow("Increment 25") << "Increment" << 25 << 25;
    QTest::newRow("EdgeSize half the ruler") << "EdgeSize" << 5 << 2;
    QTest::newRow("EdgeSize huge") << "EdgeSize" << std::numeric_limits<int>::max() << 2;
    QTest::newRow("EdgeSize 4") << "EdgeSize" << 4 << 4;
    QTest::newRow("EdgeSize negative passes") << "EdgeSize" << -3 << -3;
    QTest::newRow("NumThumbStates 3") << "NumThumbStates" << 3 << 2;
    QTest::newRow("NumThumbStates 0") << "NumThumbStates" << 0 << 2;
    QTest::newRow("NumThumbStates 1") << "NumThumbStates" << 1 << 1;
    QTest::newRow("Value above MaxValue") << "Value" << 150 << 100;
    QTest::newRow("Value below MinValue") << "Value" << -1 << 0;
    QTest::newRow("Value inside") << "Value" << 33 << 33;
}

void TestSlider::setters()
{
    QFETCH(QString, property);
    QFETCH(int, value);
    QFETCH(int, expected);
    TSlider s;
    QSignalSpy changes(&s, &TSlider::OnChange);
    int got = 0;
    if (property == "MaxValue") {
        s.setMaxValue(value);
        got = s.MaxValue();
    } else if (property == "MinValue") {
        s.setMinValue(value);
        got = s.MinValue();
    } else if (property == "Increment") {
        s.setIncrement(value);
        got = s.Increment();
    } else if (property == "EdgeSize") {
        s.setEdgeSize(value);
        got = s.EdgeSize();
        // whatever passes, the ruler is still composed to its full length
        QCOMPARE(s.RulerRect().width(), 128);
    } else if (property == "NumThumbStates") {
        s.setNumThumbStates(value);
        got = s.NumThumbStates();
        QCOMPARE(s.Thumb()->width(), 18 / expected);
        QCOMPARE(s.Travel(), 128 - 18 / expected);
    } else if (property == "Value") {
        s.setValue(value);
        got = s.Value();
        QCOMPARE(changes.size(), expected != 0 ? 1 : 0);
    } else {
        QFAIL("unknown property");
    }
    QCOMPARE(got, expected);
    if (property != "Value")
        QCOMPARE(s.Value(), 0);
}

void TestSlider::edgeSizeChecksCurrentOrientation()
{
    TSlider s;
    s.setImageVRuler(QPixmap::fromImage(filled(8, 6, qRgb(1, 2, 3))));
    s.setOrientation(soVertical);
    s.setEdgeSize(3); // 6 is not less than the vertical ruler's height 6
    QCOMPARE(s.EdgeSize(), 2);
    s.setEdgeSize(1);
    QCOMPARE(s.EdgeSize(), 1);
    s.setOrientation(soHorizontal);
    s.setEdgeSize(4); // horizontal ruler 10 wide
    QCOMPARE(s.EdgeSize(), 4);
    // Back to vertical: 2 * 4 >= 6 leaves no middle tile; the ruler still
    // composes (edges only) to its full length.
    s.setOrientation(soVertical);
    QCOMPARE(s.RulerRect().height(), s.height() - 12);
}

void TestSlider::rangeBelowValueLeavesValue()
{
    Host host(true);
    TSlider &s = *host.slider;
    s.setValue(80);
    const int thumbAt = s.Thumb()->x();
    QSignalSpy changes(&s, &TSlider::OnChange);
    s.setMaxValue(50);
    QCOMPARE(s.MaxValue(), 50);
    QCOMPARE(s.Value(), 80);
    QCOMPARE(s.Thumb()->x(), thumbAt);
    QCOMPARE(changes.size(), 0);
    s.setValue(s.Value());
    QCOMPARE(s.Value(), 50);
    QCOMPARE(s.Thumb()->x(), 395);
    QCOMPARE(changes.size(), 1);
}

void TestSlider::onChange_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("changeCount");
    QTest::newRow("same value") << 50 << 50 << 50 << 0;
    QTest::newRow("new value") << 0 << 50 << 50 << 1;
    QTest::newRow("above the range") << 0 << 150 << 100 << 1;
    QTest::newRow("above the range, already at max") << 100 << 1000 << 100 << 0;
    QTest::newRow("below the range, already at min") << 0 << -20 << 0 << 0;
}

void TestSlider::onChange()
{
    QFETCH(int, start);
    QFETCH(int, set);
    QFETCH(int, stored);
    QFETCH(int, changeCount);
    TSlider s;
    s.setValue(start);
    QList<int> seen; // the value as the handler sees it
    connect(&s, &TSlider::OnChange, &s, [&](TSlider *sender) {
        QCOMPARE(sender, &s);
        seen << sender->Value();
    });
    s.setValue(set);
    QCOMPARE(s.Value(), stored);
    QCOMPARE(seen.size(), changeCount);
    if (changeCount)
        QCOMPARE(seen.first(), stored);
}

void TestSlider::incrementSnapsThumb_data()
{
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<int>("at10");
    QTest::addColumn<int>("at5");
    QTest::newRow("snapped") << false << 162 << 181; // positions of 40 and 45
    QTest::newRow("smooth") << true << 189 << 189;   // the position of 47 itself
}

void TestSlider::incrementSnapsThumb()
{
    QFETCH(bool, smooth);
    QFETCH(int, at10);
    QFETCH(int, at5);
    TSlider s;
    setupMainSlider(&s);
    if (smooth)
        s.setOptions(soSmooth);
    s.setValue(47);
    QCOMPARE(s.Value(), 47);
    QCOMPARE(s.Thumb()->x(), at10);
    s.setIncrement(5);
    QCOMPARE(s.Value(), 47);
    QCOMPARE(s.Thumb()->x(), at5);
}

void TestSlider::drag_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("target");   // where the pointer puts the thumb's left (or top)
    QTest::addColumn<int>("expectedAt");
    QTest::addColumn<int>("expectedValue");
    QTest::newRow("snapped to the grid") << false << false << 100 << 190 << 162 << 40;
    QTest::newRow("smooth") << false << true << 100 << 190 << 190 << 47;
    QTest::newRow("past the end") << false << false << 100 << 430 << 395 << 100;
    QTest::newRow("before the start") << false << false << 100 << -50 << 6 << 0;
    QTest::newRow("100-minute track") << false << false << 6000000 << 190 << 190 << 2838040;
    QTest::newRow("vertical") << true << false << 100 << 60 << 65 << 50;
}

void TestSlider::drag()
{
    QFETCH(bool, vertical);
    QFETCH(bool, smooth);
    QFETCH(int, maxValue);
    QFETCH(int, target);
    QFETCH(int, expectedAt);
    QFETCH(int, expectedValue);
    Host host(!vertical);
    TSlider &s = *host.slider;
    if (vertical) {
        s.setOptions({});
        s.setOrientation(soVertical);
        s.resize(40, 140);
    }
    if (smooth)
        s.setOptions(soSmooth);
    s.setMaxValue(maxValue);
    QVERIFY(host.ready());
    QSignalSpy downs(&s, &TSlider::OnMouseDown);
    QSignalSpy ups(&s, &TSlider::OnMouseUp);
    QSignalSpy changes(&s, &TSlider::OnChange);
    QSignalSpy stops(&s, &TSlider::OnStopTracking);

    // Through the window, so Qt picks the widget under the pointer.
    const QPoint grip(4, 4);
    QTest::mousePress(host.window(), Qt::LeftButton, {}, host.thumbToWindow(grip));
    QVERIFY(s.Tracking());
    QVERIFY(s.Thumb()->pressed());
    QVERIFY(s.hasFocus());
    QPoint pointer = vertical ? QPoint(s.Thumb()->x() + grip.x(), target + grip.y())
                              : QPoint(target + grip.x(), s.Thumb()->y() + grip.y());
    QTest::mouseMove(host.window(), host.toWindow(pointer));
    QCOMPARE(vertical ? s.Thumb()->y() : s.Thumb()->x(), expectedAt);
    QCOMPARE(s.Value(), expectedValue);
    QCOMPARE(changes.size(), expectedValue != 0 ? 1 : 0);
    QCOMPARE(stops.size(), 0);
    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, host.toWindow(pointer));
    QVERIFY(!s.Tracking());
    QVERIFY(!s.Thumb()->pressed());
    QCOMPARE(stops.size(), 1);
    // The thumb is a control of its own: the slider saw no press or release.
    QCOMPARE(downs.size(), 0);
    QCOMPARE(ups.size(), 0);
    QCOMPARE(s.Value(), expectedValue);
}

void TestSlider::anyButtonOnThumbTakesFocus()
{
    Host host(true);
    TSlider &s = *host.slider;
    QVERIFY(host.ready());
    QSignalSpy downs(&s, &TSlider::OnMouseDown);
    QTest::mousePress(host.window(), Qt::RightButton, {}, host.thumbToWindow(QPoint(4, 4)));
    QTRY_VERIFY(s.hasFocus());
    QVERIFY(!s.Tracking());
    QVERIFY(!s.Thumb()->pressed());
    QTest::mouseRelease(host.window(), Qt::RightButton, {}, host.thumbToWindow(QPoint(4, 4)));
    QCOMPARE(downs.size(), 0);
}

void TestSlider::paging_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<int>("start");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("moveTo"); // null: the pointer stays
    QTest::addColumn<int>("first");     // right after the press
    QTest::addColumn<int>("last");      // where the repeat settles
    // Default slider 140 x 40 (travel 119, thumb 9 wide), smooth.
    QTest::newRow("right of the thumb") << false << 0 << QPoint(60, 14) << QPoint() << 10 << 40;
    QTest::newRow("left of the thumb") << false << 100 << QPoint(20, 14) << QPoint() << 90 << 10;
    QTest::newRow("pointer moves on") << false << 0 << QPoint(60, 14) << QPoint(100, 14) << 10 << 80;
    // After one step the thumb covers 18 to 26: the pointer is on it, not beside.
    QTest::newRow("thumb reaches the pointer") << false << 0 << QPoint(26, 14) << QPoint() << 10 << 10;
    QTest::newRow("up to the maximum") << false << 0 << QPoint(135, 14) << QPoint() << 10 << 100;
    QTest::newRow("under the thumb: no side") << false << 0 << QPoint(10, 30) << QPoint() << 0 << 0;
    // Vertical 40 x 140: the minimum at the bottom, above the thumb is up.
    QTest::newRow("vertical, above the thumb") << true << 0 << QPoint(14, 60) << QPoint() << 10 << 60;
    QTest::newRow("vertical, below the thumb") << true << 100 << QPoint(14, 100) << QPoint() << 90 << 20;
}

void TestSlider::paging()
{
    QFETCH(bool, vertical);
    QFETCH(int, start);
    QFETCH(QPoint, press);
    QFETCH(QPoint, moveTo);
    QFETCH(int, first);
    QFETCH(int, last);
    Host host;
    TSlider &s = *host.slider;
    s.setPagingRepeatInterval(kRepeatMs);
    if (vertical) {
        s.setOrientation(soVertical);
        s.resize(40, 140);
    }
    s.setValue(start);
    QVERIFY(host.ready());

    int valueAtDown = -1;
    bool pagingAtUp = true;
    connect(&s, &TSlider::OnMouseDown, &s, [&](TSlider *, Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
        QCOMPARE(b, Qt::LeftButton);
        QCOMPARE(QPoint(x, y), press);
        valueAtDown = s.Value(); // raised before the press is handled
    });
    connect(&s, &TSlider::OnMouseUp, &s, [&](TSlider *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        pagingAtUp = s.Paging(); // raised after the release is handled
    });
    QSignalSpy changes(&s, &TSlider::OnChange);

    QTest::mousePress(host.window(), Qt::LeftButton, {}, host.toWindow(press));
    QCOMPARE(valueAtDown, start);
    QCOMPARE(s.Value(), first);
    QVERIFY(s.Paging());
    if (!moveTo.isNull())
        QTest::mouseMove(host.window(), host.toWindow(moveTo));
    QTRY_COMPARE_WITH_TIMEOUT(s.Value(), last, 10000);
    // Settled: further repeats change nothing.
    const qsizetype settled = changes.size();
    QTest::qWait(5 * kRepeatMs);
    QCOMPARE(s.Value(), last);
    QCOMPARE(changes.size(), settled);
    QCOMPARE(settled, qsizetype(qAbs(last - start) / 10));

    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, host.toWindow(moveTo.isNull() ? press : moveTo));
    QVERIFY(!pagingAtUp);
    QVERIFY(!s.Paging());
    // The repeat is gone: nothing moves the value back once it is reset.
    s.setValue(start);
    QTest::qWait(5 * kRepeatMs);
    QCOMPARE(s.Value(), start);
}

void TestSlider::doubleClickDoesNotPage()
{
    Host host;
    TSlider &s = *host.slider;
    QVERIFY(host.ready());
    QSignalSpy downs(&s, &TSlider::OnMouseDown);
    QSignalSpy ups(&s, &TSlider::OnMouseUp);
    QSignalSpy dbl(&s, &TSlider::OnDblClick);
    // press, release, press (the double click), release
    QTest::mouseDClick(host.window(), Qt::LeftButton, {}, host.toWindow(QPoint(60, 14)));
    QCOMPARE(dbl.size(), 1);
    QCOMPARE(downs.size(), 2);
    QCOMPARE(ups.size(), 2);
    QCOMPARE(s.Value(), 10); // the first press paged once, the second did not
    QVERIFY(!s.Paging());
}

void TestSlider::otherButtonsDoNotPage()
{
    Host host;
    TSlider &s = *host.slider;
    QVERIFY(host.ready());
    QSignalSpy downs(&s, &TSlider::OnMouseDown);
    QSignalSpy ups(&s, &TSlider::OnMouseUp);
    QTest::mousePress(host.window(), Qt::RightButton, Qt::ShiftModifier, host.toWindow(QPoint(60, 14)));
    QCOMPARE(s.Value(), 0);
    QVERIFY(!s.Paging());
    QTest::mouseRelease(host.window(), Qt::RightButton, Qt::ShiftModifier, host.toWindow(QPoint(60, 14)));
    QCOMPARE(downs.size(), 1);
    QCOMPARE(downs.first().at(1).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(downs.first().at(2).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ShiftModifier));
    QCOMPARE(ups.size(), 1);
    QCOMPARE(ups.first().at(1).value<Qt::MouseButton>(), Qt::RightButton);
}

void TestSlider::keys_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("used");
    const Qt::KeyboardModifiers none;
    QTest::newRow("Home") << false << int(Qt::Key_Home) << none << 47 << 0 << true;
    QTest::newRow("End") << false << int(Qt::Key_End) << none << 47 << 100 << true;
    QTest::newRow("Right steps up") << false << int(Qt::Key_Right) << none << 47 << 50 << true;
    QTest::newRow("Left steps down") << false << int(Qt::Key_Left) << none << 47 << 30 << true;
    QTest::newRow("Left from a grid line") << false << int(Qt::Key_Left) << none << 40 << 30 << true;
    QTest::newRow("Left at the minimum") << false << int(Qt::Key_Left) << none << 0 << 0 << true;
    QTest::newRow("Right at the maximum") << false << int(Qt::Key_Right) << none << 100 << 100 << true;
    QTest::newRow("keypad Right") << false << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << 47 << 50 << true;
    QTest::newRow("Up, horizontal") << false << int(Qt::Key_Up) << none << 47 << 47 << false;
    QTest::newRow("Down, horizontal") << false << int(Qt::Key_Down) << none << 47 << 47 << false;
    QTest::newRow("Shift+Right") << false << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 47
                                 << 47 << false;
    QTest::newRow("Ctrl+Home") << false << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ControlModifier) << 47
                               << 47 << false;
    QTest::newRow("other key") << false << int(Qt::Key_A) << none << 47 << 47 << false;
    QTest::newRow("Up, vertical") << true << int(Qt::Key_Up) << none << 47 << 50 << true;
    QTest::newRow("Down, vertical") << true << int(Qt::Key_Down) << none << 47 << 30 << true;
    QTest::newRow("Left, vertical") << true << int(Qt::Key_Left) << none << 47 << 47 << false;
    QTest::newRow("Right, vertical") << true << int(Qt::Key_Right) << none << 47 << 47 << false;
    QTest::newRow("End, vertical") << true << int(Qt::Key_End) << none << 47 << 100 << true;
}

void TestSlider::keys()
{
    QFETCH(bool, vertical);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(int, start);
    QFETCH(int, expected);
    QFETCH(bool, used);
    TSlider s;
    if (vertical)
        s.setOrientation(soVertical);
    s.setValue(start);
    QList<int> keysSeen;
    int valueSeen = -1;
    connect(&s, &TSlider::OnKeyDown, &s, [&](TSlider *, int k, Qt::KeyboardModifiers) {
        keysSeen << k;
        valueSeen = s.Value(); // raised after the key is handled
    });
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&s, &press);
    QCOMPARE(s.Value(), expected);
    QCOMPARE(press.isAccepted(), used);
    QCOMPARE(keysSeen, QList<int>{used ? 0 : key});
    QCOMPARE(valueSeen, expected);
}

void TestSlider::userImages_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < 4; ++i)
        QTest::newRow(qPrintable(QStringLiteral("image %1").arg(i))) << i;
}

void TestSlider::userImages()
{
    QFETCH(int, index);
    TSlider s;
    auto get = [&](int i) {
        const QPixmap p[] = {s.ImageHThumb(), s.ImageHRuler(), s.ImageVThumb(), s.ImageVRuler()};
        return p[i].toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto set = [&](int i, const QPixmap &p) {
        switch (i) {
        case 0: s.setImageHThumb(p); break;
        case 1: s.setImageHRuler(p); break;
        case 2: s.setImageVThumb(p); break;
        default: s.setImageVRuler(p); break;
        }
    };
    const QImage original = get(index);
    const QImage mine = filled(12, 12, qRgb(200, 10, 10));
    set(index, QPixmap::fromImage(mine));
    QCOMPARE(s.UserImages(), quint8(1u << index));
    QCOMPARE(get(index), mine);
    set(index, QPixmap());
    QCOMPARE(s.UserImages(), quint8(0));
    QCOMPARE(get(index), original);

    // Clearing bits through the mask reloads those defaults.
    set(index, QPixmap::fromImage(mine));
    set((index + 1) % 4, QPixmap::fromImage(mine));
    s.setUserImages(quint8(1u << ((index + 1) % 4)));
    QCOMPARE(s.UserImages(), quint8(1u << ((index + 1) % 4)));
    QCOMPARE(get(index), original);
    QCOMPARE(get((index + 1) % 4), mine);
}

void TestSlider::thumbStates()
{
    TSlider s;
    s.setImageVThumb(QPixmap::fromImage(filled(30, 7, qRgb(1, 2, 3))));
    QCOMPARE(s.Thumb()->size(), QSize(9, 17));
    s.setOrientation(soVertical);
    QCOMPARE(s.Thumb()->size(), QSize(15, 7));
    s.setNumThumbStates(1);
    QCOMPARE(s.Thumb()->size(), QSize(30, 7));
    QCOMPARE(s.Travel(), s.height() - 12 - 7);
    s.setOrientation(soHorizontal);
    QCOMPARE(s.Thumb()->size(), QSize(18, 17));
}

void TestSlider::transparentPainting()
{
    Host host;
    TSlider &s = *host.slider;
    s.setOptions({});
    // Thumb 2 states of 6 x 6: key colour but for a 2 x 2 square, blue when
    // normal, green when pressed.
    QImage thumb(12, 6, QImage::Format_RGB32);
    thumb.fill(kKey);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x) {
            thumb.setPixel(x, y, qRgb(0, 0, 255));
            thumb.setPixel(6 + x, y, qRgb(0, 255, 0));
        }
    // Ruler 10 x 4: key rows above and below, red, yellow and magenta columns.
    QImage ruler = columns({qRgb(255, 0, 0), qRgb(255, 255, 0), qRgb(255, 255, 0), qRgb(255, 255, 0),
                            qRgb(255, 255, 0), qRgb(255, 255, 0), qRgb(255, 255, 0), qRgb(255, 255, 0),
                            qRgb(255, 255, 0), qRgb(255, 0, 255)},
                           4);
    for (int x = 0; x < 10; ++x) {
        ruler.setPixel(x, 0, kKey);
        ruler.setPixel(x, 3, kKey);
    }
    s.setImageHThumb(QPixmap::fromImage(thumb));
    s.setImageHRuler(QPixmap::fromImage(ruler));
    s.setEdgeSize(1);
    QVERIFY(host.ready());
    QCOMPARE(s.Thumb()->geometry(), QRect(6, 6, 6, 6));
    QCOMPARE(s.RulerRect(), QRect(6, 7, 128, 4));

    QImage img = host.grab();
    const QRgb back = kBack.rgb();
    QCOMPARE(host.at(img, {6, 7}), back);                 // ruler's key row
    QCOMPARE(host.at(img, {50, 10}), back);               // ruler's key row
    QCOMPARE(host.at(img, {6, 8}), qRgb(255, 0, 0));      // left edge, through the thumb
    QCOMPARE(host.at(img, {50, 8}), qRgb(255, 255, 0));   // tiled middle
    QCOMPARE(host.at(img, {133, 9}), qRgb(255, 0, 255));  // right edge, last column
    QCOMPARE(host.at(img, {134, 9}), back);               // past the ruler
    QCOMPARE(host.at(img, {6, 6}), back);                 // thumb's key corner
    QCOMPARE(host.at(img, {8, 8}), qRgb(0, 0, 255));      // thumb's picture
    QCOMPARE(host.at(img, {2, 2}), back);                 // no focus rectangle

    QTest::mousePress(host.window(), Qt::LeftButton, {}, host.thumbToWindow(QPoint(1, 1)));
    img = host.grab();
    QCOMPARE(host.at(img, {8, 8}), qRgb(0, 255, 0));      // the pressed half
    QCOMPARE(host.at(img, {6, 6}), back);
    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, host.thumbToWindow(QPoint(1, 1)));
    img = host.grab();
    QCOMPARE(host.at(img, {8, 8}), qRgb(0, 0, 255));
}

// On a slider that fills its background the thumb paints the face beneath
// it and Qt moves it by shifting its pixels: after every step, what the
// window really shows (its backing store, not a fresh rendering) is what a
// full repaint shows, over a ruler whose lines are all alike (pixels
// shifted) and over one whose lines differ (the thumb painted again).
void TestSlider::opaqueThumbShowsTheFaceBeneath_data()
{
    QTest::addColumn<bool>("striped");
    QTest::newRow("even ruler") << false;
    QTest::newRow("striped ruler") << true;
}

void TestSlider::opaqueThumbShowsTheFaceBeneath()
{
    QFETCH(bool, striped);
    Host host;
    TSlider &s = *host.slider;
    s.setOptions({});
    s.setEdgeSize(1);
    QImage ruler = filled(10, 4, qRgb(200, 200, 0));
    if (striped)
        for (int x = 1; x < 9; ++x)
            for (int y = 0; y < 4; ++y)
                ruler.setPixel(x, y, qRgb(x * 25, 0, 255 - x * 25));
    ruler.setPixel(4, 0, kKey); // a hole the background shows through
    s.setImageHRuler(QPixmap::fromImage(ruler));
    QImage thumb = filled(12, 8, qRgb(0, 0, 255));
    thumb.setPixel(0, 0, kKey);
    thumb.setPixel(3, 3, kKey); // over the ruler
    s.setImageHThumb(QPixmap::fromImage(thumb));
    QPalette pal = s.palette();
    pal.setColor(QPalette::Window, QColor(90, 0, 90));
    s.setPalette(pal);
    s.setAutoFillBackground(true);
    s.setMaxValue(1000);
    QVERIFY(host.ready());
    QVERIFY(s.Thumb()->opaque());
    QScreen *screen = host.surface.screen();
    for (int v = 0; v <= 1000; v += 37) {
        s.setValue(v);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        const QImage shown = screen->grabWindow(host.surface.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage rendered = host.grab();
        const QRect place(s.mapTo(&host.surface, QPoint()), s.size());
        QVERIFY2(shown.copy(place) == rendered.copy(place), qPrintable(QString("value %1").arg(v)));
    }
    // A slider the host shows through keeps a thumb that paints only itself.
    s.setAutoFillBackground(false);
    pal.setColor(QPalette::Window, Qt::transparent);
    s.setPalette(pal);
    QTRY_VERIFY(!s.Thumb()->opaque());
}

// A step of the opaque thumb repaints the strip of the slider it left and
// nothing beneath the slider. Its own pixels are shifted: it is painted
// again, whole, only where the face beneath it differs. A step that leaves
// the thumb on its pixel, as most status updates do, paints nothing.
void TestSlider::thumbStepRepaintsWhatChanged_data()
{
    QTest::addColumn<bool>("striped");
    QTest::addColumn<int>("valuesPerPixel");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("pixels");
    QTest::newRow("one pixel, even ruler") << false << 1 << 1 << 1;
    QTest::newRow("five pixels, even ruler") << false << 1 << 5 << 5;
    QTest::newRow("one pixel, striped ruler") << true << 1 << 1 << 1;
    QTest::newRow("same pixel") << false << 10 << 3 << 0;
}

void TestSlider::thumbStepRepaintsWhatChanged()
{
    QFETCH(bool, striped);
    QFETCH(int, valuesPerPixel);
    QFETCH(int, step);
    QFETCH(int, pixels);
    Host host;
    TSlider &s = *host.slider;
    s.setOptions(soSmooth); // every value its own pixel, no ticks or focus beneath the thumb
    s.setEdgeSize(1);
    QImage ruler = filled(10, 4, qRgb(200, 200, 0));
    if (striped)
        for (int x = 1; x < 9; ++x)
            ruler.setPixel(x, 1, qRgb(x * 25, 0, 255 - x * 25));
    s.setImageHRuler(QPixmap::fromImage(ruler));
    s.setImageHThumb(QPixmap::fromImage(filled(12, 8, qRgb(0, 0, 255))));
    QPalette pal = s.palette();
    pal.setColor(QPalette::Window, QColor(90, 0, 90));
    s.setPalette(pal);
    s.setAutoFillBackground(true);
    s.setMaxValue(s.Travel() * valuesPerPixel);
    s.setValue(40 * valuesPerPixel);
    QVERIFY(host.ready());
    QTRY_VERIFY(s.Thumb()->opaque());
    QApplication::processEvents();

    TSliderThumb *thumb = s.Thumb();
    PaintLog log{&host.surface, &s, thumb};
    const QRect before = thumb->geometry();
    s.setValue(s.Value() + step);
    QCOMPARE(thumb->x(), before.x() + pixels);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    QCOMPARE(log.painted.value(&host.surface), QRegion());
    QCOMPARE(log.painted.value(&s), QRegion(before) - thumb->geometry());
    QCOMPARE(log.painted.value(thumb), striped ? QRegion(thumb->rect()) : QRegion());
    // What the window shows is what a full repaint shows.
    const QImage shown = host.surface.screen()->grabWindow(host.surface.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(s.mapTo(&host.surface, QPoint()), s.size());
    QCOMPARE(shown.copy(place), host.grab().copy(place));
}

void TestSlider::mainPicturesShowBackground()
{
    Host host(true);
    TSlider &s = *host.slider;
    s.setValue(50);
    QVERIFY(host.ready());
    const QImage img = host.grab();
    const QImage thumb = s.ImageHThumb().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage ruler = s.ImageHRuler().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = s.Thumb()->pos();
    int keyPixels = 0;
    // The thumb's normal half, where no ruler lies below.
    for (int y = 0; y < s.Thumb()->height(); ++y)
        for (int x = 0; x < s.Thumb()->width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            if (s.RulerRect().contains(p))
                continue;
            const QRgb want = (thumb.pixel(x, y) | 0xFF000000) == kKey ? kBack.rgb() : thumb.pixel(x, y);
            keyPixels += want == kBack.rgb();
            QCOMPARE(host.at(img, p), want | 0xFF000000);
        }
    // The ruler's middle column where no thumb lies above.
    for (int y = 0; y < ruler.height(); ++y) {
        const QPoint p = s.RulerRect().topLeft() + QPoint(20, y);
        const QRgb want = (ruler.pixel(5, y) | 0xFF000000) == kKey ? kBack.rgb() : ruler.pixel(5, y);
        keyPixels += want == kBack.rgb();
        QCOMPARE(host.at(img, p), want | 0xFF000000);
    }
    QVERIFY(keyPixels > 0);
}

void TestSlider::rulerWithoutMiddleTile()
{
    Host host;
    TSlider &s = *host.slider;
    s.setOptions({});
    s.setImageHThumb(QPixmap::fromImage(filled(2, 2, kKey)));
    s.setNumThumbStates(1);
    s.setEdgeSize(4);
    // An 8-wide ruler with edges of 4 leaves no tile to repeat.
    QList<QRgb> cols;
    for (int i = 0; i < 8; ++i)
        cols << qRgb(30 * i, 100, 250 - 30 * i);
    s.setImageHRuler(QPixmap::fromImage(columns(cols, 3)));
    QCOMPARE(s.EdgeSize(), 4);
    QVERIFY(host.ready());
    const QImage img = host.grab();
    const int left = s.RulerRect().left(), right = s.RulerRect().right(), y = s.RulerRect().top() + 1;
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(host.at(img, {left + i, y}), cols[i]);
        QCOMPARE(host.at(img, {right - 3 + i, y}), cols[4 + i]);
    }
    QCOMPARE(host.at(img, {left + 4, y}), kBack.rgb());
    QCOMPARE(host.at(img, {(left + right) / 2, y}), kBack.rgb());
    QCOMPARE(host.at(img, {right - 4, y}), kBack.rgb());
}

void TestSlider::ticks_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QList<int>>("places"); // ticks for 0, 30, 60, 90 along the axis
    QTest::addColumn<int>("areaStart");     // tick area's top (or left)
    QTest::addColumn<int>("noTickAt");      // where 100 would have had its tick
    // Travel 20 either way: thumb left 6, 12, 18, 24 plus half the thumb (4);
    // vertical: thumb top 41 - p - 9 plus 4.
    QTest::newRow("horizontal") << false << QList<int>{10, 16, 22, 28} << 24 << 30;
    QTest::newRow("vertical") << true << QList<int>{30, 24, 18, 12} << 24 << 10;
}

void TestSlider::ticks()
{
    QFETCH(bool, vertical);
    QFETCH(QList<int>, places);
    QFETCH(int, areaStart);
    QFETCH(int, noTickAt);
    Host host;
    TSlider &s = *host.slider;
    s.setOptions(soShowPoints);
    QPalette pal = s.palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    s.setPalette(pal);
    if (vertical) {
        s.setOrientation(soVertical);
        s.resize(40, 41);
    } else {
        s.resize(41, 40);
    }
    QVERIFY(host.ready());
    QCOMPARE(s.Travel(), 20);
    const QImage img = host.grab();
    const QRgb red = qRgb(255, 0, 0), back = kBack.rgb();
    auto pt = [&](int along, int across) { return vertical ? QPoint(across, along) : QPoint(along, across); };
    for (int i = 0; i < 4; ++i) {
        const int len = i == 0 ? 4 : 3; // the minimum's tick is the longer end tick
        for (int a = areaStart; a < areaStart + len; ++a)
            QCOMPARE(host.at(img, pt(places[i], a)), red);
        QCOMPARE(host.at(img, pt(places[i], areaStart + len)), back);
        QCOMPARE(host.at(img, pt(places[i] + 1, areaStart)), back);
        QCOMPARE(host.at(img, pt(places[i] - 1, areaStart)), back);
    }
    QCOMPARE(host.at(img, pt(noTickAt, areaStart)), back);
    QCOMPARE(host.at(img, pt(places[0], areaStart - 1)), back);
}

void TestSlider::drawPointsSignalReplacesTicks()
{
    Host host;
    TSlider &s = *host.slider;
    s.setOptions(soShowPoints);
    QPalette pal = s.palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    s.setPalette(pal);
    s.resize(41, 40);
    int calls = 0;
    connect(&s, &TSlider::OnDrawPoints, &s, [&](TSlider *sender, QPainter *painter) {
        QCOMPARE(sender, &s);
        QVERIFY(painter && painter->isActive());
        painter->fillRect(QRect(0, 39, 1, 1), QColor(0, 0, 255));
        ++calls;
    });
    QVERIFY(host.ready());
    const QImage img = host.grab();
    QVERIFY(calls > 0);
    QCOMPARE(host.at(img, {0, 39}), qRgb(0, 0, 255));
    QCOMPARE(host.at(img, {10, 24}), kBack.rgb()); // the default tick is not drawn
}

void TestSlider::focusRectangle()
{
    Host host;
    TSlider &s = *host.slider;
    s.setOptions(soShowFocus);
    QVERIFY(host.ready());
    const QRgb back = kBack.rgb();
    const QRgb inverted = qRgb(255 - kBack.red(), 255 - kBack.green(), 255 - kBack.blue());
    s.clearFocus(); // activation gave it the focus, as the window's first tab stop
    QTRY_VERIFY(!s.hasFocus());
    QImage img = host.grab();
    QCOMPARE(host.at(img, {2, 2}), back);
    s.setFocus();
    QTRY_VERIFY(s.hasFocus());
    img = host.grab();
    // A dotted outline 2 pixels in: every other pixel inverted.
    QCOMPARE(host.at(img, {2, 2}), inverted);
    QCOMPARE(host.at(img, {3, 2}), back);
    QCOMPARE(host.at(img, {4, 2}), inverted);
    QCOMPARE(host.at(img, {137, 37}), inverted);
    QCOMPARE(host.at(img, {2, 20}), inverted);
    QCOMPARE(host.at(img, {1, 1}), back);
    QCOMPARE(host.at(img, {3, 3}), back);
    s.setOptions({});
    img = host.grab();
    QCOMPARE(host.at(img, {2, 2}), back);
}

QTEST_MAIN(TestSlider)
#include "tst_slider.moc"
