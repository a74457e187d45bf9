// The loudness meter on tones of known loudness: a 1 kHz sine whose peaks
// lie at N dBFS in both channels measures N LUFS (EBU Tech 3341's first
// case), a mono one the same; what cannot be measured gives none.
#include <QtTest>

#include "audio/LoudnessMeter.h"
#include "TestFiles.h"

#include <atomic>
#include <cmath>

class TestLoudnessMeter : public QObject {
    Q_OBJECT

private slots:
    void measuresTones_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("lufs");
        QTest::newRow("-6 dBFS") << "loudness/tone-6.mp3" << -6.0;
        QTest::newRow("-18 dBFS") << "loudness/tone-18.mp3" << -18.0;
        QTest::newRow("-30 dBFS") << "loudness/tone-30.mp3" << -30.0;
        QTest::newRow("-18 dBFS, mono") << "loudness/tone-18-mono.mp3" << -18.0;
    }
    void measuresTones()
    {
        QFETCH(QString, file);
        QFETCH(double, lufs);
        const std::atomic<bool> cancel{false};
        const auto got = MeasureLoudness(fixture(file.toLatin1()).toStdString(), cancel);
        QVERIFY(got);
        QVERIFY2(std::abs(*got - lufs) < 0.3, qPrintable(QString::number(*got)));
    }

    void unmeasurable_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("silence") << "loudness/silence.mp3";
        QTest::newRow("missing") << "loudness/no-such-file.mp3";
        QTest::newRow("text named .mp3") << "player-text.mp3";
        QTest::newRow("zero bytes") << "player-empty.mp3";
        QTest::newRow("a folder") << "loudness";
    }
    void unmeasurable()
    {
        QFETCH(QString, file);
        const std::atomic<bool> cancel{false};
        QVERIFY(!MeasureLoudness(fixture(file.toLatin1()).toStdString(), cancel));
    }

    void damagedTrackMeasuresWhatPlays()
    {
        const std::atomic<bool> cancel{false};
        QVERIFY(MeasureLoudness(fixture("player-damaged.mp3").toStdString(), cancel));
        QVERIFY(MeasureLoudness(fixture("player-truncated.mp3").toStdString(), cancel));
    }

    void cancelGivesUp()
    {
        const std::atomic<bool> cancel{true};
        QVERIFY(!MeasureLoudness(fixture("loudness/tone-18.mp3").toStdString(), cancel));
    }
};

QTEST_GUILESS_MAIN(TestLoudnessMeter)
#include "tst_loudnessmeter.moc"
