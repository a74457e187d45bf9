#include "support/RunningJubilo.h"
#include "support/TrayDock.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <algorithm>

QString RunningJubilo::xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

RunningJubilo::RunningJubilo(const QString &workDir, const QStringList &arguments,
                             const QProcessEnvironment &environment, const QByteArray &input)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(environment);
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    env.remove("QT_QPA_PLATFORM");
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(workDir);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QString(JUBILO_BIN) + "/jubilo", arguments);
    if (!m_process.waitForStarted(5000))
        return;
    // The loop below runs no events, so the input is flushed here.
    if (!input.isEmpty()) {
        m_process.write(input);
        m_process.waitForBytesWritten(5000);
    }
    m_process.closeWriteChannel();
    // The program may show its window by itself (no notification area,
    // nothing to play) while its icon docks, and a double click on the icon
    // hides a shown window. So the window is looked for before each click,
    // and a click that left no window shown is followed by another. A window
    // the program showed by itself just as a click went out may still be
    // hidden by that click: it counts once the click has had time to land.
    const QDeadlineTimer deadline(15000);
    QDeadlineTimer nextClick(0);
    QDeadlineTimer clickLanded(0);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // A message box at start is named after the program too.
        const QStringList found = visibleWindows(pid(), "^Jubilo$");
        const auto main = std::find_if(found.begin(), found.end(), [](const QString &id) {
            return !isDialog(id);
        });
        if (main != found.end() && clickLanded.hasExpired()) {
            m_window = main->toULongLong();
            break;
        }
        if (main == found.end() && nextClick.hasExpired()) {
            if (const auto icon = traydock::dockIcon(pid())) {
                traydock::doubleClick(icon->geometry.center());
                nextClick.setRemainingTime(1000);
                clickLanded.setRemainingTime(800);
            }
        }
        QThread::msleep(50);
    }
}

bool RunningJubilo::isDialog(const QString &window)
{
    QProcess p;
    p.start("xprop", {"-id", window, "_NET_WM_WINDOW_TYPE"});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().contains("_NET_WM_WINDOW_TYPE_DIALOG");
}

QStringList RunningJubilo::visibleWindows(qint64 pid, const QString &name)
{
    QStringList found = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", name})
                            .split('\n', Qt::SkipEmptyParts);
    if (const auto icon = traydock::dockIcon(pid))
        found.removeAll(QString::number(icon->id));
    return found;
}

RunningJubilo::~RunningJubilo()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QRect RunningJubilo::geometry() const
{
    QRect r;
    const QString shell = xdotool({"getwindowgeometry", "--shell", QString::number(m_window)});
    for (const QString &line : shell.split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X="))
            r.moveLeft(value.toInt());
        else if (line.startsWith("Y="))
            r.moveTop(value.toInt());
        else if (line.startsWith("WIDTH="))
            r.setWidth(value.toInt());
        else if (line.startsWith("HEIGHT="))
            r.setHeight(value.toInt());
    }
    return r;
}

QImage RunningJubilo::grab() const
{
    const QRect g = geometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
}

void RunningJubilo::key(const QString &keys) const
{
    xdotool({"windowactivate", "--sync", QString::number(m_window)});
    xdotool({"key", keys});
}

void RunningJubilo::click(QPoint local, int button) const
{
    xdotool({"mousemove", "--window", QString::number(m_window), QString::number(local.x()), QString::number(local.y()),
             "click", QString::number(button)});
}

QString RunningJubilo::output() const
{
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}
