// Drives TMPEGPlayer the way the main window does (default output or WAV
// file, TimerFreq 1, no position handler) for the player benchmarks:
//   bench_player decode FILE OUT.wav     decode to a WAV file, then exit
//   bench_player play FILE MS            play MS milliseconds on the sound server
//   bench_player play-pos FILE MS        the same with a position handler: a tick every 10 ms
//   bench_player play-notimer FILE MS    the same with the timer off: the library's share
//   bench_player latency FILE ROUNDS     Play-to-first-sound on the null sink monitor (ms)
//   bench_player skip[-async] FILE ROUNDS [SEED]
//                                        at random moments 300 to 500 ms apart (seeded): the next
//                                        track (OpenStream and Play), Pause, Stop and Play again,
//                                        each call timed, and how long the sound goes on after a
//                                        Stop or Pause; -async with an OnPlayError handler, as the
//                                        jukebox has, so Play does not wait for the server
#include "audio/MPEGPlay.h"
#include "SoundProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <cstdio>
#include <vector>

namespace {

TMPEGPlayer *makePlayer(QObject *parent)
{
    auto *p = new TMPEGPlayer(parent);
    p->setUseTimer(true);
    p->setTimerFreq(1);
    p->LoadDecoder();
    return p;
}

int latency(const std::string &file, int rounds)
{
    SoundProbe probe;
    if (!probe.start() || !probe.waitForData()) {
        std::fprintf(stderr, "%s\n", qPrintable(probe.error()));
        return 1;
    }
    TMPEGPlayer *p = makePlayer(qApp);
    p->setStreamName(file);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        // silence between rounds, so the first sound is this round's
        probe.waitForFrames(probe.frames() + SoundProbe::kRate / 2);
        const int64_t before = probe.frames();
        p->Play();
        int64_t first = -1;
        QElapsedTimer t;
        t.start();
        while (first < 0 && t.elapsed() < 3000) {
            QCoreApplication::processEvents();
            probe.waitForFrames(probe.frames() + 441, 100);
            first = probe.firstSound(before, 500);
        }
        p->Stop();
        if (first < 0) {
            std::fprintf(stderr, "no sound heard\n");
            return 1;
        }
        // From the call of Play: the null sink's monitor gets the sound as
        // the sink mixes it, so this is Play to mixed sound.
        ms.push_back(double(first - before) * 1000.0 / SoundProbe::kRate);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("latency_ms median %.1f min %.1f max %.1f\n", ms[ms.size() / 2], ms.front(), ms.back());
    p->UnloadDecoder();
    return 0;
}

double percentileOf(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size() - 1) + 0.5))];
}

void idleFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms - int(t.elapsed()));
}

int skips(const std::string &file, int rounds, unsigned seed, bool async)
{
    SoundProbe probe;
    if (!probe.start() || !probe.waitForData()) {
        std::fprintf(stderr, "%s\n", qPrintable(probe.error()));
        return 1;
    }
    TMPEGPlayer *p = makePlayer(qApp);
    if (async)
        QObject::connect(p, &TMPEGPlayer::OnPlayError, qApp, [](TMPEGPlayer *, int) {});
    // 300 to 500 ms at random: each call lands anywhere in the output's
    // cycle of writes.
    std::mt19937 rng(seed);
    const auto wait = [&] { idleFor(std::uniform_int_distribution<int>(300, 500)(rng)); };
    std::map<std::string, std::vector<double>> ms;
    const auto timed = [&](const char *what, auto &&call) {
        QElapsedTimer t;
        t.start();
        call();
        ms[what].push_back(double(t.nsecsElapsed()) / 1e6);
    };
    // How long the sound went on after the call at recorded frame `at`.
    const auto soundAfter = [&](const char *what, int64_t at) {
        probe.waitForFrames(at + SoundProbe::kRate / 2);
        const int64_t last = probe.lastSound(at, at + SoundProbe::kRate / 2);
        ms[what].push_back(last < 0 ? 0.0 : double(last - at) * 1000.0 / SoundProbe::kRate);
    };
    p->setStreamName(file);
    p->Play();
    for (int i = 0; i < rounds; ++i) {
        wait();
        timed("next track (OpenStream, Play)", [&] {
            p->setStreamName(file);
            p->OpenStream();
            p->Play();
        });
        wait();
        int64_t at = probe.frames();
        timed("Pause", [&] { p->SetPaused(true); });
        soundAfter("sound after Pause", at);
        p->SetPaused(false);
        wait();
        at = probe.frames();
        timed("Stop", [&] { p->Stop(); });
        soundAfter("sound after Stop", at);
        timed("Play after Stop", [&] { p->Play(); });
    }
    for (const auto &[what, v] : ms)
        std::printf("%-30s median %6.1f ms, p99 %6.1f ms, max %6.1f ms\n", what.c_str(), percentileOf(v, 50),
                    percentileOf(v, 99), percentileOf(v, 100));
    p->UnloadDecoder();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s decode FILE OUT.wav | play[-pos|-notimer] FILE MS | latency FILE ROUNDS | skip[-async] FILE ROUNDS [SEED]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string file = argv[2];
    try {
        if (mode == "latency")
            return latency(file, std::atoi(argv[3]));
        if (mode == "skip" || mode == "skip-async")
            return skips(file, std::atoi(argv[3]), argc > 4 ? unsigned(std::atoi(argv[4])) : 1u, mode == "skip-async");
        TMPEGPlayer *p = nullptr;
        if (mode == "decode") {
            p = new TMPEGPlayer(&app);
            p->setUseTimer(true);
            p->setTimerFreq(1);
            p->setOutFilename(argv[3]);
            p->setOutputDevice(TOutputDevice::pcmfile);
            p->LoadDecoder();
        } else if (mode == "play-notimer") {
            p = new TMPEGPlayer(&app);
            p->LoadDecoder();
            p->setEndPos(std::atoi(argv[3]));
            // no timer, no end event: stop a little after the end
            QTimer::singleShot(std::atoi(argv[3]) + 500, &app, [&] {
                p->UnloadDecoder();
                app.quit();
            });
        } else {
            p = makePlayer(&app);
            p->setEndPos(std::atoi(argv[3]));
            if (mode == "play-pos")
                QObject::connect(p, &TMPEGPlayer::OnPosUpdate, &app, [](int, int) {});
        }
        QObject::connect(p, &TMPEGPlayer::OnPlayEnd, &app, [&] {
            p->UnloadDecoder();
            app.quit();
        });
        p->setStreamName(file);
        p->Play();
        return app.exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
