#include "library/opend.h"

#include "jukebox/SourceFolder.h"
#include "library/EntryListModel.h"
#include "library/WindowStyle.h"
#include "platform/ErrorGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QColor kGreen(0, 128, 0);
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndent = 10;

QByteArray bytesOf(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string bytesOf(const QListWidgetItem *item)
{
    return item->data(Qt::UserRole).toByteArray().toStdString();
}

// A directory list box indents each entry by its depth below the root.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem shifted = option;
        shifted.rect.setLeft(option.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex &index) { return index.data(kLevelRole).toInt() * kIndent; }
};

void whiteWithGreenText(QWidget *w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::Text, kGreen);
    p.setColor(QPalette::ButtonText, kGreen);
    p.setColor(QPalette::WindowText, kGreen);
    w->setPalette(p);
}

std::string childPath(const std::string &dir, const std::string &name)
{
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

bool isDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeDirectory()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

// Whether dir lies in (or is) the folder root.
bool isUnder(const std::string &dir, const std::string &root)
{
    if (root == "/")
        return dir.starts_with('/');
    return dir == root || (dir.starts_with(root) && dir.size() > root.size() && dir[root.size()] == '/');
}

} // namespace

TOpenDialog::TOpenDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("OpenDialog");
    setWindowTitle("Select Source Directory");
    setModal(false);
    setFixedSize(384, 280);
    setFont(style::font(11));

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->move(8, 4);
    whiteWithGreenText(Label1);

    DirectoryListBox1 = new QListWidget(this);
    DirectoryListBox1->setObjectName("DirectoryListBox1");
    DirectoryListBox1->setGeometry(7, 27, 369, 105);
    DirectoryListBox1->setItemDelegate(new IndentDelegate(DirectoryListBox1));
    DirectoryListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    whiteWithGreenText(DirectoryListBox1);

    m_files = new EntryListModel(this);
    FileListBox1 = new QListView(this);
    FileListBox1->setObjectName("FileListBox1");
    FileListBox1->setGeometry(7, 136, 369, 49);
    FileListBox1->setModel(m_files);
    FileListBox1->setUniformItemSizes(true);
    FileListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    whiteWithGreenText(FileListBox1);

    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setObjectName("DriveComboBox1");
    DriveComboBox1->setGeometry(8, 191, 369, 19);
    whiteWithGreenText(DriveComboBox1);

    Edit1 = new QLineEdit(m_mask.c_str(), this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(8, 216, 273, 21);

    FilterComboBox1 = new QComboBox(this);
    FilterComboBox1->setObjectName("FilterComboBox1");
    FilterComboBox1->setGeometry(8, 248, 273, 21);
    FilterComboBox1->addItem("Mp3 Files (*.mp3)", QByteArray("*.mp3"));
    FilterComboBox1->addItem("All files (*.*)", QByteArray("*.*"));

    Button1 = new QPushButton("Open", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(296, 216, 81, 25);
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(296, 248, 81, 25);
    // Enter in the edit sets a mask; it must not press "Open" as well.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    connectGuarded(Button1, &QPushButton::clicked, this, &TOpenDialog::Button1Click);
    connectGuarded(Button2, &QPushButton::clicked, this, &TOpenDialog::Button2Click);
    connectGuarded(DirectoryListBox1, &QListWidget::itemActivated, this, &TOpenDialog::DirectoryListBox1Activated);
    connectGuarded(DriveComboBox1, &QComboBox::activated, this, &TOpenDialog::DriveComboBox1Activated);
    connectGuarded(FilterComboBox1, &QComboBox::currentIndexChanged, this, &TOpenDialog::FilterComboBox1Change);
    connectGuarded(FileListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   &TOpenDialog::showFileName);
    connectGuarded(Edit1, &QLineEdit::returnPressed, this, &TOpenDialog::Edit1Return);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_directory = currentDirectory();
}

TOpenDialog::~TOpenDialog() = default;

const std::vector<std::string> &TOpenDialog::fileNames() const
{
    return m_files->entries();
}

std::string TOpenDialog::directory() const
{
    return m_directory;
}

bool TOpenDialog::setDirectory(const std::string &dir)
{
    const std::string absolute = enterableFolder(dir.starts_with('/') ? dir : childPath(m_directory, dir));
    if (absolute.empty())
        return false;
    m_directory = absolute;
    relistWhenShown();
    return true;
}

void TOpenDialog::setMask(const std::string &mask)
{
    m_mask = mask;
    if (onMaskChanged)
        onMaskChanged(m_mask);
    {
        const QSignalBlocker blocker(FilterComboBox1);
        const int entry = FilterComboBox1->findData(bytesOf(mask));
        if (entry >= 0)
            FilterComboBox1->setCurrentIndex(entry);
    }
    relistWhenShown();
}

QString TOpenDialog::mask() const
{
    return displayText(m_mask);
}

int TOpenDialog::selectedIndex() const
{
    const QModelIndexList selected = FileListBox1->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.last().row();
}

void TOpenDialog::Button1Click()
{
    const int index = selectedIndex();
    const std::string startPath = index >= 0 ? childPath(m_directory, fileNames()[std::size_t(index)]) : std::string();
    if (onOpen)
        onOpen(m_directory, startPath);
    if (onDrawList)
        onDrawList();
}

void TOpenDialog::Button2Click()
{
    hide();
}

void TOpenDialog::relist()
{
    showDirectoryLabel();
    readDirectories();
    readFiles();
    selectDrive();
    m_listed = true;
}

void TOpenDialog::relistWhenShown()
{
    m_listed = false;
    if (isVisible())
        relist();
}

void TOpenDialog::selectDrive()
{
    // The drive of a folder is the deepest listed root it lies under.
    int best = -1;
    std::size_t bestSize = 0;
    for (int i = 0; i < DriveComboBox1->count(); ++i) {
        const std::string root = DriveComboBox1->itemData(i).toByteArray().toStdString();
        if (isUnder(m_directory, root) && (best < 0 || root.size() > bestSize)) {
            best = i;
            bestSize = root.size();
        }
    }
    DriveComboBox1->setCurrentIndex(best);
}

void TOpenDialog::showDirectoryLabel()
{
    const QString text = displayText(m_directory);
    Label1->setText(Label1->fontMetrics().elidedText(text, Qt::ElideMiddle, width() - 16));
    Label1->adjustSize();
}

void TOpenDialog::readDirectories()
{
    DirectoryListBox1->clear();
    if (m_directory.empty())
        return;
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const auto add = [&](const std::string &path, const std::string &name, int level, const QIcon &icon) {
        // Filled before it joins the list: an item made in its list looks
        // itself up there (through all the items before it) when its text
        // is set, which makes a long list quadratic.
        auto *item = new QListWidgetItem(icon, displayText(name));
        item->setData(Qt::UserRole, bytesOf(path));
        item->setData(kLevelRole, level);
        DirectoryListBox1->addItem(item);
        return item;
    };

    // The ancestors from the root down, the current folder last.
    int level = 0;
    QListWidgetItem *current = add("/", "/", level, open);
    std::size_t start = 1;
    while (start < m_directory.size()) {
        std::size_t end = m_directory.find('/', start);
        if (end == std::string::npos)
            end = m_directory.size();
        if (end > start)
            current = add(m_directory.substr(0, end), m_directory.substr(start, end - start), ++level, open);
        start = end + 1;
    }
    for (const std::string &name : listDirectories(m_directory))
        add(childPath(m_directory, name), name, level + 1, closed);
    DirectoryListBox1->setCurrentItem(current);
    DirectoryListBox1->scrollToItem(current);
}

void TOpenDialog::readFiles()
{
    m_files->setEntries(listFiles(m_directory, m_mask));
    showFileName();
}

void TOpenDialog::readDrives()
{
    const QSignalBlocker blocker(DriveComboBox1);
    DriveComboBox1->clear();
    std::vector<std::string> seen;
    const auto add = [&](const std::string &path, const QString &label) {
        if (path.empty() || std::find(seen.begin(), seen.end(), path) != seen.end() || !isDirectory(path))
            return;
        seen.push_back(path);
        QString text = displayText(path);
        if (!label.isEmpty())
            text += " [" + label + "]";
        DriveComboBox1->addItem(text, bytesOf(path));
    };
    add("/", {});
    add(homeDirectory(), {});
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        add(QFile::encodeName(volume.rootPath()).toStdString(), volume.name());
    }
}

