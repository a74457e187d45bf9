#pragma once
// The program's own pictures, painted in code: the jukebox icon and the
// twenty-pixel transport symbols.

#include <QIcon>

namespace pictures {

enum Transport { Restart, Play, Stop, Pause, Next };

QIcon programIcon();
QIcon transport(Transport which);

} // namespace pictures
