#pragma once
// The program's one place that shows failures: a message box that does not
// run a nested event loop. A message equal to the one shown last is not shown
// again until the user has done something in between (a key, a click, a load),
// so a failure that repeats on every timer tick appears once. There is never
// more than one box: messages that come while it is open are added to it.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class ErrorReporter : public QObject {
    Q_OBJECT
public:
    ErrorReporter();
    ~ErrorReporter() override;

    void show(const QString &message);
    // Something the user did: the next message is shown even if it repeats.
    void userActed() { m_last.clear(); }

    QString lastShown() const { return m_last; }
    int shownCount() const { return m_shown; }

    // The box on screen, if any.
    QMessageBox *box() const { return m_box; }

    static ErrorReporter *instance();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QMessageBox> m_box;
    QString m_last;
    int m_shown = 0;
};
