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
    void storedGainUntilMeasured_data();
    void storedGainUntilMeasured();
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
    LoudnessLevels levels([](const std::string &) { return std::optional<StoredGain>(); },
                          [=](const std::string &, const std::atomic<bool> &) {
                              return measured ? std::optional<double>(lufs) : std::nullopt;
                          });
    QSignalSpy known(&levels, &LoudnessLevels::gainKnown);
    QVERIFY(!levels.gain("/music/a.mp3", true));
    QVERIFY(known.wait(5000));
    QCOMPARE(known.first().at(1).toDouble(), gainDb);
    QCOMPARE(levels.gain("/music/a.mp3", false).value_or(-1000), gainDb);
}

// What the file stores plays until the measurement is in; then the
// measurement, unless a tag lies within 3 LU of it. The LAME header's
// estimate always gives way to a measurement.
void TestLoudnessLevels::storedGainUntilMeasured_data()
{
    QTest::addColumn<int>("source"); // -1: none stored
    QTest::addColumn<double>("stored");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<double>("lufs");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("final");
    const int tag = int(GainSource::Tag), lame = int(GainSource::LameHeader);
    QTest::newRow("tag near the measurement stands") << tag << -6.0 << true << -12.5 << -6.0 << -6.0;
    QTest::newRow("tag 3 LU off stands") << tag << -6.0 << true << -15.0 << -6.0 << -6.0;
    QTest::newRow("tag plainly wrong") << tag << 6.0 << true << -8.0 << 6.0 << -10.0;
    QTest::newRow("tag, unmeasurable") << tag << -6.0 << false << 0.0 << -6.0 << -6.0;
    QTest::newRow("LAME estimate gives way") << lame << -4.5 << true << -13.0 << -4.5 << -5.0;
    QTest::newRow("LAME, unmeasurable") << lame << -4.5 << false << 0.0 << -4.5 << -4.5;
    QTest::newRow("nothing stored") << -1 << 0.0 << true << -20.0 << -1000.0 << 2.0;
}

void TestLoudnessLevels::storedGainUntilMeasured()
{
    QFETCH(int, source);
    QFETCH(double, stored);
    QFETCH(bool, measured);
    QFETCH(double, lufs);
    QFETCH(double, first);
    QFETCH(double, final);
    std::atomic<bool> done{false};
    LoudnessLevels levels(
        [=](const std::string &) {
            return source < 0 ? std::nullopt : std::optional<StoredGain>(StoredGain{stored, GainSource(source)});
        },
        [&](const std::string &, const std::atomic<bool> &) {
            done = true;
            return measured ? std::optional<double>(lufs) : std::nullopt;
        });
    QSignalSpy known(&levels, &LoudnessLevels::gainKnown);
    QCOMPARE(levels.gain("/music/a.mp3", true).value_or(-1000), first);
    QTRY_VERIFY(done.load());
    // Its result reaches this thread as a queued call.
    QTRY_COMPARE(levels.gain("/music/a.mp3", false).value_or(-1000), final);
    QTest::qWait(20);
    QCOMPARE(levels.gain("/music/a.mp3", false).value_or(-1000), final);
    QCOMPARE(known.count(), final == first ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestLoudnessLevels)
#include "tst_loudnesslevels.moc"
