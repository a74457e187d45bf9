// A Qt Widgets program that does nothing: one label it never shows and a
// tray icon, no timer, no sound. Its memory is what any tray program built
// on Qt Widgets starts from. Runs until killed.

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("floor"));
    QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_MediaPlay));
    tray.show();
    return app.exec();
}
