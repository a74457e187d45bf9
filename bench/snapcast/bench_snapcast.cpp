// Whole House benchmarks, with the built program under the session that
// bench/snapcast/run.sh starts (X server, PulseAudio null sink, session bus)
// and a private snapserver with two rooms (tests/snapcast's SnapcastRig):
//   bench_snapcast cpu FOLDER SECONDS   the jukebox's CPU and wake-ups while it
//                                       plays to PulseAudio, then feeding Snapcast
//   bench_snapcast next FOLDER ROUNDS   from a Next sent as Snapcast's apps send
//                                       it (Stream.Control) to the change heard
//                                       in room A
// FOLDER holds the tracks; for `next` each one a tone of its own frequency.
#include "SnapcastRig.h"
#include "support/RunningJubilo.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
    double cpu = 0;       // user + system seconds, all threads
    long long wakeups = 0; // context switches, voluntary and not, all threads
};

// What the process has used so far, from /proc.
Usage usageOf(qint64 pid)
{
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The fields after the command's closing parenthesis; utime and
        // stime are the 12th and 13th of them.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            u.cpu = double(f[11].toLongLong() + f[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                u.wakeups += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return u;
}

void wait(int ms)
{
    QTest::qWait(ms);
}

int cpu(const QString &folder, int seconds)
{
    SnapcastRig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(rig.error()));
        return 1;
    }
    const struct {
        const char *name;
        QStringList arguments;
    } runs[] = {
        {"PulseAudio (null sink)", {}},
        {"Snapcast (tcp source)", {"--snapcast=" + rig.sourceAddress()}},
    };
    for (const auto &run : runs) {
        RunningJubilo jubilo(folder, run.arguments);
        if (!jubilo.started()) {
            std::fprintf(stderr, "jubilo did not start: %s\n", qPrintable(jubilo.output()));
            return 1;
        }
        // Past the start: the catalogue, the first track, the window.
        wait(3000);
        const Usage before = usageOf(jubilo.pid());
        const auto t0 = Clock::now();
        wait(seconds * 1000);
        const Usage after = usageOf(jubilo.pid());
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%-24s %.3f s CPU over %.1f s (%.2f %%), %.1f wake-ups/s\n", run.name, after.cpu - before.cpu,
                    wall, 100 * (after.cpu - before.cpu) / wall, double(after.wakeups - before.wakeups) / wall);
        std::fflush(stdout);
    }
    return 0;
}

// Zero crossings of the mono mix in 20 ms from `from`: a tone's frequency
// / 25.
int crossings(const std::vector<int16_t> &s, size_t from)
{
    constexpr size_t kWindow = SnapcastRig::kRate / 50;
    int n = 0;
    for (size_t i = from + 1; i < from + kWindow && i < s.size(); ++i)
        n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
}

int next(const QString &folder, int rounds)
{
    SnapcastRig rig;
    rig.setControlScript(QString(JUBILO_BIN) + "/jubilo-snapcast-control");
    if (!rig.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(rig.error()));
        return 1;
    }
    RunningJubilo jubilo(folder, {"--snapcast=" + rig.sourceAddress()});
    if (!jubilo.started()) {
        std::fprintf(stderr, "jubilo did not start: %s\n", qPrintable(jubilo.output()));
        return 1;
    }
    constexpr size_t kWindow = SnapcastRig::kRate / 50;
    std::vector<double> ms;
    int same = 0;
    wait(4000);
    for (int round = 0; round < rounds; ++round) {
        // What room A plays now, the tone before the Next.
        const int64_t at = rig.frames(0);
        const std::vector<int16_t> now = rig.room(0, at - int64_t(kWindow));
        const int before = crossings(now, 0);
        const auto sent = Clock::now();
        if (rig.call("Stream.Control", {{"id", rig.streamId()}, {"command", "next"}}).isUndefined()) {
            std::fprintf(stderr, "Stream.Control failed: %s\n", qPrintable(rig.error()));
            return 1;
        }
        // The first window of three in a row of another tone, from what
        // room A played after the Next was sent.
        int64_t change = -1;
        const auto deadline = sent + std::chrono::seconds(5);
        while (change < 0 && Clock::now() < deadline) {
            wait(20);
            const std::vector<int16_t> heard = rig.room(0, at);
            for (size_t w = 0; w + 3 * kWindow <= heard.size(); w += kWindow / 4) {
                if (std::abs(crossings(heard, w) - before) > 3 && std::abs(crossings(heard, w + kWindow) - before) > 3
                    && std::abs(crossings(heard, w + 2 * kWindow) - before) > 3) {
                    change = at + int64_t(w);
                    break;
                }
            }
        }
        if (change < 0) {
            // The jukebox picked the same track again.
            ++same;
        } else {
            ms.push_back(std::chrono::duration<double, std::milli>(rig.playedAt(0, change) - sent).count());
        }
        wait(2500);
    }
    if (ms.empty()) {
        std::fprintf(stderr, "no change heard\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("next_to_heard_ms median %.0f min %.0f max %.0f (%zu rounds; %d picked the same track)\n",
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size(), same);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "cpu")
        return cpu(args[2], args[3].toInt());
    if (args.size() == 4 && args[1] == "next")
        return next(args[2], args[3].toInt());
    std::fprintf(stderr, "usage: bench_snapcast cpu FOLDER SECONDS | next FOLDER ROUNDS\n");
    return 2;
}
