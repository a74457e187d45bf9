#pragma once
// The built program running under the test X server, seen from outside:
// its window found by process id with xdotool, its pixels from the screen.

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class RunningJubilo {
public:
    // Starts bin/jubilo in workDir with the arguments, in a private runtime
    // folder, with the variables of `environment` added to the test's own,
    // and shows its main window as a user would: a double click on its icon
    // in the notification area (without one it shows by itself).
    // `input` goes to its standard input (a PIN), which is then closed.
    RunningJubilo(const QString &workDir, const QStringList &arguments = {},
                  const QProcessEnvironment &environment = {}, const QByteArray &input = {});
    ~RunningJubilo();

    bool started() const { return m_window != 0; }
    qint64 pid() const { return m_process.processId(); }
    // The main window's X id, found within a few seconds of start.
    quint64 window() const { return m_window; }
    // Geometry from the X server.
    QRect geometry() const;
    // What the screen shows in the main window's place.
    QImage grab() const;
    // Sends keys to the main window through xdotool ("0", "space", "ctrl+l" ...).
    void key(const QString &keys) const;
    void click(QPoint local, int button = 1) const;
    QString output() const;

    static QString xdotool(const QStringList &args);
    // Ids of the shown windows of pid whose name matches, not counting its
    // icon in the notification area (which Qt names after the program too).
    static QStringList visibleWindows(qint64 pid, const QString &name);
    // Whether an X window is a dialog (a message box is one, the main window not).
    static bool isDialog(const QString &window);

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    quint64 m_window = 0;
};
