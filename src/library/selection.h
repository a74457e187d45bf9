#pragma once
// The selection list window: the catalogue as title cards, three at a time,
// or as a plain browse list; its menu carries the source and play-order settings.
//
// The designer's names, kept: TFileList1 is this window; drawlist turns the
// card page forward and prevlist back (Timer1Timer every 3 s in Cycle view);
// CycleMode/BrowseMode...Click switch the views, NewSource1Click opens the
// Open Source dialog (TOpenDialog, opend.h), OpenPlaylist1Click a playlist,
// AddToPlaylist1Click queues the browse list's chosen entry.

#include <QAction>
#include <QImage>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "jukebox/Catalogue.h"

class EntryListModel;
class QListView;
class QMenu;
class QTimer;
class JukeboxController;
class JukeboxMain;

class TFileList1 : public QWidget {
    Q_OBJECT
public:
    TFileList1(JukeboxMain *main, JukeboxController *controller);
    ~TFileList1() override;

    // Creation in its start-up order: cards, docking, the button panel's menu.
    void FormCreate();

    void drawlist();
    void prevlist();
    void refrsh();
    // A new catalogue: the cards start again at its first record.
    void resetCards() { listCursor = 1; }

    // Items of this window's menu that the main window's menu clicks.
    void clickOpenPlaylist() { OpenPlaylist1->trigger(); }
    void clickCycleMode() { CycleMode1->trigger(); }
    void clickBrowseMode() { BrowseMode1->trigger(); }
    void clickSingleSource() { SingleSource1->trigger(); }
    void clickMultipleSources() { MultipleSources1->trigger(); }
    void clickJukeboxPlay() { Playback1->trigger(); }
    void clickAlbumPlay() { Albumplay1->trigger(); }

    int listCursor = 0;
    std::array<TMpegFileRef, 3> shownCards;
    int pickedCard = 0;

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

    // The browse list's entries, as bytes: the controller's browse lines.
    std::vector<std::string> browseEntries() const;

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
    void followSettings();
    // The browse list's view, made when first needed.
    QListView *browseList();
    // Browse Mode's list is on screen.
    bool browsing() const;

    JukeboxMain *m_main;
    JukeboxController *m_controller;
    QImage m_surface;

    QListView *MainListBox = nullptr;
    EntryListModel *m_browse = nullptr;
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
};
