// The probe's judgement of pitch on made-up windows of what a monitor hears:
// a tone may start or stop inside the window, and a resampling server leaves
// small ripples around it and low-level ringing in the silence.
#include <QtTest>

#include "SoundProbe.h"

#include <cmath>
#include <numbers>

namespace {

constexpr int kRate = SoundProbe::kRate;

struct Piece {
    enum Kind { Silence, Tone, RingIn, RingOut } kind = Silence;
    int ms;
    double hz = 0;
    int amplitude = 0;
};

// Silence, tones starting at phase 0, and rings: a resampler's pre-echo, a
// tone whose level grows towards the piece's end, and its post-echo, which
// fades from the piece's start.
std::vector<int16_t> compose(const QList<Piece> &pieces)
{
    std::vector<int16_t> out;
    for (const Piece &p : pieces) {
        const int n = p.ms * kRate / 1000;
        for (int i = 0; i < n; ++i) {
            const double w = 2 * std::numbers::pi * p.hz * i / kRate;
            double v = 0;
            if (p.kind == Piece::Tone)
                v = p.amplitude * std::sin(w);
            else if (p.kind == Piece::RingIn)
                v = p.amplitude * std::sin(w) * (i + 1) / n;
            else if (p.kind == Piece::RingOut)
                v = p.amplitude * std::sin(w) * (n - i) / n;
            out.push_back(int16_t(std::lround(v)));
        }
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Piece)

class TestSoundProbe : public QObject {
    Q_OBJECT
private slots:
    void pitch_data()
    {
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<double>("hz");
        using P = Piece;
        QTest::newRow("steady tone") << QList<P>{{P::Tone, 200, 660, 16000}} << false << 660.0;
        QTest::newRow("quiet steady tone") << QList<P>{{P::Tone, 200, 990, 1000}} << false << 990.0;
        QTest::newRow("start 10 ms before the end, ringing before it")
            << QList<P>{{P::Silence, 187}, {P::RingIn, 3, 19000, 700}, {P::Tone, 10, 660, 16000}} << false << 660.0;
        QTest::newRow("start 10 ms before the end, low ringing throughout")
            << QList<P>{{P::RingIn, 190, 2000, 60}, {P::Tone, 10, 660, 16000}} << false << 660.0;
        QTest::newRow("stop 20 ms into the window, ringing after")
            << QList<P>{{P::Tone, 20, 440, 16000}, {P::RingOut, 180, 1500, 150}} << false << 440.0;
        QTest::newRow("ringing alone") << QList<P>{{P::RingIn, 200, 19000, 150}} << true << 0.0;
        QTest::newRow("silence") << QList<P>{{P::Silence, 200}} << true << 0.0;
    }
    void pitch()
    {
        QFETCH(QList<Piece>, pieces);
        QFETCH(bool, silent);
        QFETCH(double, hz);
        const SoundProbe::Analysis a = SoundProbe::analyse(compose(pieces), kRate);
        QCOMPARE(a.silent, silent);
        QVERIFY2(std::abs(a.frequency - hz) < 2, qPrintable(QString("heard %1 Hz").arg(a.frequency)));
    }
};

QTEST_GUILESS_MAIN(TestSoundProbe)
#include "tst_soundprobe.moc"
