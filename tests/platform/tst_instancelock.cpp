// The host layer of the single-instance guard: the private runtime folder,
// flock() lock files (also against a killed holder), where the socket goes,
// the listener (also out of descriptors), the peer's user id and the
// message framing.
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/InstanceLock.h"

using instancelock::FrameReader;
using instancelock::LockFile;

namespace {

QByteArray header(quint32 length)
{
    return QByteArray::fromHex(QByteArray::number(length, 16).rightJustified(8, '0'));
}

QString privateTempFolder(const QString &tmp)
{
    return tmp + "/runtime-" + QString::number(getuid());
}

// A client connected to the socket at path, -1 when none.
int connectTo(const QString &path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int highestOpenDescriptor()
{
    int highest = 2;
    for (const QString &name : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        highest = std::max(highest, name.toInt());
    return highest;
}

void closeAll(std::vector<int> &fds)
{
    for (int fd : fds)
        close(fd);
    fds.clear();
}

} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
private slots:
    // $XDG_RUNTIME_DIR is taken only when it is a private folder of this
    // user; anything else (a shared /tmp, a link, another user's folder)
    // gives way to the private folder under the temporary folder.
    void runtimeDirectoryFromEnvironment_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("private folder") << "0700" << true;
        QTest::newRow("open to others") << "0755" << false;
        QTest::newRow("shared and sticky") << "1777" << false;
        QTest::newRow("group may write") << "0770" << false;
        QTest::newRow("link to a private folder") << "link" << false;
        QTest::newRow("another user's") << "other" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void runtimeDirectoryFromEnvironment()
    {
        QFETCH(QString, kind);
        QFETCH(bool, trusted);
        QTemporaryDir tmp, folder;
        QString runtime = folder.path();
        const QByteArray name = QFile::encodeName(runtime);
        if (kind.startsWith('0') || kind.startsWith('1')) {
            QVERIFY(chmod(name.constData(), mode_t(kind.toUInt(nullptr, 8))) == 0);
        } else if (kind == "link") {
            runtime = tmp.path() + "/link";
            QVERIFY(QFile::link(folder.path(), runtime));
        } else if (kind == "other") {
            if (getuid() != 0)
                QSKIP("needs root to give a folder to another user");
            QVERIFY(chown(name.constData(), 65534, 65534) == 0);
        } else if (kind == "missing") {
            runtime = folder.path() + "/missing";
        } else if (kind == "file") {
            runtime = folder.path() + "/file";
            QFile file(runtime);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        if (!trusted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(runtime)));
        QString error;
        const QString dir = instancelock::runtimeDirectory(&error);
        qunsetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(dir, trusted ? runtime : privateTempFolder(tmp.path()));
    }

    void privateFolderUnderTemp_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: not there yet
        QTest::addColumn<bool>("accepted");
        QTest::newRow("created") << -1 << true;
        QTest::newRow("ours, private") << 0700 << true;
        QTest::newRow("open to others") << 0755 << false;
    }
    void privateFolderUnderTemp()
    {
        QFETCH(int, existingMode);
        QFETCH(bool, accepted);
        QTemporaryDir tmp;
        const QString expected = tmp.path() + "/runtime-" + QString::number(getuid());
        if (existingMode >= 0) {
            QVERIFY(mkdir(expected.toLocal8Bit().constData(), 0700) == 0);
            QVERIFY(chmod(expected.toLocal8Bit().constData(), mode_t(existingMode)) == 0);
        }
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        QString error;
        const QString dir = instancelock::runtimeDirectory(&error);
        qunsetenv("TMPDIR");
        if (!accepted) {
            QVERIFY(dir.isEmpty());
            QVERIFY(error.contains(expected));
            return;
        }
        QCOMPARE(dir, expected);
        struct stat st {};
        QVERIFY(lstat(dir.toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void aSymlinkIsNotAFolder()
    {
        QTemporaryDir tmp, elsewhere;
        const QString link = tmp.path() + "/runtime-" + QString::number(getuid());
        QVERIFY(chmod(elsewhere.path().toLocal8Bit().constData(), 0700) == 0);
        QVERIFY(symlink(elsewhere.path().toLocal8Bit().constData(), link.toLocal8Bit().constData()) == 0);
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        QString error;
        QVERIFY(instancelock::runtimeDirectory(&error).isEmpty());
        qunsetenv("TMPDIR");
    }

    void oneHolderAtATime()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/x.OneInstance.Default";
        LockFile first(path), second(path);
        QCOMPARE(first.tryLock(), LockFile::Result::Acquired);
        QCOMPARE(second.tryLock(), LockFile::Result::Busy);
        QVERIFY(!second.locked());
        first.unlock();
        QCOMPARE(second.tryLock(), LockFile::Result::Acquired);
        struct stat st {};
        QVERIFY(stat(path.toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void aKilledHolderReleases()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/lock";
        int ready[2];
        QVERIFY(pipe(ready) == 0);
        const pid_t child = fork();
        if (child == 0) {
            LockFile held(path);
            const char c = held.tryLock() == LockFile::Result::Acquired ? '1' : '0';
            (void)!write(ready[1], &c, 1);
            for (;;)
                pause();
        }
        char c = 0;
        QCOMPARE(read(ready[0], &c, 1), ssize_t(1));
        QCOMPARE(c, '1');
        LockFile next(path);
        QCOMPARE(next.tryLock(), LockFile::Result::Busy);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        QCOMPARE(next.tryLock(), LockFile::Result::Acquired);
        close(ready[0]);
        close(ready[1]);
    }

    void aLockThatCannotBeMade_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << "/nonexistent-folder/lock";
        QTest::newRow("file as folder") << "FILE/lock";
        QTest::newRow("read-only file system") << "/proc/self/lock";
    }
    void aLockThatCannotBeMade()
    {
        QFETCH(QString, path);
        QTemporaryDir tmp;
        QFile file(tmp.path() + "/FILE");
        QVERIFY(file.open(QIODevice::WriteOnly));
        path.replace("FILE", file.fileName());
        LockFile lock(path);
        QCOMPARE(lock.tryLock(), LockFile::Result::Failed);
        QVERIFY(lock.error().startsWith(path + ": "));
    }

    // A lock file in the folder that is not this user's is not taken.
    void aLockFileOfAnotherUser()
    {
        if (getuid() != 0)
            QSKIP("needs root to give a file to another user");
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/lock";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        LockFile lock(path);
        QCOMPARE(lock.tryLock(), LockFile::Result::Failed);
        QVERIFY(!lock.locked());
        QVERIFY(lock.error().startsWith(path + ": "));
    }

    // A socket address holds 108 bytes with its terminator.
    void socketPaths_data()
    {
        QTest::addColumn<int>("folderLength");
        QTest::addColumn<bool>("inFolder");
        QTest::newRow("short") << 20 << true;
        QTest::newRow("longest that fits") << 107 - 1 - 12 << true;
        QTest::newRow("one byte more") << 107 - 12 << false;
        QTest::newRow("long") << 200 << false;
    }
    void socketPaths()
    {
        QFETCH(int, folderLength);
        QFETCH(bool, inFolder);
        QTemporaryDir tmp;
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        const QString folder = '/' + QString(folderLength - 1, 'd');
        const QString other = '/' + QString(folderLength - 1, 'e');
        const QString name("Title.Socket"); // 12 bytes
        QString error;
        if (!inFolder)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("too long"));
        const QString path = instancelock::socketPath(folder, name, &error);
        if (inFolder) {
            QCOMPARE(path, folder + '/' + name);
        } else {
            QVERIFY2(path.startsWith(privateTempFolder(tmp.path()) + '/'), qPrintable(path));
            QVERIFY(QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path)));
            // The same folder finds the same socket; another one its own.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("too long"));
            QCOMPARE(instancelock::socketPath(folder, name, &error), path);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("too long"));
            QVERIFY(instancelock::socketPath(other, name, &error) != path);
        }
        qunsetenv("TMPDIR");
    }

    void aListenerTakesConnections()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/socket";
        QFile stale(path); // a dead listener's file
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        std::vector<int> accepted;
        {
            instancelock::Listener listener([&](int fd) { accepted.push_back(fd); });
            QVERIFY2(listener.listen(path), qPrintable(listener.error()));
            const int client = connectTo(path);
            QVERIFY(client >= 0);
            QTRY_COMPARE(accepted.size(), size_t(1));
            QCOMPARE(instancelock::peerUid(accepted[0]), std::optional<uid_t>(getuid()));
            struct stat st {};
            QVERIFY(stat(QFile::encodeName(path).constData(), &st) == 0);
            QVERIFY(S_ISSOCK(st.st_mode));
            QCOMPARE(st.st_mode & 0777, mode_t(0600));

            // While it does not accept, connections wait in the queue.
            listener.setAccepting(false);
            const int waiting = connectTo(path);
            QVERIFY(waiting >= 0);
            QTest::qWait(100);
            QCOMPARE(accepted.size(), size_t(1));
            listener.setAccepting(true);
            QTRY_COMPARE(accepted.size(), size_t(2));
            close(client);
            close(waiting);
        }
        closeAll(accepted);
        QVERIFY(!QFile::exists(path)); // the listener takes its socket away
    }

    void aPathTooLongToListenAt()
    {
        instancelock::Listener listener([](int fd) { close(fd); });
        const QString path = "/tmp/" + QString(200, 'x');
        QVERIFY(!listener.listen(path));
        QVERIFY(listener.error().startsWith(path + ": "));
    }

    // When accept() finds no free descriptor, one connection is still taken
    // on the reserve and the rest wait, none hung up on: each is taken once
    // descriptors are free.
    void aListenerOutOfDescriptors()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/socket";
        std::vector<int> accepted;
        instancelock::Listener listener([&](int fd) { accepted.push_back(fd); });
        QVERIFY(listener.listen(path));
        std::vector<int> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(connectTo(path));
            QVERIFY(clients.back() >= 0);
        }
        // Every descriptor below a low limit taken, but for three.
        rlimit saved {};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        low.rlim_cur = rlim_t(highestOpenDescriptor() + 1 + 8);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        std::vector<int> fillers;
        for (int fd; (fd = dup(0)) >= 0;)
            fillers.push_back(fd);
        for (int i = 0; i < 3; ++i) {
            close(fillers.back());
            fillers.pop_back();
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("descriptors"));
        QTRY_COMPARE(listener.takenOnReserve(), 1);
        QTest::qWait(300);
        QVERIFY(!accepted.empty() && accepted.size() <= 4); // the three free descriptors and the reserve
        for (int client : clients) {
            char byte;
            QCOMPARE(recv(client, &byte, 1, MSG_DONTWAIT), ssize_t(-1)); // not hung up on
        }
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
        closeAll(fillers);
        QTRY_COMPARE(accepted.size(), size_t(20));

        closeAll(accepted);
        closeAll(clients);
        const int next = connectTo(path);
        QVERIFY(next >= 0);
        QTRY_COMPARE(accepted.size(), size_t(1));
        close(next);
        closeAll(accepted);
    }

    void peerOfASocketPair()
    {
        int fds[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        QCOMPARE(instancelock::peerUid(fds[0]), std::optional<uid_t>(getuid()));
        close(fds[0]);
        close(fds[1]);
        QCOMPARE(instancelock::peerUid(-1), std::optional<uid_t>());
    }

    void absolutePaths_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("expected"); // CWD/ stands for the working directory
        QTest::newRow("absolute") << QByteArray("/music/a b.mp3") << QByteArray("/music/a b.mp3");
        QTest::newRow("relative") << QByteArray("sub/list.pls") << QByteArray("CWD/sub/list.pls");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9 \"x\"") << QByteArray("CWD/caf\xe9 \"x\"");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void absolutePaths()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, expected);
        QTemporaryDir tmp;
        const QByteArray old = QDir::currentPath().toLocal8Bit();
        QVERIFY(QDir::setCurrent(tmp.path()));
        expected.replace("CWD/", QDir::currentPath().toLocal8Bit() + '/');
        QCOMPARE(instancelock::absolutePath(path), expected);
        QDir::setCurrent(QString::fromLocal8Bit(old));
    }

    void frames_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("payload");
        const QByteArray path("/m\xff\x01sic/\"a b\".mp3");
        const QByteArray framed = instancelock::frame(path);
        const QByteArray longest = '/' + QByteArray(instancelock::kMaxPayload - 1, 'x');
        using S = FrameReader::State;
        QTest::newRow("whole") << QList<QByteArray>{framed} << int(S::Complete) << path;
        QTest::newRow("byte by byte") << [&] {
            QList<QByteArray> l;
            for (char c : framed)
                l << QByteArray(1, c);
            return l;
        }() << int(S::Complete) << path;
        QTest::newRow("empty payload") << QList<QByteArray>{header(0)} << int(S::Complete) << QByteArray();
        QTest::newRow("longest path") << QList<QByteArray>{instancelock::frame(longest)} << int(S::Complete) << longest;
        QTest::newRow("cut short") << QList<QByteArray>{framed.left(framed.size() - 1)} << int(S::NeedMore) << QByteArray();
        QTest::newRow("half a header") << QList<QByteArray>{header(5).left(2)} << int(S::NeedMore) << QByteArray();
        QTest::newRow("longer than a path") << QList<QByteArray>{header(instancelock::kMaxPayload + 1)} << int(S::Broken) << QByteArray();
        QTest::newRow("huge length") << QList<QByteArray>{QByteArray("\xff\xff\xff\xff", 4)} << int(S::Broken) << QByteArray();
        QTest::newRow("more than announced") << QList<QByteArray>{framed + "x"} << int(S::Broken) << QByteArray();
        QTest::newRow("nothing after complete counts") << QList<QByteArray>{framed, "junk"} << int(S::Complete) << path;
        QTest::newRow("NUL byte") << QList<QByteArray>{instancelock::frame(QByteArray("/a.mp3\0/b", 9))} << int(S::Broken) << QByteArray();
        QTest::newRow("relative path") << QList<QByteArray>{instancelock::frame("a.mp3")} << int(S::Broken) << QByteArray();
    }
    void frames()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, state);
        QFETCH(QByteArray, payload);
        FrameReader reader;
        for (const QByteArray &p : pieces)
            reader.feed(p);
        QCOMPARE(int(reader.state()), state);
        QCOMPARE(reader.payload(), payload);
        QCOMPARE(reader.isList(), false);
    }

    // Several paths in one message, which a reader of single frames drops.
    void lists_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("byteByByte");
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<QByteArray>>("payloads");
        using S = FrameReader::State;
        const QList<QByteArray> three{"/m/b.mp3", QByteArray("/m/caf\xe9 \"x\".mp3"), "/m/a.mp3"};
        const QByteArray framed = instancelock::frameList(three);
        const QByteArray mark = header(instancelock::kListMark);
        QTest::newRow("three") << framed << false << int(S::Complete) << three;
        QTest::newRow("three, byte by byte") << framed << true << int(S::Complete) << three;
        QTest::newRow("one") << instancelock::frameList({"/a"}) << false << int(S::Complete) << QList<QByteArray>{"/a"};
        const QList<QByteArray> most(instancelock::kMaxListCount, '/' + QByteArray(instancelock::kMaxPayload - 1, 'x'));
        QTest::newRow("the most, each the longest") << instancelock::frameList(most) << false << int(S::Complete) << most;
        QTest::newRow("cut short") << framed.chopped(1) << false << int(S::NeedMore) << QList<QByteArray>{};
        QTest::newRow("a path missing") << mark + header(2) + instancelock::frame("/a") << false << int(S::NeedMore)
                                        << QList<QByteArray>{};
        QTest::newRow("more than announced") << framed + instancelock::frame("/x") << false << int(S::Broken)
                                             << QList<QByteArray>{};
        QTest::newRow("no paths") << mark + header(0) << false << int(S::Broken) << QList<QByteArray>{};
        QTest::newRow("too many") << mark + header(instancelock::kMaxListCount + 1) << false << int(S::Broken)
                                  << QList<QByteArray>{};
        QTest::newRow("a path too long") << mark + header(2) + instancelock::frame("/a")
                                                + header(instancelock::kMaxPayload + 1)
                                         << false << int(S::Broken) << QList<QByteArray>{};
        QTest::newRow("an empty path") << instancelock::frameList({"/a", ""}) << false << int(S::Broken)
                                       << QList<QByteArray>{};
        QTest::newRow("a relative path") << instancelock::frameList({"/a", "b.mp3"}) << false << int(S::Broken)
                                         << QList<QByteArray>{};
        QTest::newRow("a NUL byte") << instancelock::frameList({"/a", QByteArray("/b\0/c", 5)}) << false
                                    << int(S::Broken) << QList<QByteArray>{};
    }
    void lists()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, byteByByte);
        QFETCH(int, state);
        QFETCH(QList<QByteArray>, payloads);
        FrameReader reader;
        if (byteByByte) {
            for (char c : bytes)
                reader.feed(QByteArray(1, c));
        } else {
            reader.feed(bytes);
        }
        QCOMPARE(int(reader.state()), state);
        QCOMPARE(reader.payloads(), payloads);
        QCOMPARE(reader.isList(), state == int(FrameReader::State::Complete));
        QCOMPARE(reader.payload(), payloads.value(0));
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
