#pragma once
// The play queue window: a strip of queued track paths, the first plays next.

#include <QWidget>
#include <string>

class QLabel;
class QListWidget;
class QMenu;
class QTimer;
class JukeboxMain;

class TPlaylist : public QWidget {
    Q_OBJECT
public:
    explicit TPlaylist(JukeboxMain *main);

    // The queue: lines are paths exactly as the catalogue holds them.
    int count() const;
    std::string line(int index) const;
    void append(const std::string &path);
    void deleteLine(int index);
    // Case-insensitive exact search, as the selection window uses before appending.
    bool contains(const std::string &path) const;

    void Play1Click();
    void PlayNext1Click();
    void Remove1Click();
    void Clear1Click();
    void Timer1Timer();

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QTimer *Timer1 = nullptr;

protected:
    void keyPressEvent(QKeyEvent *) override;
    void closeEvent(QCloseEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void insertLine(int index, const std::string &path);
    bool passKey(QObject *sender, QKeyEvent *event);

    JukeboxMain *m_main;
    const QEvent *m_passedOn = nullptr;
};
