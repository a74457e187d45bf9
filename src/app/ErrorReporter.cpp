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
    auto *box = new QMessageBox(QMessageBox::Critical, "Jubilo", message, QMessageBox::Ok);
    box->setObjectName("ErrorMessage");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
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
