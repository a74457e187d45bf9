// The user's music and playlists are only ever read: the built program plays
// through a folder from a .pls and an .m3u and works its windows, and
// afterwards every file in the folder, and the folder itself, is as before.
// An inotify watch on the folder also catches a file that was merely opened
// for writing (IN_CLOSE_WRITE) or had its attributes touched.

#include "support/RunningJubilo.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTones = QString(JUBILO_FIXTURES) + "/e2e-tones";

qint64 nanoseconds(const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// What a file is, as far as a change by the program could show.
struct Facts {
    QByteArray hash;
    qint64 size = -1;
    qint64 mtime = -1; // ns
    qint64 ctime = -1; // ns: also moves on chmod, rename, a new link
    uint mode = 0;
    quint64 inode = 0;

    bool operator==(const Facts &) const = default;
    QString describe() const
    {
        return QString("size %1, mtime %2 ns, ctime %3 ns, mode %4, inode %5, sha256 %6")
            .arg(size).arg(mtime).arg(ctime).arg(mode, 0, 8).arg(inode).arg(QString::fromLatin1(hash.toHex().left(16)));
    }
};

Facts factsOf(const QString &path)
{
    Facts f;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return f;
    f.size = st.st_size;
    f.mtime = nanoseconds(st.st_mtim);
    f.ctime = nanoseconds(st.st_ctim);
    f.mode = st.st_mode;
    f.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash h(QCryptographicHash::Sha256);
            h.addData(&file);
            f.hash = h.result();
        }
    }
    return f;
}

// The folder's own facts under "." and every entry in it, hidden ones too.
QMap<QString, Facts> snapshot(const QString &folder)
{
    QMap<QString, Facts> all;
    all.insert(".", factsOf(folder));
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        all.insert(name, factsOf(dir.filePath(name)));
    return all;
}

// Everything that changes a file or the folder, or shows a file was opened
// for writing, even if nothing was written.
class FolderWatch {
public:
    explicit FolderWatch(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM
                                            | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_watch >= 0; }
    // The events so far, one line each.
    QStringList events()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                m_events << QString("%1 on \"%2\"").arg(maskName(e->mask), e->len ? QFile::decodeName(e->name) : ".");
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return m_events;
    }

private:
    static QString maskName(uint32_t mask)
    {
        QStringList names;
        const std::pair<uint32_t, const char *> known[] = {
            {IN_CLOSE_WRITE, "closed after opening for writing"}, {IN_MODIFY, "written"}, {IN_ATTRIB, "attributes changed"},
            {IN_CREATE, "created"}, {IN_DELETE, "deleted"}, {IN_MOVED_FROM, "moved away"}, {IN_MOVED_TO, "moved in"},
            {IN_DELETE_SELF, "folder deleted"}, {IN_MOVE_SELF, "folder moved"}};
        for (const auto &[bit, name] : known)
            if (mask & bit)
                names << name;
        return names.join('+');
    }

    int m_fd = -1;
    int m_watch = -1;
    QStringList m_events;
};

QString playerctl(const QStringList &args)
{
    QProcess p;
    p.start("playerctl", QStringList{"-p", "jubilo"} + args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// "number name" of the playing track: its place in the catalogue (the end of
// its MPRIS track id) and its file name.
QString nowPlaying()
{
    const QString id = playerctl({"metadata", "mpris:trackid"});
    const QString path = QUrl(playerctl({"metadata", "xesam:url"})).toLocalFile();
    if (id.isEmpty() || path.isEmpty())
        return {};
    return id.section('/', -1).remove('\'') + " " + QFileInfo(path).fileName();
}

// Skips until every one of `tracks` has been the playing track, by Space in
// the main window and by MPRIS Next in turn, and returns what played.
// JukeBox play picks at random; a play-through of four tracks has taken
// under twenty skips, sixty leave room.
QSet<QString> playThrough(const RunningJubilo &jubilo, const QSet<QString> &tracks)
{
    // Every track typed into the queue first: JukeBox play alone may pick
    // the same few again and again when skips come milliseconds apart.
    for (int n = 1; n <= int(tracks.size()); ++n) {
        for (const QChar digit : QString("%1").arg(n, 3, 10, QChar('0')))
            jubilo.key(QString(digit));
    }
    QSet<QString> played, names;
    for (int skip = 0; skip < 60 && names != tracks; ++skip) {
        if (skip % 2)
            jubilo.key("space");
        else
            playerctl({"next"});
        QThread::msleep(300);
        const QString now = nowPlaying();
        if (!now.isEmpty()) {
            played.insert(now);
            names.insert(now.section(' ', 1));
        }
    }
    return played;
}

QSet<QString> namesOf(const QSet<QString> &played)
{
    QSet<QString> names;
    for (const QString &p : played)
        names.insert(p.section(' ', 1));
    return names;
}

} // namespace

class TestE2EUserFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playingChangesNothingInTheFolder();
};

