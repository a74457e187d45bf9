#pragma once
// A program's windows as the X server sees them, and its icon in jwm's
// notification area (the dock in the tray bar along the bottom of the screen,
// as scripts/lib/xserver.sh starts it).

#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace traydock {

struct XWindow {
    quint64 id = 0;
    QRect geometry; // on the screen
    bool viewable = false;
};

// Runs an X tool on the display of env and returns its standard output.
QString run(const QString &tool, const QStringList &args, const QString &display = {});

QList<XWindow> windowsOf(qint64 pid, const QString &display = {});
// The viewable icon of pid inside the tray bar, if there is one.
std::optional<XWindow> dockIcon(qint64 pid, const QString &display = {});
// Viewable windows of pid outside the tray bar (its real windows).
QList<XWindow> shownWindows(qint64 pid, const QString &display = {});
void doubleClick(QPoint at, const QString &display = {});

} // namespace traydock
