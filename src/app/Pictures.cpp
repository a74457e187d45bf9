#include "app/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pictures {

namespace {
const QColor kFace(0, 193, 0);
const QColor kEdge(0, 96, 0);

QPixmap blank(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

void triangle(QPainter &p, qreal left, qreal top, qreal w, qreal h)
{
    QPainterPath path;
    path.moveTo(left, top);
    path.lineTo(left + w, top + h / 2);
    path.lineTo(left, top + h);
    path.closeSubpath();
    p.drawPath(path);
}
} // namespace

void paintProgramIcon(QPainter &p)
{
    // A jukebox: an arched cabinet with a lit dome and a record window.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cabinet;
    cabinet.moveTo(4, 31);
    cabinet.lineTo(4, 14);
    cabinet.arcTo(QRectF(4, 1, 24, 26), 180, -180);
    cabinet.lineTo(28, 31);
    cabinet.closeSubpath();
    p.setPen(QPen(QColor(60, 55, 142), 1.5));
    p.setBrush(QColor(135, 90, 210));
    p.drawPath(cabinet);
    p.setBrush(QColor(255, 255, 128));
    p.drawEllipse(QRectF(9, 5, 14, 14));
    p.setBrush(QColor(0, 0, 83));
    p.drawEllipse(QRectF(12, 8, 8, 8));
    p.setBrush(Qt::cyan);
    p.drawRect(QRectF(8, 22, 16, 6));
}

QIcon programIcon()
{
    QPixmap pm = blank(32);
    QPainter p(&pm);
    paintProgramIcon(p);
    p.end();
    return QIcon(pm);
}

QIcon transport(Transport which)
{
    QPixmap pm = blank(20);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kEdge, 1));
    p.setBrush(kFace);
    switch (which) {
    case Restart:
        p.drawRect(QRectF(3, 4, 3, 12));
        triangle(p, 16, 4, -9, 12);
        break;
    case Play:
        triangle(p, 5, 3, 11, 14);
        break;
    case Stop:
        p.drawRect(QRectF(4, 4, 12, 12));
        break;
    case Pause:
        p.drawRect(QRectF(4, 4, 4, 12));
        p.drawRect(QRectF(12, 4, 4, 12));
        break;
    case Next:
        triangle(p, 3, 4, 9, 12);
        p.drawRect(QRectF(14, 4, 3, 12));
        break;
    }
    p.end();
    return QIcon(pm);
}

} // namespace pictures
