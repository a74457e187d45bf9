#include "remote/WarningThrottle.h"

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <mutex>

namespace remote {

namespace {

constexpr qint64 kPeriodMs = 60 * 1000;

struct Throttle {
    std::mutex mu;
    QtMessageHandler next = nullptr;
    QElapsedTimer clock;
    qint64 lastSaidMs = -1;
    int heldBack = 0;
};

Throttle &throttle()
{
    static Throttle t;
    return t;
}

bool fromHttpServer(const QMessageLogContext &context)
{
    return context.category && qstrncmp(context.category, "qt.httpserver", 13) == 0;
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Throttle &t = throttle();
    QString said = message;
    if (type == QtWarningMsg && fromHttpServer(context)) {
        const std::lock_guard lock(t.mu);
        const qint64 now = t.clock.elapsed();
        if (t.lastSaidMs >= 0 && now - t.lastSaidMs < kPeriodMs) {
            ++t.heldBack;
            return;
        }
        t.lastSaidMs = now;
        if (t.heldBack > 0)
            said += QString(" (%1 more like it in the last minute not shown)").arg(t.heldBack);
        t.heldBack = 0;
    }
    t.next(type, context, said);
}

} // namespace

void throttleHttpServerWarnings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Throttle &t = throttle();
        t.clock.start();
        t.next = qInstallMessageHandler(handle);
    });
}

} // namespace remote
