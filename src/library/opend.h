#pragma once
// The "Select Source Directory" dialog: a modeless browser of drives,
// directories and the files of one directory, whose "Open" picks the
// directory (and a selected track) for the catalogue to load. Paths stay
// bytes throughout; each list entry keeps its bytes in Qt::UserRole. The
// dialog never changes the process's working directory. It reads the file
// system only while shown: a directory or mask set while it is hidden is
// listed when it is next shown, so a hidden dialog costs nothing however
// large the folder the jukebox loads.

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class EntryListModel;
class QListView;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class TOpenDialog : public QDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget *parent = nullptr);
    ~TOpenDialog() override;

    // "Open": the folder to load and the path of the track to start ("" for
    // none). The load hides this dialog when it succeeds.
    std::function<void(const std::string &folder, const std::string &startPath)> onOpen;
    // The file mask chosen, which folder loads take.
    std::function<void(const std::string &mask)> onMaskChanged;
    // The selection window's drawlist.
    std::function<void()> onDrawList;

    // The file list's entries in their listed order, as bytes (none until
    // the dialog has been shown).
    const std::vector<std::string> &fileNames() const;
    // The dialog's current directory, absolute ("/" keeps its separator).
    std::string directory() const;
    // Enters dir and relists (when next shown, if hidden); false (and
    // nothing changed) when dir cannot be entered.
    bool setDirectory(const std::string &dir);
    // Sets the file list's ";"-separated mask and relists as setDirectory does.
    void setMask(const std::string &mask);
    QString mask() const;
    // The last selected entry of the file list, -1 for none.
    int selectedIndex() const;

    // "Open": load the current directory, then draw the card view. A failing
    // load propagates and the card view is not drawn.
    void Button1Click();
    // "Cancel": hide; catalogue and directory stay.
    void Button2Click();

    QLabel *Label1 = nullptr;
    QListWidget *DirectoryListBox1 = nullptr;
    // A folder may hold a hundred thousand files: a view over their names,
    // without a widget item each.
    QListView *FileListBox1 = nullptr;
    QComboBox *DriveComboBox1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QComboBox *FilterComboBox1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void relist();
    void relistWhenShown();
    void selectDrive();
    void readDirectories();
    void readFiles();
    void readDrives();
    void showDirectoryLabel();
    void showFileName();
    void DirectoryListBox1Activated(QListWidgetItem *item);
    void DriveComboBox1Activated(int index);
    void FilterComboBox1Change(int index);
    void Edit1Return();

    EntryListModel *m_files = nullptr;
    std::string m_directory;
    std::string m_mask = "*.mp3";
    // Whether the lists show m_directory through m_mask.
    bool m_listed = false;
};
