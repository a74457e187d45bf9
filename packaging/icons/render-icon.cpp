// render-icon DIR SIZE...: writes the program icon, as the program paints
// it, into DIR/SIZExSIZE/apps/jubilo.png for each size (the hicolor layout).

#include "app/Pictures.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: render-icon DIR SIZE...\n");
        return EXIT_FAILURE;
    }
    const QString top = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "render-icon: bad size %s\n", argv[i]);
            return EXIT_FAILURE;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(size / 32.0, size / 32.0);
        pictures::paintProgramIcon(p);
        p.end();
        const QString dir = QString("%1/%2x%2/apps").arg(top).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + "/jubilo.png")) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(dir));
            return EXIT_FAILURE;
        }
    }
    return EXIT_SUCCESS;
}
