#include "MarkedTones.h"

#include "WavFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace markedtones {

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

bool make(const QString &mp3, double seconds)
{
    const QString wav = mp3 + QStringLiteral(".wav");
    const QString tone = mp3 + QStringLiteral(".tone.wav");
    const QString noise = mp3 + QStringLiteral(".noise.wav");
    const QStringList format{"-r", "44100", "-c", "2", "-b", "16"};
    const QString length = QString::number(seconds);
    const bool ok = run("sox", QStringList{"-n"} + format + QStringList{tone, "synth", length, "sine", "440", "vol", "0.4"})
                    && run("sox", QStringList{"-n"} + format
                                      + QStringList{noise, "synth", length, "whitenoise", "vol", "0.1"})
                    && run("sox", {"-m", tone, noise, wav}) && run("lame", {"--quiet", "-b", "192", wav, mp3});
    QFile::remove(wav);
    QFile::remove(tone);
    QFile::remove(noise);
    return ok;
}

std::vector<int16_t> monoOfWav(const QString &wav)
{
    std::vector<int16_t> mono;
    const WavFile w = WavFile::read(wav);
    const auto *p = reinterpret_cast<const unsigned char *>(w.data.constData());
    for (int64_t i = 0; w.channels == 2 && i < w.frames(); ++i) {
        const auto left = static_cast<int16_t>(p[4 * i] | (p[4 * i + 1] << 8));
        const auto right = static_cast<int16_t>(p[4 * i + 2] | (p[4 * i + 3] << 8));
        mono.push_back(static_cast<int16_t>((left + right) / 2));
    }
    return mono;
}

std::vector<int16_t> decoded(const QString &mp3)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("decoded.wav");
    if (!dir.isValid() || !run("mpg123", {"-q", "-w", wav, mp3}))
        return {};
    return monoOfWav(wav);
}

int sinkRate()
{
    QProcess p;
    p.start("pactl", {"list", "short", "sinks"});
    if (!p.waitForFinished(5000))
        return 0;
    const QString sink = qEnvironmentVariable("JUBILO_SINK");
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 3 && fields[1] == sink) {
            static const QRegularExpression hz(QStringLiteral("(\\d+)Hz"));
            return hz.match(line).captured(1).toInt();
        }
    }
    return 0;
}

int64_t find(const std::vector<int16_t> &heard, const int16_t *window, size_t length, int tolerance)
{
    for (size_t at = 0; at + length <= heard.size(); ++at) {
        size_t i = 0;
        while (i < length && std::abs(heard[at + i] - window[i]) <= tolerance)
            ++i;
        if (i == length)
            return int64_t(at);
    }
    return -1;
}

Run makeRun(const QString &folder, int count, const std::function<std::vector<int16_t>(const QString &)> &decode)
{
    Run run;
    for (int i = 0; i < count; ++i) {
        const QString mp3 = QDir(folder).filePath(QStringLiteral("marked%1.mp3").arg(i));
        if (!make(mp3))
            return {};
        const std::vector<int16_t> mono = decode(mp3);
        if (mono.size() <= 44100)
            return {};
        if (i > 0)
            run.junctions.push_back(run.expected.size());
        run.expected.insert(run.expected.end(), mono.begin(), mono.end());
        run.tracks << mp3;
    }
    return run;
}

QString heardInOneRun(const std::vector<int16_t> &heard, const Run &run, size_t start, size_t stop)
{
    const std::vector<int16_t> &expected = run.expected;
    const std::vector<size_t> &junctions = run.junctions;
    constexpr int kTolerance = 1;
    const int64_t at = find(heard, expected.data() + start, 256, kTolerance);
    if (at < 0)
        return QStringLiteral("the first track is not in the recording");
    size_t same = 0;
    while (start + same < stop && size_t(at) + same < heard.size()
           && std::abs(heard[size_t(at) + same] - expected[start + same]) <= kTolerance)
        ++same;
    const size_t brokeAt = start + same;
    if (brokeAt >= stop)
        return {};
    if (junctions.empty())
        return QStringLiteral("heard as decoded up to sample %1").arg(brokeAt);
    const auto next = std::lower_bound(junctions.begin(), junctions.end(), brokeAt);
    const auto near = next == junctions.end() || (next != junctions.begin() && brokeAt - *(next - 1) < *next - brokeAt)
                          ? next - 1
                          : next;
    return QStringLiteral("heard as decoded up to %1 samples from change %2 of %3")
        .arg(int64_t(brokeAt) - int64_t(*near))
        .arg(near - junctions.begin() + 1)
        .arg(junctions.size());
}

QString heardInAnyOrder(const std::vector<int16_t> &heard, const std::vector<std::vector<int16_t>> &tracks,
                        size_t start, int changes)
{
    constexpr int kTolerance = 1;
    constexpr size_t kWindow = 256;
    // Where some track's samples from `from` occur in heard[at...], the
    // nearest one; {-1, 0} if none.
    const auto nearest = [&](size_t at, size_t from) {
        std::pair<int64_t, size_t> best{-1, 0};
        if (at >= heard.size())
            return best;
        const std::vector<int16_t> rest(heard.begin() + int64_t(at), heard.end());
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].size() < from + kWindow)
                continue;
            const int64_t found = find(rest, tracks[i].data() + from, kWindow, kTolerance);
            if (found >= 0 && (best.first < 0 || found < best.first))
                best = {found, i};
        }
        return best;
    };
    const auto first = nearest(0, start);
    if (first.first < 0)
        return QStringLiteral("no track is in the recording");
    size_t at = size_t(first.first);
    size_t track = first.second;
    size_t from = start;
    for (int change = 0;; ++change) {
        const std::vector<int16_t> &t = tracks[track];
        const size_t stop = change == changes ? std::min(start, t.size()) : t.size();
        for (size_t i = from; i < stop; ++i, ++at) {
            if (at >= heard.size() || std::abs(heard[at] - t[i]) > kTolerance) {
                const bool nearEnd = change < changes && t.size() - i < i;
                if (change == 0 && !nearEnd)
                    return QStringLiteral("heard as decoded up to sample %1 of the first track").arg(i);
                return QStringLiteral("heard as decoded up to %1 samples from change %2 of %3")
                    .arg(nearEnd ? -int64_t(t.size() - i) : int64_t(i))
                    .arg(nearEnd ? change + 1 : change)
                    .arg(changes);
            }
        }
        if (change == changes)
            return {};
        const auto next = nearest(at, 0);
        if (next.first != 0) {
            // The noise under every tone never falls this low.
            size_t quiet = 0;
            while (at + quiet < heard.size() && std::abs(heard[at + quiet]) <= 64)
                ++quiet;
            return QStringLiteral("no track's start follows change %1 of %2 at once; %3 samples (%4 ms) of "
                                  "silence there")
                .arg(change + 1)
                .arg(changes)
                .arg(quiet)
                .arg(quiet * 1000 / 44100);
        }
        track = next.second;
        from = 0;
    }
}

} // namespace markedtones
