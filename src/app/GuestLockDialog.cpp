#include "app/GuestLockDialog.h"

#include "app/Pictures.h"
#include "jukebox/JukeboxController.h"
#include "platform/ErrorGuard.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TGuestLockDialog::TGuestLockDialog(JukeboxController *controller, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
{
    setObjectName("GuestLockDialog");
    setWindowTitle("Guest Lock");
    setWindowIcon(pictures::programIcon());
    setModal(false);
    const auto pinField = [this](const char *name) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setEchoMode(QLineEdit::Password);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,8}"), edit));
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        return edit;
    };
    Pin = pinField("Pin");
    Again = pinField("Again");
    Note = new QLabel(this);
    Note->setObjectName("Note");
    Note->setTextFormat(Qt::PlainText);
    OkButton = new QPushButton(this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    auto *cancel = new QPushButton("Cancel", this);

    auto *form = new QFormLayout;
    form->addRow("PIN (4 to 8 digits):", Pin);
    form->addRow("Again:", Again);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connectGuarded(OkButton, &QPushButton::clicked, this, &TGuestLockDialog::OkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
}

void TGuestLockDialog::ask()
{
    const bool locking = !m_controller->locked();
    Pin->clear();
    Again->clear();
    Note->clear();
    Again->setVisible(locking);
    if (auto *form = findChild<QFormLayout *>())
        form->setRowVisible(Again, locking);
    OkButton->setText(locking ? "Lock" : "Unlock");
    show();
    raise();
    activateWindow();
    Pin->setFocus();
}

void TGuestLockDialog::OkClick()
{
    const QString pin = Pin->text();
    if (!m_controller->locked()) {
        if (!GuestLock::validPin(pin)) {
            Note->setText("The PIN has four to eight digits.");
        } else if (pin != Again->text()) {
            Note->setText("The two PINs differ.");
        } else if (m_controller->lockGuests(pin)) {
            hide();
            return;
        }
        Again->clear();
        return;
    }
    switch (m_controller->unlockGuests(pin)) {
    case GuestLock::Unlock::Unlocked:
        hide();
        return;
    case GuestLock::Unlock::WrongPin:
        Note->setText("Wrong PIN.");
        break;
    case GuestLock::Unlock::Waiting:
        Note->setText(QString("Too many wrong PINs: try again in %1 s.")
                          .arg((m_controller->guestLock().waitLeftMs() + 999) / 1000));
        break;
    }
    Pin->clear();
}
