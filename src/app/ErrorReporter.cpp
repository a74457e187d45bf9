#include "app/ErrorReporter.h"

#include "platform/ErrorGuard.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>

namespace {
ErrorReporter *g_instance = nullptr;
}

ErrorReporter::ErrorReporter()
{
    g_instance = this;
    qApp->installEventFilter(this);
    errorguard::reporter() = [this](const std::string &message) {
        show(QString::fromLocal8Bit(message.c_str()));
    };
}

ErrorReporter::~ErrorReporter()
{
    errorguard::reporter() = nullptr;
    g_instance = nullptr;
}

ErrorReporter *ErrorReporter::instance()
{
    return g_instance;
}

void ErrorReporter::show(const QString &message)
{
    if (message == m_last)
        return;
    m_last = message;
    ++m_shown;
    // One box at a time: what goes wrong while it is open is added to it.
    if (m_box && m_box->isVisible()) {
        m_box->setText(m_box->text() + "\n" + message);
        return;
    }
    m_box = new QMessageBox(QMessageBox::Critical, "Jubilo", message, QMessageBox::Ok);
    m_box->setObjectName("ErrorMessage");
    // Messages name files: their names are text, not markup.
    m_box->setTextFormat(Qt::PlainText);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setModal(false);
    m_box->show();
}

bool ErrorReporter::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        userActed();
        break;
    default:
        break;
    }
    return false;
}
