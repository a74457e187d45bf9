// The built program showing a title that only an ID3v2 tag carries: the
// track text, switched to the tag by a click, must read exactly as the same
// words do when they are a file's name. Both are drawn by the same window,
// so the pixels are compared, not guessed.

#include "support/RunningJubilo.h"

#include <QTest>

namespace {

const QString kFolders = QString(JUBILO_FIXTURES) + "/e2e-tags";
// The track panel in the main window; its text is the track text.
const QRect kTrackPanel(48, 43, 367, 16);

QImage trackPanel(const RunningJubilo &j)
{
    return j.grab().copy(kTrackPanel);
}

// Whether the panel shows any text: some pixel differs from its background.
bool hasText(const QImage &panel)
{
    const QRgb background = panel.pixel(panel.width() - 2, panel.height() / 2);
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width() / 2; ++x)
            if (panel.pixel(x, y) != background)
                return true;
    return false;
}

// The panel once it shows text and two grabs a status tick apart agree, so
// a grab in the middle of a repaint is never taken as the text.
QImage steadyText(const RunningJubilo &j)
{
    QImage last;
    for (int i = 0; i < 100; ++i) {
        const QImage now = trackPanel(j);
        if (hasText(now) && now == last)
            return now;
        last = now;
        QTest::qWait(150);
    }
    return {};
}

} // namespace

class TestE2ETags : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void id3v2TitleInTrackText();
};

void TestE2ETags::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the sound server that scripts/test.sh starts");
}

void TestE2ETags::id3v2TitleInTrackText()
{
    // "Night Train - Blue Sky.mp3" without tags: the track text is the name,
    // "Night Train - Blue Sky".
    QImage expected;
    {
        RunningJubilo named(kFolders + "/named");
        QVERIFY2(named.started(), qPrintable(named.output()));
        expected = steadyText(named);
        QVERIFY2(!expected.isNull(), "no track text");
    }

    // "Zz.mp3" whose ID3v2 tag says "Night Train" by "Blue Sky": the name
    // first, then the tag's "title - artist" once the panel is clicked.
    RunningJubilo tagged(kFolders + "/id3v2");
    QVERIFY2(tagged.started(), qPrintable(tagged.output()));
    const QImage shown = steadyText(tagged);
    QVERIFY2(!shown.isNull(), "no track text");
    QVERIFY2(shown != expected, "the file name Zz reads differently");
    tagged.click(kTrackPanel.topLeft() + QPoint(kTrackPanel.width() - 20, kTrackPanel.height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(trackPanel(tagged) == expected, 5000);
}

QTEST_MAIN(TestE2ETags)
#include "tst_e2e_tags.moc"
