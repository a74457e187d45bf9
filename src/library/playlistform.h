#pragma once
// The play queue window: a strip of queued track paths, the first plays next.
//
// The designer's names, kept: TPlaylist is this window, ListBox1 the queue,
// Label1 its caption "PLAYLIST:", Label2 the count of entries, Label3 the
// notice ("Added : 007"); PopupMenu1's Play1Click plays the entry now,
// PlayNext1Click moves it to the top, Remove1Click and Clear1Click remove;
// Timer1Timer fits the window to its entries every second while it is shown.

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

    // The number of lines the list shows, one for each queued path.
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

public:
    // Fitted before it shows, and fitted every second while it does.
    void setVisible(bool visible) override;

private:
    // Draws the controller's queue.
    void showQueue();
    bool passKey(QObject *sender, QKeyEvent *event);
    // The queue's list, made when first needed.
    QListWidget *list();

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
