// The main window's volume bar over a simulated mixer: its drawing, a press
// setting the level, the periodic refresh and the redraw after a key.

#include "app/Jukebox.h"
#include "app/mainjuke.h"
#include "audio/volumectrl.h"
#include "jukebox/JukeboxController.h"
#include "jukebox/SourceFolder.h"
#include "platform/SimulatedMixerDevice.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Widgets.h"

using mixer::SimulatedMixerDevice;

namespace {

const QColor kBorder(128, 128, 0), kBackground(0, 0, 83), kSegment(133, 91, 208);
constexpr int kWidth = 135, kHeight = 15;

// The colour of one pixel of a bar filled to column n.
QColor expected(int n, int x, int y)
{
    if (y >= 1 && y <= kHeight - 2 && x <= n)
        return x % 10 == 0 ? kBackground : kSegment;
    if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1)
        return kBorder;
    return kBackground;
}

} // namespace

class TestVolumeBar : public QObject {
    Q_OBJECT

    QTemporaryDir m_empty;
    SimulatedMixerDevice *m_device = nullptr;
    std::unique_ptr<Jukebox> m_jukebox;

    TMainForm1 &main() { return *m_jukebox->main; }
    // The bar as the window shows it, shown first, as a user sees it.
    QLabel *image2()
    {
        main().show();
        return child<QLabel>(main(), "Image2");
    }
    QImage bar() { return image2()->pixmap().toImage(); }
    void setLevel(std::vector<uint32_t> values) { m_device->change(1, std::move(values)); }

private slots:
    void init()
    {
        QDir::setCurrent(m_empty.path());
        m_jukebox = std::make_unique<Jukebox>();
        m_jukebox->mixerDevice = [this] {
            auto d = SimulatedMixerDevice::card("Sim Card", false);
            m_device = d.get();
            return d;
        };
        QVERIFY(m_jukebox->start({}));
    }
    void cleanup()
    {
        m_jukebox.reset();
    }

    void drawing_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("n");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("0.5, 67.5 to the even 68") << 0.5 << 68;
        QTest::newRow("1") << 1.0 << 135;
        QTest::newRow("above 1") << 2.0 << 270;
        QTest::newRow("negative") << -0.5 << -68;
    }
    void drawing()
    {
        QFETCH(double, fraction);
        QFETCH(int, n);
        image2();
        main().fillVolumeBar(fraction);
        const QImage image = bar();
        QCOMPARE(image.size(), QSize(kWidth, kHeight));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                QVERIFY2(QColor(image.pixel(x, y)) == expected(n, x, y),
                         qPrintable(QString("pixel %1,%2 is %3").arg(x).arg(y).arg(QColor(image.pixel(x, y)).name())));
    }

    void drawnAtStart()
    {
        // The simulated card starts silent: an empty bar.
        const QImage image = bar();
        QCOMPARE(QColor(image.pixel(5, 7)), kBackground);
        QCOMPARE(QColor(image.pixel(5, 0)), kBorder);
    }

    void press_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<uint32_t>("level");
        QTest::addColumn<int>("n");
        QTest::newRow("x 67, 50 %") << 67 << 32768u << 68;
        QTest::newRow("x 134, 99 %") << 134 << 64880u << 134;
        QTest::newRow("x 0, 0 %") << 0 << 0u << 0;
        QTest::newRow("x 13, 10 %") << 13 << 6553u << 13;
    }
    void press()
    {
        QFETCH(int, x);
        QFETCH(uint32_t, level);
        QFETCH(int, n);
        setLevel({1, 1});
        QTest::mouseClick(image2(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 7));
        QCOMPARE(m_device->find(1)->values, (std::vector<uint32_t>{level, level}));
        const QImage image = bar();
        QCOMPARE(QColor(image.pixel(n, 7)), expected(n, n, 7));
        if (n + 1 < kWidth)
            QCOMPARE(QColor(image.pixel(n + 1, 7)), kBackground);
    }

    void otherButtonsSetToo()
    {
        QTest::mousePress(image2(), Qt::MiddleButton, Qt::NoModifier, QPoint(67, 3));
        QCOMPARE(m_device->find(1)->values, (std::vector<uint32_t>{32768, 32768}));
    }

    void refreshShowsAtTheNextKey()
    {
        auto *timer3 = main().findChild<QTimer *>("Timer3");
        QVERIFY(timer3);
        QCOMPARE(timer3->interval(), 1000);
        // It reads the mixer while the window is on screen.
        QVERIFY(!timer3->isActive());
        main().show();
        QVERIFY(QTest::qWaitForWindowActive(&main()));
        QVERIFY(timer3->isActive());

        setLevel({65535, 65535}); // another program
        main().Timer3Timer();
        QCOMPARE(m_jukebox->controller->volume().fraction(), 1.0);
        QCOMPARE(QColor(bar().pixel(101, 7)), kBackground); // the timer does not redraw
        QTest::keyClick(&main(), Qt::Key_Shift);
        QCOMPARE(QColor(bar().pixel(101, 7)), kSegment);
    }

    void noMasterVolumeDrawsEmpty()
    {
        m_jukebox.reset();
        m_jukebox = std::make_unique<Jukebox>();
        m_jukebox->mixerDevice = [] {
            auto d = SimulatedMixerDevice::card("No Master", false);
            d->destinations[0].controls.erase(d->destinations[0].controls.begin());
            return d;
        };
        QVERIFY(m_jukebox->start({}));
        QCOMPARE(m_jukebox->controller->volume().fraction(), 0.0);
        QCOMPARE(QColor(bar().pixel(5, 7)), kBackground);
    }
};

QTEST_MAIN(TestVolumeBar)
#include "tst_volumebar.moc"
