#pragma once
// The selection list window: the catalogue as title cards, three at a time,
// or as a plain browse list; its menu carries the source and play-order settings.

#include <QAction>
#include <QImage>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "jukebox/Catalogue.h"

class QListWidget;
class QMenu;
class QTimer;
class JukeboxMain;
class TOpenDialog;
class TPlaylist;

class TFileList1 : public QWidget {
    Q_OBJECT
public:
    TFileList1(JukeboxMain *main, TOpenDialog *opend);
    ~TFileList1() override;

    // Creation in its stated order: cards, docking, the start-up folder load,
    // the button panel's menu, then the command-line argument.
    void FormCreate(const std::vector<std::string> &arguments);
    void setPlaylistWindow(TPlaylist *playlist) { m_playlist = playlist; }

    void addplaylist(const std::string &fileName);
    void drawlist();
    void prevlist();
    void refrsh();

    bool singleSource() const { return SingleSource1->isChecked(); }
    bool jukeboxMode() const { return Playback1->isChecked(); }

    int listCursor = 0;
    std::array<TMpegFileRef, 3> shownCards;
    int pickedCard = 0;

    QListWidget *MainListBox = nullptr;
    QTimer *Timer1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QAction *NewSource1 = nullptr;
    QAction *OpenPlaylist1 = nullptr;
    QAction *CycleMode1 = nullptr;
    QAction *BrowseMode1 = nullptr;
    QAction *SingleSource1 = nullptr;
    QAction *MultipleSources1 = nullptr;
    QAction *Playback1 = nullptr;
    QAction *Albumplay1 = nullptr;
    QAction *AddToPlaylist1 = nullptr;
    QAction *CycleMode2 = nullptr;
    QAction *BrowseMode2 = nullptr;

    // Handlers
    void NewSource1Click();
    void OpenPlaylist1Click();
    void CycleMode1Click();
    void BrowseMode1Click();
    void CycleMode2Click();
    void BrowseMode2Click();
    void AddToPlaylist1Click();
    void FormMouseDown(Qt::MouseButton button, int y);
    void FormKeyPress(QChar key);

    // The browse list's entries, as bytes.
    std::vector<std::string> browseEntries() const;
    void setBrowseEntries(const std::vector<std::string> &entries);

    // The surface the cards are drawn on; painted as it stands.
    const QImage &surface() const { return m_surface; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void closeEvent(QCloseEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void call(int x, int y, int k, int n);
    void jukebox(int x, int y, const TMpegFile &record);
    int cardHeight() const { return height() / 3; }
    void queueIfAbsent(const std::string &path);

    JukeboxMain *m_main;
    TOpenDialog *m_opend;
    TPlaylist *m_playlist = nullptr;
    QImage m_surface;
};
