// The host layer of the single-instance guard: the private runtime folder,
// flock() lock files (also against a killed holder), the peer's user id and
// the message framing.
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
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

} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
private slots:
    void runtimeDirectoryFromEnvironment()
    {
        qputenv("XDG_RUNTIME_DIR", "/some/runtime");
        QString error;
        QCOMPARE(instancelock::runtimeDirectory(&error), QString("/some/runtime"));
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
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
