#pragma once
// The play queue window: a strip of queued track paths, the first plays next.

#include <QWidget>

class QLabel;
class QListWidget;
class QMenu;
class QTimer;
class JukeboxController;
class JukeboxMain;

class TPlaylist : public QWidget {
    Q_OBJECT
public:
    TPlaylist(JukeboxMain *main, JukeboxController *controller);

    // The number of lines shown, one for each queued path.
    int count() const;
    // The notice beside the count ("Added : 012"); empty clears it.
    void showAdded(const QString &text);

    void Play1Click();
    void PlayNext1Click();
    void Remove1Click();
    void Clear1Click();
    void Timer1Timer();

protected:
    void keyPressEvent(QKeyEvent *) override;
    void closeEvent(QCloseEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Draws the controller's queue.
    void showQueue();
    bool passKey(QObject *sender, QKeyEvent *event);

    JukeboxMain *m_main;
    JukeboxController *m_controller;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QTimer *Timer1 = nullptr;
    const QEvent *m_passedOn = nullptr;
};