void TestE2EUserFiles::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test.sh starts");
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the session bus that scripts/test.sh starts");
}

void TestE2EUserFiles::playingChangesNothingInTheFolder()
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("Music");
    QVERIFY(QDir().mkdir(folder));
    const QStringList names = QDir(kTones).entryList({"*.mp3"}).mid(0, 4);
    QCOMPARE(names.size(), 4);
    for (const QString &name : names)
        QVERIFY(QFile::copy(kTones + "/" + name, folder + "/" + name));
    {
        QFile pls(folder + "/list.pls");
        QVERIFY(pls.open(QIODevice::WriteOnly));
        pls.write("[playlist]\n");
        for (int i = 0; i < names.size(); ++i)
            pls.write(QString("File%1=%2\n").arg(i + 1).arg(names[i]).toUtf8());
        pls.write(QString("NumberOfEntries=%1\nVersion=2\n").arg(names.size()).toUtf8());
        // The .m3u names its tracks the other way round, one by its full path.
        QFile m3u(folder + "/list.m3u");
        QVERIFY(m3u.open(QIODevice::WriteOnly));
        m3u.write("#EXTM3U\n");
        for (int i = int(names.size()) - 1; i >= 0; --i)
            m3u.write(((i == 0 ? folder + "/" : QString()) + names[i] + "\n").toUtf8());
    }
    // Times in the past: a program that rewrote or touched a file could not
    // leave its time as it found it.
    const QDateTime past = QDateTime::fromSecsSinceEpoch(1600000000);
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + "/" + name);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
    }
    QThread::msleep(20); // the folder's ctime from the copies settles apart from anything later
    const QMap<QString, Facts> before = snapshot(folder);
    QCOMPARE(before.size(), 7);
    FolderWatch watch(folder);
    QVERIFY(watch.watching());

    const QSet<QString> tracks(names.begin(), names.end());
    {
        RunningJubilo jubilo(folder, {"list.pls"});
        QVERIFY2(jubilo.started(), qPrintable(jubilo.output()));
        QTRY_COMPARE_WITH_TIMEOUT(playerctl({"status"}), QString("Playing"), 5000);
        const QSet<QString> fromPls = playThrough(jubilo, tracks);
        QCOMPARE(namesOf(fromPls), tracks);

        // The .m3u, handed over as a second start would. It names the tracks
        // in the other order, so they come under other numbers.
        const QString m3uUrl = QUrl::fromLocalFile(folder + "/list.m3u").toString();
        playerctl({"open", m3uUrl});
        QTRY_COMPARE_WITH_TIMEOUT(playerctl({"status"}), QString("Playing"), 5000);
        const QSet<QString> fromM3u = playThrough(jubilo, tracks);
        QCOMPARE(namesOf(fromM3u), tracks);
        QVERIFY2(!fromPls.contains(fromM3u), "the .m3u was not loaded");

        // Every window and view, and a seek each way.
        for (const char *keys : {"ctrl+l", "ctrl+e", "ctrl+t", "ctrl+b", "ctrl+c", "Return", "Next", "Prior", "Left", "Right"}) {
            jubilo.key(keys);
            QThread::msleep(200);
        }
        QVERIFY2(RunningJubilo::visibleWindows(jubilo.pid(), "^Playlist$").size() == 1, "the queue window did not open");
        QVERIFY2(RunningJubilo::visibleWindows(jubilo.pid(), "^Selection List$").size() == 1,
                 "the selection window did not open");
        jubilo.key("space");
        QThread::msleep(500);
        jubilo.key("ctrl+x");
        QTRY_VERIFY2_WITH_TIMEOUT(jubilo.pid() == 0, "Ctrl+X did not end the program", 10000);
    }

    QStringList changes = watch.events();
    const QMap<QString, Facts> after = snapshot(folder);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            changes << QString("\"%1\" is gone").arg(it.key());
        else if (after.value(it.key()) != it.value())
            changes << QString("\"%1\" was %2, is %3").arg(it.key(), it.value().describe(), after.value(it.key()).describe());
    }
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            changes << QString("\"%1\" is new").arg(it.key());
    QVERIFY2(changes.isEmpty(), qPrintable(changes.join('\n')));
}

QTEST_MAIN(TestE2EUserFiles)
#include "tst_e2e_userfiles.moc"
