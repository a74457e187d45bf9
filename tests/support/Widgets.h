#pragma once
// Finding a window's controls by their object names, as a user's tools would.

#include <QObject>
#include <QTest>
#include <QWidget>

template <typename T = QWidget>
T *child(const QObject &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control named %s", name);
    return found;
}
