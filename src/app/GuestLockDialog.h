#pragma once
// The host's PIN for the guest lock: typed twice to lock, once to unlock.
// Not modal, and never a box a guest must dismiss: a wrong PIN is said in
// the dialog itself.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class JukeboxController;

class TGuestLockDialog : public QDialog {
    Q_OBJECT
public:
    explicit TGuestLockDialog(JukeboxController *controller, QWidget *parent = nullptr);

    // Shows the dialog for what the lock's state asks: locking or unlocking.
    void ask();
    // "Lock" or "Unlock".
    void OkClick();

    QLineEdit *Pin = nullptr;
    QLineEdit *Again = nullptr;
    QLabel *Note = nullptr;
    QPushButton *OkButton = nullptr;

private:
    JukeboxController *m_controller;
};
