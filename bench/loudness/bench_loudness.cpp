// Drives the loudness meter and the player component for the even-loudness
// benchmarks:
//   bench_loudness measure FILE            measure FILE's loudness, print LUFS
//   bench_loudness play FILE MS GAIN       play MS ms on the sound server at GAIN dB
//                                          (0: the gain stage passes samples untouched)
#include "audio/LoudnessMeter.h"
#include "audio/MPEGPlay.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "measure" && argc == 3) {
        const std::atomic<bool> cancel{false};
        const auto lufs = MeasureLoudness(argv[2], cancel);
        if (!lufs)
            return 1;
        std::printf("%.2f LUFS\n", *lufs);
        return 0;
    }
    if (mode != "play" || argc != 5) {
        std::fprintf(stderr, "usage: %s measure FILE | play FILE MS GAIN_DB\n", argv[0]);
        return 2;
    }
    try {
        TMPEGPlayer p(nullptr);
        p.setUseTimer(true);
        p.setTimerFreq(1);
        p.LoadDecoder();
        p.SetGain(std::atof(argv[4]));
        p.setEndPos(std::atoi(argv[3]));
        QObject::connect(&p, &TMPEGPlayer::OnPlayEnd, &app, [&] { app.quit(); });
        p.setStreamName(argv[2]);
        p.Play();
        const int rc = app.exec();
        p.UnloadDecoder();
        return rc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
