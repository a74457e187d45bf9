// Many phones at once, on loopback: the benchmark's clients of the phone
// remote, one WebSocket each, all in this one process.
//
//   remote_clients URL PIN latency N ROUNDS [SEED]   N pages; the host skips
//       ROUNDS times, 300 to 500 ms apart at random (seeded); prints, per
//       round, ms from the skip to the last page's news of the new track,
//       then the median, 95th and 99th percentiles
//   remote_clients URL PIN idle N SECONDS     N pages connected and silent for
//       SECONDS; "ready" on standard output once all are welcomed
//   remote_clients URL PIN queue N            N guests ask for songs 1..N at
//       once; checks every one is answered, each song added once, and the
//       queue's order that in which the server took them
//   remote_clients mpris ROUNDS [SEED]        MPRIS Next ROUNDS times, 300 to
//       500 ms apart at random (seeded), each reply timed, and as many
//       property reads: the bus's round trip through the jukebox's loop
//
// Exits non-zero when a check fails or a page cannot connect.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

QElapsedTimer clock_;

struct Page {
    std::unique_ptr<QWebSocket> socket;
    bool welcomed = false;
    int nowNumber = -1;
    qint64 nowAtMs = -1;
    QJsonObject reply;
    QJsonArray queue;
};

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

std::vector<std::unique_ptr<Page>> connectPages(const QUrl &page, int count)
{
    QUrl ws = page.resolved(QUrl("/ws"));
    ws.setScheme("ws");
    const QString origin = page.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<Page>();
        p->socket = std::make_unique<QWebSocket>(origin);
        Page *raw = p.get();
        QObject::connect(raw->socket.get(), &QWebSocket::textMessageReceived, [raw](const QString &text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString type = m.value("type").toString();
            if (type == "welcome") {
                raw->welcomed = true;
            } else if (type == "now") {
                const int number = m.value("number").toInt();
                if (number != raw->nowNumber) {
                    raw->nowNumber = number;
                    raw->nowAtMs = clock_.nsecsElapsed() / 1000;
                }
            } else if (type == "reply") {
                raw->reply = m;
            } else if (type == "queue") {
                raw->queue = m.value("entries").toArray();
            }
        });
        p->socket->open(ws);
        pages.push_back(std::move(p));
        // A few at a time, as phones join a party; not one burst of SYNs.
        if (i % 50 == 49)
            waitFor([&] { return std::all_of(pages.begin(), pages.end(), [](auto &q) { return q->welcomed; }); }, 10000);
    }
    if (!waitFor([&] { return std::all_of(pages.begin(), pages.end(), [](auto &q) { return q->welcomed; }); }, 20000)) {
        std::fprintf(stderr, "not every page was welcomed\n");
        return {};
    }
    return pages;
}

