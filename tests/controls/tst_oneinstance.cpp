// TkitOneInstance between real processes (the kit_helper program): the first
// copy runs, later ones hand it their argument and end; killed copies, copies
// started together, other users, broken messages, a running copy that cannot
// be reached and one that is flooded with connections.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "controls/kitComponents.h"
#include "platform/InstanceLock.h"

namespace {

const QString kHelper = QString(JUBILO_BIN) + "/kit_helper";
const QStringList kAsNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// The temporary folder of every copy: the guard's fallback folder under it
// must not be shared with tests that run beside this one.
QString g_tmp;

// One started kit_helper and the lines it printed.
class Copy {
public:
    // The last of args may hold any bytes; it reaches the program unchanged.
    Copy(const QString &runtime, const QStringList &options, const QByteArray &argument = {},
        const QString &workDir = {}, const QStringList &prefix = {}, const QString &tmp = g_tmp)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("TMPDIR", tmp);
        m_process.setProcessEnvironment(env);
        if (!workDir.isEmpty())
            m_process.setWorkingDirectory(workDir);
        QStringList args = prefix;
        if (argument.isNull()) {
            args << kHelper << options;
        } else {
            // Through the shell's printf, so that bytes that are not UTF-8 stay bytes.
            QString escaped;
            for (char c : argument)
                escaped += QString("\\%1").arg(uint(uchar(c)), 3, 8, QChar('0'));
            args << "bash" << "-c" << R"sh(exec "$0" "${@:1:$#-1}" "$(printf "${!#}")")sh" << kHelper << options << escaped;
        }
        const QString program = args.takeFirst();
        m_process.start(program, args);
    }
    ~Copy()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The next line starting with prefix, waiting for it; empty when none came.
    QByteArray line(const QByteArray &prefix, int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            m_out += m_process.readAllStandardOutput();
            while (true) {
                const qsizetype nl = m_out.indexOf('\n', m_pos);
                if (nl < 0)
                    break;
                const QByteArray l = m_out.mid(m_pos, nl - m_pos);
                m_pos = nl + 1;
                if (l.startsWith(prefix))
                    return l;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(50);
        }
    }
    // Also true when it ended while this process ran its event loop.
    bool ended(int ms = 10000)
    {
        const bool finished = m_process.state() == QProcess::NotRunning ? m_process.error() != QProcess::FailedToStart
                                                                        : m_process.waitForFinished(ms);
        return finished && m_process.exitStatus() == QProcess::NormalExit;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    int exitCode() const { return m_process.exitCode(); }
    // What the copy wrote on standard error, waiting until it holds awaited.
    QByteArray errors(const QByteArray &awaited = {}, int ms = 5000)
    {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            m_err += m_process.readAllStandardError();
            if (m_err.contains(awaited) || deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return m_err;
            m_process.waitForReadyRead(50);
        }
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    qsizetype m_pos = 0;
};

// What the first copy prints for the arguments it received.
QByteArray received(const QList<QByteArray> &arguments, bool visible = true)
{
    QList<QByteArray> hex;
    for (const QByteArray &a : arguments)
        hex << a.toHex();
    return "received " + hex.join(',') + " visible=" + QByteArray::number(visible) + " minimized=0";
}

QByteArray received(const QByteArray &argument, bool visible = true)
{
    return received(QList<QByteArray>{argument}, visible);
}

QString socketOf(Copy &first)
{
    return QString::fromLocal8Bit(first.line("running ").mid(8));
}

// A later copy that ends after handing on its argument.
bool handsOn(const QString &runtime, const QByteArray &argument, const QStringList &options = {})
{
    Copy later(runtime, options, argument);
    return later.line("second") == "second" && later.ended() && later.exitCode() == 0;
}

constexpr char kUnguarded[] = "runs without its guard against a second copy";

// Connections to a socket that send nothing, as many as it takes within ms.
std::vector<int> holdConnections(const QString &socketPath, int count, int ms)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(socketPath);
    qstrncpy(addr.sun_path, name.constData(), sizeof addr.sun_path);
    std::vector<int> held;
    const QDeadlineTimer deadline(ms);
    while (int(held.size()) < count && !deadline.hasExpired()) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            held.push_back(fd);
            continue;
        }
        const int code = errno;
        close(fd);
        if (code != EAGAIN)
            break; // nobody listens any more
        QTest::qWait(1); // the queue is full: wait for the server to take some
    }
    return held;
}

} // namespace

