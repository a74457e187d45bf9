// The gain a measured track plays at: what brings it to -18 LUFS, within
// the bounds a ReplayGain tag may state, and nothing for a track whose
// measurement failed. Measured on the worker's thread, told by gainKnown.

#include "audioinfo/ReplayGain.h"
#include "jukebox/LoudnessLevels.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

class TestLoudnessLevels : public QObject {
    Q_OBJECT
private slots:
    void measuredGain_data();
    void measuredGain();
};

void TestLoudnessLevels::measuredGain_data()
{
    QTest::addColumn<double>("lufs");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<double>("gainDb");
    QTest::newRow("at the target") << -18.0 << true << 0.0;
    QTest::newRow("a loud master") << -7.5 << true << -10.5;
    QTest::newRow("quiet") << -30.25 << true << 12.25;
    // -18 - (-69.5) would be +51.5 dB: more than a tag may say.
    QTest::newRow("quieter than the bound") << -69.5 << true << kMaxReplayGainDb;
    QTest::newRow("far below the bound") << -120.0 << true << kMaxReplayGainDb;
    QTest::newRow("louder than the bound") << 40.0 << true << -kMaxReplayGainDb;
    QTest::newRow("measurement failed") << 0.0 << false << 0.0;
}

void TestLoudnessLevels::measuredGain()
{
    QFETCH(double, lufs);
    QFETCH(bool, measured);
    QFETCH(double, gainDb);
    LoudnessLevels levels([](const std::string &) { return std::optional<double>(); },
                          [=](const std::string &, const std::atomic<bool> &) {
                              return measured ? std::optional<double>(lufs) : std::nullopt;
                          });
    QSignalSpy known(&levels, &LoudnessLevels::gainKnown);
    QVERIFY(!levels.gain("/music/a.mp3", true));
    QVERIFY(known.wait(5000));
    QCOMPARE(known.first().at(1).toDouble(), gainDb);
    QCOMPARE(levels.gain("/music/a.mp3", false).value_or(-1000), gainDb);
}

QTEST_GUILESS_MAIN(TestLoudnessLevels)
#include "tst_loudnesslevels.moc"