void TOpenDialog::showFileName()
{
    const int index = selectedIndex();
    Edit1->setText(index >= 0 ? displayText(fileNames()[std::size_t(index)]) : mask());
}

void TOpenDialog::DirectoryListBox1Activated(QListWidgetItem *item)
{
    if (item)
        setDirectory(bytesOf(item));
}

void TOpenDialog::DriveComboBox1Activated(int index)
{
    const std::string root = DriveComboBox1->itemData(index).toByteArray().toStdString();
    // A volume gone since the list was read: stay where we are.
    if (!setDirectory(root))
        relist();
}

void TOpenDialog::FilterComboBox1Change(int index)
{
    if (index >= 0)
        setMask(FilterComboBox1->itemData(index).toByteArray().toStdString());
}

void TOpenDialog::Edit1Return()
{
    const std::string text = Edit1->text().toStdString();
    if (text.empty())
        return;
    if (text.find_first_of("*?") != std::string::npos) {
        setMask(text);
        return;
    }
    const std::string path = text.starts_with('/') ? text : childPath(m_directory, text);
    if (isDirectory(path)) {
        setDirectory(path);
        return;
    }
    // A listed name: select it.
    const std::vector<std::string> &names = fileNames();
    if (const auto it = std::find(names.begin(), names.end(), text); it != names.end())
        FileListBox1->setCurrentIndex(m_files->index(int(it - names.begin())));
}

void TOpenDialog::showEvent(QShowEvent *event)
{
    // Volumes come and go (a stick plugged in while the dialog was hidden).
    readDrives();
    if (m_listed)
        selectDrive();
    else
        relist();
    QDialog::showEvent(event);
}