class TestOneInstance : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        g_tmp = m_tmp.path();
    }

    void secondCopyHandsOnItsArgument_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QByteArray>("arrives"); // CWD/ is the later copy's working directory
        QTest::addColumn<bool>("minimized");
        QTest::newRow("folder") << QByteArray("/music/albums") << QByteArray("/music/albums") << false;
        QTest::newRow("restored when minimised") << QByteArray("/music/a.mp3") << QByteArray("/music/a.mp3") << true;
        QTest::newRow("relative") << QByteArray("sub/list.pls") << QByteArray("CWD/sub/list.pls") << false;
        QTest::newRow("spaces and quotes") << QByteArray("/m/It's \"a\" b.mp3") << QByteArray("/m/It's \"a\" b.mp3") << false;
        QTest::newRow("not UTF-8") << QByteArray("/m/caf\xe9\xff\x01 .mp3") << QByteArray("/m/caf\xe9\xff\x01 .mp3") << false;
        QTest::newRow("does not exist") << QByteArray("/no/such/thing") << QByteArray("/no/such/thing") << false;
        QTest::newRow("none") << QByteArray() << QByteArray() << false;
    }
    void secondCopyHandsOnItsArgument()
    {
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, arrives);
        QFETCH(bool, minimized);
        QTemporaryDir runtime, work;
        Copy first(runtime.path(), minimized ? QStringList{"--minimized"} : QStringList{});
        QVERIFY(!socketOf(first).isEmpty());

        Copy later(runtime.path(), {}, argument, work.path());
        QCOMPARE(later.line("second"), QByteArray("second"));
        QVERIFY(later.ended());
        QCOMPARE(later.exitCode(), 0);
        arrives.replace("CWD/", QDir(work.path()).canonicalPath().toLocal8Bit() + '/');
        QCOMPARE(first.line("received"), received(arrives));
        QVERIFY(first.running());
    }

    // "Open with" on several files: the running copy gets them all, in
    // order, in one message.
    void severalArgumentsArriveInOrder()
    {
        QTemporaryDir runtime, work;
        Copy first(runtime.path(), {});
        QVERIFY(!socketOf(first).isEmpty());
        Copy later(runtime.path(), {"/m/b.mp3", "sub/a.mp3", "/m/It's \"c\".mp3"}, "/m/caf\xe9.mp3", work.path());
        QCOMPARE(later.line("second"), QByteArray("second"));
        QVERIFY(later.ended());
        QCOMPARE(later.exitCode(), 0);
        const QByteArray cwd = QDir(work.path()).canonicalPath().toLocal8Bit();
        QCOMPARE(first.line("received"), received(QList<QByteArray>{"/m/b.mp3", cwd + "/sub/a.mp3",
                                                                    "/m/It's \"c\".mp3", "/m/caf\xe9.mp3"}));
        QVERIFY(first.running());
    }

    // A running copy of an earlier build reads single paths only, and drops
    // a list unread: a later copy then hands it the first path alone.
    void anEarlierRunningCopyGetsTheFirstPath()
    {
        QTemporaryDir runtime;
        instancelock::LockFile held(runtime.path() + "/KitHelper.OneInstance.Default");
        QCOMPARE(held.tryLock(), instancelock::LockFile::Result::Acquired);
        QLocalServer earlier;
        QVERIFY(earlier.listen(runtime.path() + "/KitHelper.OneInstance.Socket"));
        QList<QByteArray> got;
        int dropped = 0;
        connect(&earlier, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *socket = earlier.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [&, socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->size() < 4)
                    return;
                const quint32 length = qFromBigEndian<quint32>(buffer->constData());
                if (length > instancelock::kMaxPayload || buffer->size() > 4 + qsizetype(length)) {
                    ++dropped;
                    socket->abort();
                } else if (buffer->size() == 4 + qsizetype(length)) {
                    got << buffer->mid(4);
                    socket->disconnectFromServer();
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        });
        Copy later(runtime.path(), {"/m/first.mp3", "/m/second.mp3"}, "/m/third.mp3");
        QTRY_COMPARE_WITH_TIMEOUT(got, QList<QByteArray>{"/m/first.mp3"}, 10000);
        QCOMPARE(dropped, 1);
        QCOMPARE(later.line("second"), QByteArray("second"));
        QVERIFY(later.ended());
        QCOMPARE(later.exitCode(), 0);
    }

    void aKilledCopyBlocksNothing()
    {
        QTemporaryDir runtime;
        {
            Copy first(runtime.path(), {});
            QVERIFY(!socketOf(first).isEmpty());
            ::kill(pid_t(first.process().processId()), SIGKILL);
            QVERIFY(first.process().waitForFinished(5000));
        }
        // Its lock files and socket file are still there; the next copy runs anyway.
        Copy next(runtime.path(), {});
        QVERIFY(!socketOf(next).isEmpty());
        QVERIFY(handsOn(runtime.path(), "/after/kill"));
        QCOMPARE(next.line("received"), received("/after/kill"));
    }

    void sixAtOnce()
    {
        QTemporaryDir runtime;
        std::vector<std::unique_ptr<Copy>> copies;
        for (int i = 0; i < 6; ++i)
            copies.push_back(std::make_unique<Copy>(runtime.path(), QStringList{QString("/six/%1").arg(i)}));
        Copy *survivor = nullptr;
        QSet<QByteArray> handedOn;
        for (auto &c : copies) {
            const QByteArray first = c->line("", 15000);
            if (first.startsWith("running ")) {
                QVERIFY2(!survivor, "two copies run");
                survivor = c.get();
            } else {
                QCOMPARE(first, QByteArray("second"));
                QVERIFY(c->ended());
                handedOn << c->process().arguments().last().toLatin1();
            }
        }
        QVERIFY(survivor);
        QCOMPARE(handedOn.size(), 5);
        QSet<QByteArray> got;
        for (int i = 0; i < 5; ++i)
            got << QByteArray::fromHex(survivor->line("received").split(' ').value(1));
        QCOMPARE(got, handedOn);
        QVERIFY(survivor->running());
    }

    void anotherUserIsDropped()
    {
        if (getuid() != 0)
            QSKIP("needs root to run a client as another user");
        QTemporaryDir runtime;
        Copy first(runtime.path(), {});
        const QString socket = socketOf(first);
        QVERIFY(!socket.isEmpty());
        // Open the folder and the socket to everyone, as a careless setup
        // might: the check of the peer must still turn the stranger away.
        QVERIFY(chmod(QFile::encodeName(runtime.path()).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(socket).constData(), 0777) == 0);
        QProcess stranger;
        stranger.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", kHelper, "--raw", socket,
                                      instancelock::frame("/from/stranger").toHex()});
        QVERIFY(stranger.waitForFinished(10000));
        QCOMPARE(stranger.readAllStandardOutput().trimmed(), QByteArray("hung up"));

        Copy later(runtime.path(), {"--raw", socket, instancelock::frame("/from/me").toHex()});
        QVERIFY(later.ended());
        QCOMPARE(first.line("received"), received("/from/me"));
        QVERIFY(first.errors("Dropped a connection from user 65534").contains("Dropped a connection from user 65534"));
    }

    void brokenMessagesAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << instancelock::frame("/music/a.mp3").chopped(3);
        QTest::newRow("half a header") << QByteArray("\0\0", 2);
        QTest::newRow("longer than a path") << instancelock::frame(QByteArray(instancelock::kMaxPayload + 1, 'x'));
        QTest::newRow("huge length") << QByteArray("\xff\xff\xff\xff/x", 6);
        QTest::newRow("more than announced") << instancelock::frame("/a") + "/b";
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("NUL byte") << instancelock::frame(QByteArray("/music/a.mp3\0/etc/passwd", 23));
        QTest::newRow("relative path") << instancelock::frame("music/a.mp3");
    }
    void brokenMessagesAreIgnored()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir runtime;
        Copy first(runtime.path(), {});
        const QString socket = socketOf(first);
        QVERIFY(!socket.isEmpty());
        Copy broken(runtime.path(), {"--raw", socket, bytes.toHex()});
        QVERIFY(broken.ended());
        QVERIFY(handsOn(runtime.path(), "/good"));
        QCOMPARE(first.line("received"), received("/good"));
        QVERIFY(first.running());
    }

    void differentTitlesDoNotMeet()
    {
        QTemporaryDir runtime;
        Copy a(runtime.path(), {"--title", "First Program"});
        Copy b(runtime.path(), {"--title", "Other Program"});
        QVERIFY(!socketOf(a).isEmpty());
        QVERIFY(!socketOf(b).isEmpty());
    }

    void aHandlerKeepsTheLaterCopy()
    {
        QTemporaryDir runtime;
        Copy first(runtime.path(), {});
        QVERIFY(!socketOf(first).isEmpty());
        Copy later(runtime.path(), {"--keep"}, "/kept");
        QCOMPARE(later.line("asked"), QByteArray("asked"));
        QCOMPARE(first.line("received"), received("/kept"));
        QVERIFY(later.line("running").startsWith("running"));
        QVERIFY(later.running());
    }

    // A folder where no lock file can be made: each copy runs without the
    // guard and says why, once. A runtime folder that is no private folder
    // is passed over for the one under the temporary folder: that one fails
    // here too.
    void noLockFileNoGuard_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("tmp");
        QTest::newRow("not a folder") << "FILE" << "FILE";
        QTest::newRow("not writable") << "/proc/self" << "FILE";
        QTest::newRow("lock name taken") << "LOCKDIR" << "TMP";
    }
    void noLockFileNoGuard()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, tmp);
        QTemporaryDir scratch, lockDir;
        QFile file(scratch.path() + "/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QDir(lockDir.path()).mkdir("KitHelper.OneInstance.CriticalSection"));
        for (QString *s : {&runtime, &tmp})
            s->replace("FILE", file.fileName()).replace("LOCKDIR", lockDir.path()).replace("TMP", g_tmp);
        Copy a(runtime, {}, {}, {}, {}, tmp), b(runtime, {}, {}, {}, {}, tmp);
        QCOMPARE(a.line("running"), QByteArray("running "));
        QCOMPARE(b.line("running"), QByteArray("running "));
        const QByteArray errors = a.errors(kUnguarded);
        QCOMPARE(errors.count(kUnguarded), 1);
        QVERIFY(errors.contains(QFile::encodeName(runtime)));
    }

    // The instance lock is held but nobody answers: the lock holder could
    // not listen, or is not a copy of this program. A later copy says so
    // once and runs without the guard instead of ending with its argument.
    void noAnswerRunsUnguarded_data()
    {
        QTest::addColumn<bool>("socketFile");
        QTest::newRow("no socket file") << false;
        QTest::newRow("socket file without a listener") << true;
    }
    void noAnswerRunsUnguarded()
    {
        QFETCH(bool, socketFile);
        QTemporaryDir runtime;
        instancelock::LockFile held(runtime.path() + "/KitHelper.OneInstance.Default");
        QCOMPARE(held.tryLock(), instancelock::LockFile::Result::Acquired);
        if (socketFile) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            qstrncpy(addr.sun_path, QFile::encodeName(runtime.path() + "/KitHelper.OneInstance.Socket").constData(),
                sizeof addr.sun_path);
            QVERIFY(bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0);
            close(fd);
        }
        Copy later(runtime.path(), {}, "/not/handed/on");
        QCOMPARE(later.line("", 15000), QByteArray("running "));
        QVERIFY(later.running());
        const QByteArray errors = later.errors(kUnguarded);
        QCOMPARE(errors.count(kUnguarded), 1);
        QVERIFY(errors.contains("KitHelper.OneInstance.Socket"));
    }

    // A socket address holds about 108 bytes: under a long runtime folder the
    // socket goes to a short name in the private folder under the temporary
    // folder, which the copies find alike; the first says so once.
    void aLongRuntimeFolder()
    {
        QTemporaryDir base;
        const QString runtime = base.path() + '/' + QString(90, 'r');
        QVERIFY(mkdir(QFile::encodeName(runtime).constData(), 0700) == 0);
        Copy first(runtime, {});
        const QString socket = socketOf(first);
        QVERIFY2(socket.startsWith(g_tmp + "/runtime-"), qPrintable(socket));
        QVERIFY(QFile::encodeName(socket).size() < qsizetype(sizeof(sockaddr_un::sun_path)));
        QVERIFY(handsOn(runtime, "/long/way"));
        QCOMPARE(first.line("received"), received("/long/way"));
        QCOMPARE(first.errors("too long").count("too long"), 1);
        QVERIFY(first.running());
    }

    // More connections than the running copy has descriptors: it takes a
    // few at a time and lets the rest wait, so it is still there for the
    // next copy once they are gone.
    void aFloodOfConnections()
    {
        rlimit limit {};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
        if (limit.rlim_max < 1200)
            QSKIP("needs 1200 descriptors to flood a copy that has 1024");
        const rlimit saved = limit;
        limit.rlim_cur = limit.rlim_max;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
        QTemporaryDir runtime;
        Copy first(runtime.path(), {}, {}, {}, {"prlimit", "--nofile=1024:1024"});
        const QString socket = socketOf(first);
        QVERIFY(!socket.isEmpty());
        std::vector<int> flood = holdConnections(socket, 1050, 3000);
        QVERIFY(!flood.empty());
        QTest::qWait(1000); // held open while the copy takes what it can
        for (int fd : flood)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(QFile::exists(socket));
        QVERIFY(handsOn(runtime.path(), "/after/flood"));
        QCOMPARE(first.line("received"), received("/after/flood"));
        QVERIFY(first.running());
    }

    // A runtime folder that others may write to, /tmp say: another user's
    // program holds lock files there and listens at the socket's name. The
    // copy must neither give up to it nor tell it what it was started with.
    void aSharedRuntimeFolderIsPassedOver()
    {
        if (getuid() != 0)
            QSKIP("needs root to run a program as another user");
        QTemporaryDir shared;
        QVERIFY(chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        const QString socket = shared.path() + "/KitHelper.OneInstance.Socket";
        Copy impostor(shared.path(), {"--impostor", shared.path(), socket}, {}, {}, kAsNobody);
        QCOMPARE(impostor.line("impostor"), QByteArray("impostor ready"));

        Copy victim(shared.path(), {}, "/victim/secret");
        const QByteArray running = victim.line("", 15000);
        QVERIFY2(running.startsWith("running " + QFile::encodeName(g_tmp) + "/runtime-"), running.constData());
        QVERIFY(victim.running());
        QVERIFY(handsOn(shared.path(), "/victim/next"));
        QCOMPARE(victim.line("received"), received("/victim/next"));
        QVERIFY(impostor.running());
        QCOMPARE(impostor.line("received", 500), QByteArray());
    }

    // The socket in a private runtime folder leads to another user's
    // program (a link put there): the later copy asks who listens before it
    // sends anything, and runs without the guard.
    void aListenerOfAnotherUserIsNotTold()
    {
        if (getuid() != 0)
            QSKIP("needs root to run a program as another user");
        QTemporaryDir shared, runtime;
        QVERIFY(chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        const QString target = shared.path() + "/KitHelper.OneInstance.Socket";
        Copy impostor(shared.path(), {"--impostor", shared.path(), target}, {}, {}, kAsNobody);
        QCOMPARE(impostor.line("impostor"), QByteArray("impostor ready"));
        instancelock::LockFile held(runtime.path() + "/KitHelper.OneInstance.Default");
        QCOMPARE(held.tryLock(), instancelock::LockFile::Result::Acquired);
        QVERIFY(QFile::link(target, runtime.path() + "/KitHelper.OneInstance.Socket"));

        Copy victim(runtime.path(), {}, "/victim/secret");
        QCOMPARE(victim.line("", 15000), QByteArray("running "));
        const QByteArray errors = victim.errors(kUnguarded);
        QCOMPARE(errors.count(kUnguarded), 1);
        QVERIFY2(errors.contains("user 65534"), errors.constData());
        QCOMPARE(impostor.line("received", 500), QByteArray());
    }

    // The guard can start before the window it brings forward exists: what
    // comes before is still handed on, and the window comes forward after.
    void anOwnerGivenLater()
    {
        QTemporaryDir runtime;
        Copy first(runtime.path(), {"--late-owner"});
        QVERIFY(!socketOf(first).isEmpty());
        QVERIFY(handsOn(runtime.path(), "/before/owner"));
        QCOMPARE(first.line("received"), received("/before/owner", false));
        QVERIFY(handsOn(runtime.path(), "/after/owner"));
        QCOMPARE(first.line("received"), received("/after/owner", true));
    }

    // The message box of a later copy, in this process.
    void messageText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("built-in") << QString() << QString("Application \"tst_oneinstance\" is already running.");
        QTest::newRow("own text") << QString("Jubilo runs already") << QString("Jubilo runs already");
    }
    void messageText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        struct Later : TkitOneInstance {
            using TkitOneInstance::TkitOneInstance;
            void ShowMessageBox(const QString &caption, const QString &text) override { box << caption << text; }
            QStringList box;
        };
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QWidget owner;
        TkitOneInstance first(&owner);
        first.Loaded();
        QVERIFY(!first.Terminating());
        Later later(&owner);
        later.setShowMessage(true);
        later.setMessage(message);
        later.setActivatePrevInstance(false);
        later.Loaded();
        QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall); // its request to quit
        QVERIFY(later.Terminating());
        QCOMPARE(later.box, QStringList({"tst_oneinstance", shown}));
    }
};

QTEST_MAIN(TestOneInstance)
#include "tst_oneinstance.moc"
