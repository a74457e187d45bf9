#pragma once
// The program's own pictures, painted in code: the jukebox icon and the
// twenty-pixel transport symbols.

#include <QIcon>

class QPainter;

namespace pictures {

enum Transport { Restart, Play, Stop, Pause, Next };

// Paints the program icon into the square (0, 0) to (32, 32); scale the
// painter for other sizes.
void paintProgramIcon(QPainter &p);
QIcon programIcon();
QIcon transport(Transport which);

} // namespace pictures
