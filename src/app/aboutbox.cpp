#include "app/aboutbox.h"

#include "app/Pictures.h"
#include "library/WindowStyle.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>

TAboutBox1::TAboutBox1()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName("AboutBox1");
    setWindowTitle("About Jubilo");
    setFixedSize(391, 213);
    style::fill(this, style::kWindow);

    style::panel(this, "FrameTop", QRect(0, 0, 391, 10), style::kFrame);
    style::panel(this, "FrameBottom", QRect(0, 203, 391, 10), style::kFrame);
    style::panel(this, "FrameLeft", QRect(0, 0, 10, 213), style::kFrame);
    style::panel(this, "FrameRight", QRect(381, 0, 10, 213), style::kFrame);
    for (int x : {108, 263}) {
        auto *icon = new QLabel(this);
        icon->setGeometry(x, 12, 32, 32);
        icon->setPixmap(pictures::programIcon().pixmap(32, 32));
    }
    QFrame *title = style::panel(this, "ProductName", QRect(140, 16, 122, 27), style::kInset, "Jubilo v3.0");
    style::caption(title)->setFont(style::font(19));
    style::setTextColor(style::caption(title), style::kAqua);

    auto *text = new QTextEdit(this);
    text->setObjectName("Comments");
    text->setGeometry(0, 47, 391, 153);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(style::font(11));
    style::fill(text, style::kWindow);
    style::setTextColor(text, style::kYellow);
    // Qt HttpServer is GPL-3 only: the program as a whole is GPL-3, while
    // its own code stays MIT. Both are said.
    text->setPlainText(QString("A jukebox for MP3 files: type a number, pick a card, or let it play.\n\n"
                               "Built with Qt %1 (LGPL-3; Qt HttpServer GPL-3), TagLib, libmpg123, "
                               "libout123, libpulse, alsa-lib and libqrencode (LGPL-2.1), and libebur128 (MIT).\n\n"
                               "Jubilo's own code is MIT licensed; as it links Qt HttpServer, "
                               "the program as a whole is under the GNU GPL 3.")
                           .arg(qVersion()));
    text->selectAll();
    text->setAlignment(Qt::AlignCenter);
    text->moveCursor(QTextCursor::Start);

    QFrame *close = style::panel(this, "Button1", QRect(161, 169, 75, 25), style::kFrame, "CLOSE");
    style::setTextColor(style::caption(close), style::kAqua);
    style::caption(close)->setFont(style::font(11, true));
    close->setCursor(Qt::PointingHandCursor);
    close->installEventFilter(this);
    m_close = close;
}

void TAboutBox1::Button1Click()
{
    hide();
}

bool TAboutBox1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_close && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Button1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