void send(Page &page, const QJsonObject &message)
{
    page.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

// 300 to 500 ms at random: a skip lands anywhere in the output's cycle of
// writes, not at the same point each time as a fixed spacing makes it.
struct Spacing {
    explicit Spacing(unsigned seed) : rng(seed) {}
    int nextMs() { return std::uniform_int_distribution<int>(300, 500)(rng); }
    std::mt19937 rng;
};

int latency(const QUrl &url, const QString &pin, int count, int rounds, unsigned seed)
{
    auto pages = connectPages(url, count);
    if (pages.empty())
        return 1;
    Spacing spacing(seed);
    std::vector<double> lastMs;
    for (int r = 0; r < rounds; ++r) {
        // Each round waits for the pages to settle, then the host skips.
        waitFor([] { return false; }, spacing.nextMs());
        const int before = pages.front()->nowNumber;
        const qint64 sentUs = clock_.nsecsElapsed() / 1000;
        send(*pages.front(), {{"type", "host"}, {"action", "skip"}, {"pin", pin}});
        const bool all = waitFor([&] {
            return std::all_of(pages.begin(), pages.end(),
                               [&](auto &p) { return p->nowAtMs > sentUs && p->nowNumber != before; });
        }, 5000);
        if (!all) {
            std::fprintf(stderr, "round %d: not every page heard of the new track\n", r + 1);
            return 1;
        }
        qint64 last = 0;
        for (auto &p : pages)
            last = std::max(last, p->nowAtMs);
        lastMs.push_back(double(last - sentUs) / 1000.0);
        std::printf("round %d: %.1f ms\n", r + 1, lastMs.back());
    }
    std::printf("skip to the last of %d pages: median %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms\n", count,
                percentile(lastMs, 50), percentile(lastMs, 95), percentile(lastMs, 99), percentile(lastMs, 100));
    return 0;
}

int idle(const QUrl &url, int count, int seconds)
{
    auto pages = connectPages(url, count);
    if (pages.empty())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    waitFor([] { return false; }, seconds * 1000);
    const bool open = std::all_of(pages.begin(), pages.end(),
                                  [](auto &p) { return p->socket->state() == QAbstractSocket::ConnectedState; });
    std::printf("%d pages %s\n", count, open ? "still connected" : "lost some connections");
    return open ? 0 : 1;
}

int queue(const QUrl &url, int count)
{
    auto pages = connectPages(url, count);
    if (pages.empty())
        return 1;
    const qint64 startUs = clock_.nsecsElapsed() / 1000;
    for (int i = 0; i < count; ++i)
        send(*pages[std::size_t(i)], {{"type", "queue"}, {"number", i + 1}});
    const bool answered = waitFor([&] {
        return std::all_of(pages.begin(), pages.end(), [](auto &p) { return !p->reply.isEmpty(); });
    }, 10000);
    const double ms = double(clock_.nsecsElapsed() / 1000 - startUs) / 1000.0;
    if (!answered) {
        std::fprintf(stderr, "not every request was answered\n");
        return 1;
    }
    // Each reply says where the song went; the queue must hold them there.
    std::vector<int> byPosition(std::size_t(count) + 1, 0);
    for (int i = 0; i < count; ++i) {
        const QJsonObject &r = pages[std::size_t(i)]->reply;
        const int position = r.value("position").toInt();
        if (r.value("result").toString() != "added" || position < 1 || position > count || byPosition[std::size_t(position)]) {
            std::fprintf(stderr, "song %d: %s\n", i + 1, QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
            return 1;
        }
        byPosition[std::size_t(position)] = i + 1;
    }
    waitFor([&] { return pages.front()->queue.size() >= count; }, 5000);
    const QJsonArray entries = pages.front()->queue;
    for (int p = 1; p <= count; ++p) {
        if (p > entries.size() || entries[p - 1].toObject().value("number").toInt() != byPosition[std::size_t(p)]) {
            std::fprintf(stderr, "queue position %d does not hold the song the server put there\n", p);
            return 1;
        }
    }
    std::printf("%d guests at once: all answered in %.1f ms, %d added, queue in the order taken\n", count, ms, count);
    return 0;
}

// Each call's time from sending to its reply, in ms; empty on an error.
double callMs(const QDBusMessage &call)
{
    QElapsedTimer t;
    t.start();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(call.member()), qPrintable(reply.errorMessage()));
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

int mprisNext(int rounds, unsigned seed)
{
    const QString service = "org.mpris.MediaPlayer2.jubilo", path = "/org/mpris/MediaPlayer2";
    const QString player = "org.mpris.MediaPlayer2.Player";
    QDBusMessage next = QDBusMessage::createMethodCall(service, path, player, "Next");
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    get << player << QString("CanGoNext");
    Spacing spacing(seed);
    std::vector<double> nextMs, tripMs;
    for (int r = 0; r < rounds; ++r) {
        // The property read halfway between two skips, away from either.
        const int gap = spacing.nextMs();
        QThread::msleep(gap / 2);
        tripMs.push_back(callMs(get));
        QThread::msleep(gap - gap / 2);
        nextMs.push_back(callMs(next));
        if (nextMs.back() < 0 || tripMs.back() < 0)
            return 1;
    }
    std::printf("MPRIS Next reply over %d skips: median %.1f ms, p99 %.1f ms, max %.1f ms; "
                "a property read median %.1f ms, p99 %.1f ms\n",
                rounds, percentile(nextMs, 50), percentile(nextMs, 99), percentile(nextMs, 100),
                percentile(tripMs, 50), percentile(tripMs, 99));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const unsigned seed = 1;
    if (args.size() >= 3 && args[1] == "mpris")
        return mprisNext(args[2].toInt(), args.size() > 3 ? args[3].toUInt() : seed);
    if (args.size() < 5) {
        std::fprintf(stderr,
                     "usage: remote_clients URL PIN latency N ROUNDS [SEED] | idle N SECONDS | queue N\n"
                     "       remote_clients mpris ROUNDS [SEED]\n");
        return 2;
    }
    clock_.start();
    const QUrl url(args[1]);
    if (url.host() != "127.0.0.1" && url.host() != "::1" && url.host() != "localhost") {
        std::fprintf(stderr, "loopback only\n");
        return 2;
    }
    const QString pin = args[2], mode = args[3];
    const int n = args[4].toInt();
    if (mode == "latency" && args.size() > 5)
        return latency(url, pin, n, args[5].toInt(), args.size() > 6 ? args[6].toUInt() : seed);
    if (mode == "idle" && args.size() > 5)
        return idle(url, n, args[5].toInt());
    if (mode == "queue")
        return queue(url, n);
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
