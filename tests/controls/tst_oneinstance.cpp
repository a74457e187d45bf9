// TkitOneInstance between real processes (the kit_helper program): the first
// copy runs, later ones hand it their argument and end; killed copies, copies
// started together, other users and broken messages.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "controls/kitComponents.h"
#include "platform/InstanceLock.h"

namespace {

const QString kHelper = QString(JUBILO_BIN) + "/kit_helper";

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
    bool ended(int ms = 10000) { return m_process.waitForFinished(ms) && m_process.exitStatus() == QProcess::NormalExit; }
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

QByteArray received(const QByteArray &argument, bool visible = true)
{
    return "received " + argument.toHex() + " visible=" + QByteArray::number(visible) + " minimized=0";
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
