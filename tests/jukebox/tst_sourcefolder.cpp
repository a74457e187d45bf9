// Folder listing, path cutting and the start-up argument rule, on folders
// made in a temporary directory.

#include "jukebox/SourceFolder.h"

#include "Unprivileged.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(StartArgument)

namespace {

QString show(const Names &names)
{
    QStringList out;
    for (const std::string &n : names)
        out << QString::fromLatin1(QByteArray::fromStdString(n).toPercentEncoding(" :'\"[]().;"));
    return out.join(" | ");
}

} // namespace

class TestSourceFolder : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    std::string m_dir;   // the listing folder
    std::string m_start; // start-up argument cases
    std::string m_home;  // the working directory to come back to

    std::string at(const std::string &name) const { return m_dir + "/" + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_home = ::currentDirectory();
        const std::string root = QFile::encodeName(m_tmp.path()).toStdString();
        m_dir = root + "/list";
        m_start = root + "/start";
        QCOMPARE(mkdir(m_dir.c_str(), 0755), 0);
        QCOMPARE(mkdir(m_start.c_str(), 0755), 0);

        for (const char *name : {"a.mp3", "B.MP3", "c.Mp3", "d.mp2", "noext", "e.txt", "Zed.mp3", "zed.mp3",
                                 ".hidden.mp3", "song.mp3.bak"})
            writeFile(at(name));
        QCOMPARE(mkdir(at("x.mp3").c_str(), 0755), 0);
        QCOMPARE(mkdir(at("Alpha").c_str(), 0755), 0);
        QCOMPARE(mkdir(at("beta").c_str(), 0755), 0);
        QCOMPARE(mkfifo(at("pipe.mp3").c_str(), 0644), 0);
        QCOMPARE(symlink("a.mp3", at("link.mp3").c_str()), 0);
        QCOMPARE(symlink("nowhere.mp3", at("dead.mp3").c_str()), 0);
        QCOMPARE(symlink("/dev/null", at("null.mp3").c_str()), 0);
        QCOMPARE(symlink("beta", at("gamma").c_str()), 0);

        for (const char *name : {"list.pls", "LIST.PLS", "list.m3u", "LIST.M3U8", "list.M3u", "list.m3u9", "t.mp3", "t.mp2", "t.mpg", "T.MP3", "noext", "t.p", "t.xyz"})
            writeFile(m_start + "/" + name);
        QCOMPARE(mkdir((m_start + "/album.plx").c_str(), 0755), 0);
        writeFile(m_start + "/album.plx/readme");
        QCOMPARE(mkfifo((m_start + "/pipe.mp3").c_str(), 0644), 0);
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(QString::fromStdString(m_home));
        // QDir cannot remove names that are not valid UTF-8.
        std::filesystem::remove_all(QFile::encodeName(m_tmp.path()).toStdString());
    }

    void listFiles_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<Names>("expected");
        const Names mp3 = {".hidden.mp3", "a.mp3", "B.MP3", "c.Mp3", "link.mp3", "Zed.mp3", "zed.mp3"};
        const Names all = {".hidden.mp3", "a.mp3", "B.MP3", "c.Mp3", "d.mp2", "e.txt", "link.mp3", "noext",
                           "song.mp3.bak", "Zed.mp3", "zed.mp3"};
        QTest::newRow("mp3 in any case") << "*.mp3" << mp3;
        QTest::newRow("mask in capitals") << "*.MP3" << mp3;
        QTest::newRow("star dot star lists names without a dot") << "*.*" << all;
        QTest::newRow("star") << "*" << all;
        Names two = mp3;
        two.insert(two.begin() + 4, "d.mp2");
        QTest::newRow("two patterns") << "*.mp3;*.mp2" << two;
        QTest::newRow("blanks around patterns") << " *.mp2 ; e.TXT " << Names{"d.mp2", "e.txt"};
        QTest::newRow("question mark") << "?.mp3" << Names{"a.mp3", "B.MP3", "c.Mp3"};
        QTest::newRow("trailing dot star matches no extension") << "noext.*" << Names{"noext"};
        QTest::newRow("no match") << "*.ogg" << Names{};
        QTest::newRow("empty mask") << "" << Names{};
        QTest::newRow("only separators") << ";;" << Names{};
    }
    void listFiles()
    {
        QFETCH(QString, mask);
        QFETCH(Names, expected);
        // Subfolders (x.mp3), the FIFO, the device and the dangling link are
        // never listed; the FIFO is never opened, or this would hang.
        const Names got = ::listFiles(m_dir, mask.toStdString());
        QCOMPARE(show(got), show(expected));
    }

    void unreadableFolder_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::newRow("missing") << QString::fromStdString(m_dir + "/missing");
        QTest::newRow("a file") << QString::fromStdString(at("a.mp3"));
        QTest::newRow("a FIFO") << QString::fromStdString(at("pipe.mp3"));
    }
    void unreadableFolder()
    {
        QFETCH(QString, dir);
        QVERIFY(::listFiles(dir.toStdString(), "*.*").empty());
        QVERIFY(::listDirectories(dir.toStdString()).empty());
    }

    void folderWithoutReadPermission()
    {
        if (runningAsRoot()) {
            QCOMPARE(runAsNobody({"folderWithoutReadPermission"}), 0);
            return;
        }
        const std::string locked = m_dir + "/../locked";
        QCOMPARE(mkdir(locked.c_str(), 0755), 0);
        writeFile(locked + "/a.mp3");
        QCOMPARE(chmod(locked.c_str(), 0), 0);
        QVERIFY(::listFiles(locked, "*.*").empty());
        QCOMPARE(chmod(locked.c_str(), 0755), 0);
        QCOMPARE(::listFiles(locked, "*.*"), Names{"a.mp3"});
    }

    void listDirectories()
    {
        // Links to folders count as folders; "." and ".." never show.
        QCOMPARE(show(::listDirectories(m_dir)), show(Names{"Alpha", "beta", "gamma", "x.mp3"}));
    }

    void exactBytes()
    {
        // Latin-1 and other odd names come back byte for byte.
        const std::string dir = m_dir + "/../odd";
        QCOMPARE(mkdir(dir.c_str(), 0755), 0);
        const Names names = {"Caf\xe9 - Ol\xe9.mp3", "It's \"Quoted\" [live] (1).mp3", "Live: Encore.mp3",
                             "Z\xc3\xbcrich \xc3\xa9t\xc3\xa9.mp3"};
        for (const std::string &n : names)
            writeFile(dir + "/" + n);
        QCOMPARE(show(::listFiles(dir, "*.mp3")), show(names));
        QCOMPARE(::displayText(names[0]), QString::fromUtf8("Café - Olé.mp3"));
        QCOMPARE(::displayText(names[3]), QString::fromUtf8("Zürich été.mp3"));
    }

    void matchesMask_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("matches");
        QTest::newRow("brackets are literal") << "[ab].mp3" << "[ab].mp3" << true;
        QTest::newRow("brackets are no set") << "a.mp3" << "[ab].mp3" << false;
        QTest::newRow("backslash is literal") << "a\\b.mp3" << "a\\b.mp3" << true;
        QTest::newRow("backslash escapes nothing") << "ab.mp3" << "a\\b.mp3" << false;
        QTest::newRow("leading dot matched by star") << ".x.mp3" << "*.mp3" << true;
        QTest::newRow("extension must end the name") << "a.mp3.bak" << "*.mp3" << false;
        QTest::newRow("second pattern") << "a.mp2" << "*.mp3;*.MP2" << true;
        QTest::newRow("colon is ordinary") << "Live: Encore.mp3" << "Live: *" << true;
    }
    void matchesMask()
    {
        QFETCH(QString, name);
        QFETCH(QString, mask);
        QFETCH(bool, matches);
        QCOMPARE(::matchesMask(name.toStdString(), mask.toStdString()), matches);
    }

    void sortNames()
    {
        // Equal but for case: the byte order decides, so the result never
        // depends on the order the folder gave.
        Names a = {"b", "\xc3\xa9", "B", "a", "A", "\xc3\x89"};
        Names b(a.rbegin(), a.rend());
        ::sortNames(a);
        ::sortNames(b);
        const Names expected = {"A", "a", "B", "b", "\xc3\x89", "\xc3\xa9"};
        QCOMPARE(show(a), show(expected));
        QCOMPARE(show(b), show(expected));
    }

    void displayText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("Artist - Title.mp3") << "Artist - Title.mp3";
        QTest::newRow("utf-8") << QByteArray("Gr\xc3\xbc\xc3\x9f") << QString::fromUtf8("Grüß");
        QTest::newRow("latin-1") << QByteArray("Gr\xfc\xdf") << QString::fromUtf8("Grüß");
        QTest::newRow("overlong utf-8 is latin-1") << QByteArray("\xc0\xaf") << QString::fromUtf8("À¯");
        QTest::newRow("cut utf-8 is latin-1") << QByteArray("a\xc3") << QString::fromUtf8("aÃ");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void displayText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(::displayText(bytes.toStdString()), text);
    }

    void cutting_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("bare");
        QTest::newRow("absolute") << "/home/u/Music/a.mp3" << "/home/u/Music" << "a.mp3";
        QTest::newRow("in the root") << "/a.mp3" << "/" << "a.mp3";
        QTest::newRow("bare name") << "a.mp3" << "" << "a.mp3";
        QTest::newRow("relative") << "Music/Live: Encore.mp3" << "Music" << "Live: Encore.mp3";
        QTest::newRow("colon is no drive") << "C:song.mp3" << "" << "C:song.mp3";
        QTest::newRow("doubled separator") << "/x//y.mp3" << "/x" << "y.mp3";
        QTest::newRow("doubled root") << "//y.mp3" << "/" << "y.mp3";
        QTest::newRow("trailing separator") << "/dir/" << "/dir" << "";
        QTest::newRow("root") << "/" << "/" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void cutting()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        QFETCH(QString, bare);
        QCOMPARE(QString::fromStdString(folderPart(fileName.toStdString())), folder);
        QCOMPARE(QString::fromStdString(bareName(fileName.toStdString())), bare);
    }

    void paths()
    {
        QVERIFY(QDir::setCurrent(QString::fromStdString(m_dir)));
        const std::string here = ::currentDirectory();
        const std::string canonical = QFile::encodeName(QFileInfo(QString::fromStdString(m_dir)).canonicalFilePath()).toStdString();
        QCOMPARE(here, canonical);
        QCOMPARE(absolutePath("a.mp3"), here + "/a.mp3");
        QCOMPARE(absolutePath("/x/a.mp3"), std::string("/x/a.mp3"));
        QCOMPARE(joinPath("/", "a"), std::string("/a"));
        QCOMPARE(joinPath("/m/", "a"), std::string("/m/a"));
        QCOMPARE(joinPath("/m", "a"), std::string("/m/a"));
        // A folder that can be entered, as an absolute path without detours.
        QCOMPARE(enterableFolder("."), canonical);
        QCOMPARE(enterableFolder(m_dir + "/../" + bareName(m_dir)), canonical);
        QCOMPARE(enterableFolder(m_dir + "/missing"), std::string());
        QCOMPARE(enterableFolder(""), std::string());
        QCOMPARE(enterableFolder(at("a.mp3")), std::string());
        QVERIFY(QDir::setCurrent(QString::fromStdString(m_home)));
    }

    void classifyStartArgument_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<StartArgument>("kind");
        const QString s = QString::fromStdString(m_start);
        QTest::newRow("playlist") << s + "/list.pls" << StartArgument::Playlist;
        QTest::newRow("playlist in capitals") << s + "/LIST.PLS" << StartArgument::Ignore;
        QTest::newRow("m3u") << s + "/list.m3u" << StartArgument::Playlist;
        QTest::newRow("m3u8 in capitals") << s + "/LIST.M3U8" << StartArgument::Playlist;
        QTest::newRow("m3u in mixed case") << s + "/list.M3u" << StartArgument::Playlist;
        QTest::newRow("m3u9") << s + "/list.m3u9" << StartArgument::Ignore;
        QTest::newRow("mp3") << s + "/t.mp3" << StartArgument::Track;
        QTest::newRow("mp2") << s + "/t.mp2" << StartArgument::Track;
        QTest::newRow("mpg") << s + "/t.mpg" << StartArgument::Track;
        QTest::newRow("MP3 in capitals") << s + "/T.MP3" << StartArgument::Ignore;
        QTest::newRow("no extension") << s + "/noext" << StartArgument::Ignore;
        QTest::newRow("extension too short") << s + "/t.p" << StartArgument::Ignore;
        QTest::newRow("other extension") << s + "/t.xyz" << StartArgument::Ignore;
        QTest::newRow("dot in the folder only") << s + "/album.plx/readme" << StartArgument::Ignore;
        QTest::newRow("folder") << s << StartArgument::Folder;
        QTest::newRow("folder with a dot") << s + "/album.plx" << StartArgument::Folder;
        QTest::newRow("relative folder") << "." << StartArgument::Folder;
        QTest::newRow("missing path") << s + "/missing.mp3" << StartArgument::Ignore;
        QTest::newRow("FIFO named mp3") << s + "/pipe.mp3" << StartArgument::Ignore;
        QTest::newRow("empty") << "" << StartArgument::Ignore;
    }
    void classifyStartArgument()
    {
        QFETCH(QString, arg);
        QFETCH(StartArgument, kind);
        const std::string before = ::currentDirectory();
        QCOMPARE(::classifyStartArgument(arg.toStdString()), kind);
        QCOMPARE(::currentDirectory(), before);
    }

    void folderThatCannotBeEntered()
    {
        if (runningAsRoot()) {
            QCOMPARE(runAsNobody({"folderThatCannotBeEntered"}), 0);
            return;
        }
        const std::string locked = m_start + "/locked";
        QCOMPARE(mkdir(locked.c_str(), 0600), 0);
        QCOMPARE(::classifyStartArgument(locked), StartArgument::Ignore);
        QCOMPARE(chmod(locked.c_str(), 0700), 0);
        QCOMPARE(::classifyStartArgument(locked), StartArgument::Folder);
    }
};

QTEST_GUILESS_MAIN(TestSourceFolder)
#include "tst_sourcefolder.moc"
