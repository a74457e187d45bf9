// The source directory dialog on a folder made in a temporary directory.

#include "jukebox/SourceFolder.h"
#include "library/opend.h"
#include "platform/ErrorGuard.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include "TestFiles.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

using Names = std::vector<std::string>;

namespace {

struct Load {
    std::string folder;
    std::string startPath;
};

} // namespace

class TestOpenDialog : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    std::string m_home;
    std::string m_dir; // canonical: the dialog reads it back from getcwd
    std::string m_sub;
    std::unique_ptr<TOpenDialog> m_dialog;
    std::vector<Load> m_loads;
    int m_draws = 0;
    std::vector<std::string> m_events;

    std::vector<std::string> listItems(QListWidget *list) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->data(Qt::UserRole).toByteArray().toStdString());
        return out;
    }

    // The dialog lists nothing while hidden: every look at its lists is at
    // it shown, as the user sees them.
    static bool shown(TOpenDialog &d)
    {
        d.show();
        return QTest::qWaitForWindowExposed(&d);
    }

    static void selectFile(TOpenDialog &d, int row)
    {
        d.FileListBox1->setCurrentIndex(d.FileListBox1->model()->index(row, 0));
    }

    static QString fileText(const TOpenDialog &d, int row)
    {
        return d.FileListBox1->model()->index(row, 0).data().toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_home = currentDirectory();
        m_dir = QFile::encodeName(QFileInfo(m_tmp.path()).canonicalFilePath()).toStdString();
        m_sub = m_dir + "/Sub Folder";
        for (const char *name : {"b.mp3", "A.MP3", "c.txt"})
            writeFile(m_dir + "/" + name);
        QCOMPARE(mkdir(m_sub.c_str(), 0755), 0);
        QCOMPARE(mkdir((m_dir + "/Another").c_str(), 0755), 0);
        writeFile(m_sub + "/x.mp3");
        writeFile(m_sub + "/Caf\xe9.mp3");
    }

    void init()
    {
        QVERIFY(QDir::setCurrent(QString::fromStdString(m_dir)));
        m_dialog = std::make_unique<TOpenDialog>();
        m_loads.clear();
        m_events.clear();
        m_draws = 0;
        m_dialog->onOpen = [this](const std::string &folder, const std::string &start) {
            m_loads.push_back({folder, start});
            m_events.push_back("open");
        };
        m_dialog->onMaskChanged = [this](const std::string &mask) { m_events.push_back("mask " + mask); };
        m_dialog->onDrawList = [this] {
            ++m_draws;
            m_events.push_back("drawlist");
        };
    }

    void cleanup()
    {
        m_dialog.reset();
        errorguard::reporter() = nullptr;
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(QString::fromStdString(m_home));
        // QDir cannot remove names that are not valid UTF-8.
        std::filesystem::remove_all(m_dir);
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << QRect(7, 27, 369, 105);
        QTest::newRow("FileListBox1") << "FileListBox1" << QRect(7, 136, 369, 49);
        QTest::newRow("DriveComboBox1") << "DriveComboBox1" << QRect(8, 191, 369, 19);
        QTest::newRow("Edit1") << "Edit1" << QRect(8, 216, 273, 21);
        QTest::newRow("FilterComboBox1") << "FilterComboBox1" << QRect(8, 248, 273, 21);
        QTest::newRow("Button1") << "Button1" << QRect(296, 216, 81, 25);
        QTest::newRow("Button2") << "Button2" << QRect(296, 248, 81, 25);
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        auto *w = m_dialog->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), place);
    }

    void appearance()
    {
        TOpenDialog &d = *m_dialog;
        QCOMPARE(d.windowTitle(), QString("Select Source Directory"));
        QCOMPARE(d.size(), QSize(384, 280));
        QVERIFY(d.isHidden());
        QVERIFY(!d.isModal());
        QCOMPARE(d.Label1->pos(), QPoint(8, 4));
        QCOMPARE(d.Button1->text(), QString("Open"));
        QCOMPARE(d.Button2->text(), QString("Cancel"));
        QCOMPARE(d.FilterComboBox1->count(), 2);
        QCOMPARE(d.FilterComboBox1->itemText(0), QString("Mp3 Files (*.mp3)"));
        QCOMPARE(d.FilterComboBox1->itemText(1), QString("All files (*.*)"));
        QCOMPARE(d.font().family(), QString("DejaVu Sans"));
        QCOMPARE(d.FileListBox1->selectionMode(), QAbstractItemView::SingleSelection);
        for (QWidget *w : {static_cast<QWidget *>(d.DirectoryListBox1), static_cast<QWidget *>(d.FileListBox1),
                           static_cast<QWidget *>(d.DriveComboBox1)}) {
            QCOMPARE(w->palette().color(QPalette::Base), QColor(Qt::white));
            QCOMPARE(w->palette().color(QPalette::Text), QColor(0, 128, 0));
        }
        QCOMPARE(d.Label1->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    }

    void startsInTheWorkingDirectory()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        QCOMPARE(d.directory(), m_dir);
        QCOMPARE(d.mask(), QString("*.mp3"));
        QCOMPARE(d.fileNames(), (Names{"A.MP3", "b.mp3"}));
        QCOMPARE(d.Edit1->text(), QString("*.mp3"));
        QCOMPARE(d.selectedIndex(), -1);
        QVERIFY(d.Label1->text().endsWith(QFileInfo(m_tmp.path()).fileName()));
    }

    // What a hidden dialog was told shows once it is shown; shown, it
    // relists at once.
    void listsOnlyWhenShown_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("mask");
        QTest::addColumn<QByteArrayList>("listed");
        QTest::newRow("as made") << QByteArray() << QByteArray() << QByteArrayList{"A.MP3", "b.mp3"};
        QTest::newRow("folder set") << QByteArray("Sub Folder") << QByteArray()
                                    << QByteArrayList{"Caf\xe9.mp3", "x.mp3"};
        QTest::newRow("mask set") << QByteArray() << QByteArray("*.*") << QByteArrayList{"A.MP3", "b.mp3", "c.txt"};
    }
    void listsOnlyWhenShown()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, mask);
        QFETCH(QByteArrayList, listed);
        TOpenDialog &d = *m_dialog;
        const auto current = [&d] {
            return d.DirectoryListBox1->currentItem()->data(Qt::UserRole).toByteArray().toStdString();
        };
        if (!folder.isEmpty())
            QVERIFY(d.setDirectory(folder.toStdString()));
        if (!mask.isEmpty())
            d.setMask(mask.toStdString());
        QVERIFY(d.fileNames().empty());
        QCOMPARE(d.DirectoryListBox1->count(), 0);
        QCOMPARE(d.DriveComboBox1->count(), 0);

        QVERIFY(shown(d));
        Names expected;
        for (const QByteArray &name : listed)
            expected.push_back(name.toStdString());
        QCOMPARE(d.fileNames(), expected);
        QCOMPARE(current(), d.directory());
        QVERIFY(d.DriveComboBox1->currentIndex() >= 0);
        QVERIFY(d.setDirectory(m_dir + "/Another"));
        QCOMPARE(current(), m_dir + "/Another");
        QVERIFY(d.Label1->text().endsWith("Another"));

        // Hidden again, it keeps what it showed until it is shown again.
        d.hide();
        QVERIFY(d.setDirectory(m_sub));
        QCOMPARE(current(), m_dir + "/Another");
        QVERIFY(shown(d));
        QCOMPARE(current(), m_sub);
        QCOMPARE(d.fileNames(), (Names{"Caf\xe9.mp3", "x.mp3"}));
    }

    void setDirectoryRelistsAndLeavesTheWorkingFolder()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        QVERIFY(d.setDirectory(m_sub));
        QCOMPARE(d.directory(), m_sub);
        QCOMPARE(currentDirectory(), m_dir);
        QCOMPARE(d.fileNames(), (Names{"Caf\xe9.mp3", "x.mp3"}));
        QCOMPARE(fileText(d, 0), QString::fromUtf8("Café.mp3"));
        QVERIFY(d.Label1->text().endsWith("Sub Folder"));

        // A folder that cannot be entered changes nothing.
        QVERIFY(!d.setDirectory(m_dir + "/missing"));
        QVERIFY(!d.setDirectory(m_dir + "/b.mp3"));
        QCOMPARE(d.directory(), m_sub);
        // A relative folder is taken against the dialog's own.
        QVERIFY(d.setDirectory(".."));
        QCOMPARE(d.directory(), m_dir);

        QVERIFY(d.setDirectory("/"));
        QCOMPARE(d.directory(), std::string("/"));
        QCOMPARE(d.DriveComboBox1->currentData().toByteArray(), QByteArray("/"));
    }

    void directoryListShowsAncestorsThenSubfolders()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        const Names entries = listItems(d.DirectoryListBox1);
        // "/" and every ancestor down to the folder, then its subfolders.
        Names expected = {"/"};
        for (std::size_t slash = m_dir.find('/', 1); slash != std::string::npos; slash = m_dir.find('/', slash + 1))
            expected.push_back(m_dir.substr(0, slash));
        expected.push_back(m_dir);
        expected.push_back(m_dir + "/Another");
        expected.push_back(m_sub);
        QCOMPARE(entries, expected);
        const int current = int(expected.size()) - 3;
        QCOMPARE(d.DirectoryListBox1->currentRow(), current);
        const int depth = d.DirectoryListBox1->item(current)->data(Qt::UserRole + 1).toInt();
        QCOMPARE(d.DirectoryListBox1->item(current + 1)->data(Qt::UserRole + 1).toInt(), depth + 1);
        QCOMPARE(d.DirectoryListBox1->item(current + 2)->text(), QString("Sub Folder"));
    }

    void activatingAnEntryEntersIt()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        const int row = d.DirectoryListBox1->count() - 1;
        d.DirectoryListBox1->setFocus();
        d.DirectoryListBox1->setCurrentRow(row);
        QTest::keyClick(d.DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(d.directory(), m_sub);
        QCOMPARE(currentDirectory(), m_dir);
        QVERIFY(m_loads.empty()); // Enter in the list must not press "Open"

        // Sub Folder has no subfolders: it is the last entry, its parent above.
        const int parent = d.DirectoryListBox1->count() - 2;
        QCOMPARE(d.DirectoryListBox1->item(parent)->data(Qt::UserRole).toByteArray().toStdString(), m_dir);
        const QRect r = d.DirectoryListBox1->visualItemRect(d.DirectoryListBox1->item(parent));
        // A real double click: the first click, then the second press that
        // the platform turns into a double click.
        QTest::mousePress(d.DirectoryListBox1->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseRelease(d.DirectoryListBox1->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(d.DirectoryListBox1->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(d.directory(), m_dir);
        QCOMPARE(d.fileNames(), (Names{"A.MP3", "b.mp3"}));
    }

    void driveChooser()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        QComboBox *drives = d.DriveComboBox1;
        const int root = drives->findData(QByteArray("/"));
        QCOMPARE(root, 0);
        const QByteArray home = qgetenv("HOME");
        if (!home.isEmpty() && QFileInfo(QString::fromLocal8Bit(home)).isDir() && home != "/")
            QVERIFY(drives->findData(home) >= 0);
        // No volume twice.
        QSet<QByteArray> seen;
        for (int i = 0; i < drives->count(); ++i) {
            const QByteArray path = drives->itemData(i).toByteArray();
            QVERIFY2(!seen.contains(path), path.constData());
            seen.insert(path);
        }
        emit drives->activated(root);
        QCOMPARE(d.directory(), std::string("/"));
        QCOMPARE(currentDirectory(), m_dir);
    }

    void filterChooserSwitchesMasks()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        d.FilterComboBox1->setCurrentIndex(1);
        QCOMPARE(d.mask(), QString("*.*"));
        QCOMPARE(d.fileNames(), (Names{"A.MP3", "b.mp3", "c.txt"}));
        QCOMPARE(d.Edit1->text(), QString("*.*"));
        d.FilterComboBox1->setCurrentIndex(0);
        QCOMPARE(d.mask(), QString("*.mp3"));
        QCOMPARE(d.fileNames(), (Names{"A.MP3", "b.mp3"}));

        // A mask set from outside moves the chooser when it has the entry.
        d.setMask("*.*");
        QCOMPARE(d.FilterComboBox1->currentIndex(), 1);
        d.setMask("*.txt;*.MP3");
        QCOMPARE(d.fileNames(), (Names{"A.MP3", "b.mp3", "c.txt"}));
        QCOMPARE(d.Edit1->text(), QString("*.txt;*.MP3"));
        // Every mask chosen is handed on, for the folder loads to take.
        QCOMPARE(m_events, (Names{"mask *.*", "mask *.mp3", "mask *.*", "mask *.txt;*.MP3"}));
    }

    void editFollowsTheSelection()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        QVERIFY(d.setDirectory(m_sub));
        selectFile(d, 0);
        QCOMPARE(d.selectedIndex(), 0);
        QCOMPARE(d.Edit1->text(), QString::fromUtf8("Café.mp3"));
        selectFile(d, 1);
        QCOMPARE(d.Edit1->text(), QString("x.mp3"));
        d.FileListBox1->clearSelection();
        QCOMPARE(d.selectedIndex(), -1);
        QCOMPARE(d.Edit1->text(), QString("*.mp3"));
        // Relisting drops the selection and shows the mask again.
        selectFile(d, 1);
        d.setMask("*.*");
        QCOMPARE(d.selectedIndex(), -1);
        QCOMPARE(d.Edit1->text(), QString("*.*"));
    }

    void typedMaskOrFolder()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        d.Edit1->setFocus();
        d.Edit1->setText("*.TXT");
        QTest::keyClick(d.Edit1, Qt::Key_Return);
        QCOMPARE(d.mask(), QString("*.TXT"));
        QCOMPARE(d.fileNames(), Names{"c.txt"});
        QVERIFY(m_loads.empty()); // Enter in the edit must not press "Open"
        d.Edit1->setText("Sub Folder");
        QTest::keyClick(d.Edit1, Qt::Key_Return);
        QCOMPARE(d.directory(), m_sub);
        QVERIFY(m_loads.empty());
    }

    void openHandsTheListToTheCatalogue_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("startName");
        QTest::newRow("nothing selected") << -1 << QByteArray();
        QTest::newRow("first") << 0 << QByteArray("Caf\xe9.mp3");
        QTest::newRow("second") << 1 << QByteArray("x.mp3");
    }
    void openHandsTheListToTheCatalogue()
    {
        QFETCH(int, row);
        QFETCH(QByteArray, startName);
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        QVERIFY(d.setDirectory(m_sub));
        if (row >= 0)
            selectFile(d, row);
        d.Button1Click();
        QCOMPARE(m_loads.size(), std::size_t(1));
        QCOMPARE(m_loads[0].folder, m_sub);
        QCOMPARE(m_loads[0].startPath, startName.isEmpty() ? std::string() : m_sub + "/" + startName.toStdString());
        QCOMPARE(m_events, (Names{"open", "drawlist"}));
        QCOMPARE(currentDirectory(), m_dir);
    }

    void openOnAnEmptyFolder()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(d.setDirectory(m_dir + "/Another"));
        d.Button1Click();
        QCOMPARE(m_loads.size(), std::size_t(1));
        QCOMPARE(m_loads[0].folder, m_dir + "/Another");
        QCOMPARE(m_loads[0].startPath, std::string());
        QCOMPARE(m_draws, 1);
    }

    void failingLoadSkipsTheDrawing()
    {
        TOpenDialog &d = *m_dialog;
        d.onOpen = [](const std::string &, const std::string &) {
            throw std::runtime_error("Cannot open file /x/b.mp3");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, d.Button1Click());
        QCOMPARE(m_draws, 0);

        // Pressed by the user, the failure goes to the reporter and stops there.
        std::vector<std::string> reported;
        errorguard::reporter() = [&](const std::string &m) { reported.push_back(m); };
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(d.Button1, Qt::LeftButton);
        QCOMPARE(reported, Names{"Cannot open file /x/b.mp3"});
        QCOMPARE(m_draws, 0);
        QVERIFY(d.isVisible());
    }

    void cancelHides()
    {
        TOpenDialog &d = *m_dialog;
        QVERIFY(shown(d));
        QVERIFY(d.setDirectory(m_sub));
        selectFile(d, 1);
        QTest::mouseClick(d.Button2, Qt::LeftButton);
        QVERIFY(d.isHidden());
        QVERIFY(m_loads.empty());
        // Kept between showings.
        d.show();
        QCOMPARE(d.directory(), m_sub);
        QCOMPARE(d.selectedIndex(), 1);
        d.Button2Click();
        QVERIFY(d.isHidden());
    }
};

QTEST_MAIN(TestOpenDialog)
#include "tst_opendialog.moc"
