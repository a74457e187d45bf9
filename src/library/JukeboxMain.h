#pragma once
// What the side windows need of the main window. The main window lives above
// this layer, so the side windows see it through this interface; main.cpp
// hands each window the pointers it needs. The jukebox's state itself is the
// controller's.

#include <QChar>
#include <Qt>

class QObject;
class QWidget;
class QMenu;

class JukeboxMain {
public:
    virtual ~JukeboxMain() = default;

    virtual QWidget *mainWindow() = 0;

    // Keys passed on from a side window, with that window as sender.
    virtual void FormKeyPress(QObject *sender, QChar &key) = 0;
    virtual void FormKeyDown(QObject *sender, int key, Qt::KeyboardModifiers shift) = 0;

    // Menu items of the main window that side windows click or check.
    virtual void clickSelections() = 0;
    virtual void clickPlaylist() = 0;
    virtual void clickOpenSource() = 0;
    virtual void checkCycleMode() = 0;
    virtual void checkBrowseMode() = 0;
    // The selection window gives the main window's button panel its own menu.
    virtual void setButtonPanelMenu(QMenu *menu) = 0;
};
