#include "support/TrayDock.h"

#include <QProcess>

namespace traydock {

namespace {

// jwm's tray bar of /etc/jwm/system.jwmrc: 25 pixels along the bottom.
constexpr int kTrayHeight = 25;

int screenHeight(const QString &display)
{
    const QString info = run("xdpyinfo", {}, display);
    const qsizetype at = info.indexOf("dimensions:");
    if (at < 0)
        return 0;
    return info.mid(at + 11).trimmed().section(' ', 0, 0).section('x', 1, 1).toInt();
}

} // namespace

QString run(const QString &tool, const QStringList &args, const QString &display)
{
    QProcess p;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
    }
    p.start(tool, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QList<XWindow> windowsOf(qint64 pid, const QString &display)
{
    QList<XWindow> out;
    const QString ids = run("xdotool", {"search", "--pid", QString::number(pid)}, display);
    for (const QString &id : ids.split('\n', Qt::SkipEmptyParts)) {
        XWindow w;
        w.id = id.toULongLong();
        const QString info = run("xwininfo", {"-id", id}, display);
        auto field = [&](const QString &name) { return info.section(name, 1, 1).section('\n', 0, 0).trimmed(); };
        w.geometry = QRect(field("Absolute upper-left X:").toInt(), field("Absolute upper-left Y:").toInt(),
            field("Width:").toInt(), field("Height:").toInt());
        w.viewable = field("Map State:") == "IsViewable";
        out << w;
    }
    return out;
}

std::optional<XWindow> dockIcon(qint64 pid, const QString &display)
{
    const int bottom = screenHeight(display);
    for (const XWindow &w : windowsOf(pid, display)) {
        if (w.viewable && w.geometry.width() > 1 && w.geometry.top() >= bottom - kTrayHeight
            && w.geometry.bottom() < bottom)
            return w;
    }
    return std::nullopt;
}

QList<XWindow> shownWindows(qint64 pid, const QString &display)
{
    const int bottom = screenHeight(display);
    QList<XWindow> out;
    for (const XWindow &w : windowsOf(pid, display)) {
        if (w.viewable && w.geometry.width() > 1 && w.geometry.top() < bottom - kTrayHeight)
            out << w;
    }
    return out;
}

void doubleClick(QPoint at, const QString &display)
{
    run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat", "2", "--delay", "80", "1"},
        display);
}

} // namespace traydock
