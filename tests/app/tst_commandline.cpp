// The command line: which arguments are options and which are sources, and
// the built program's --help, --version and wrong options, which print and
// end without reaching the lock or the running copy (this test holds the
// guard as that copy, and counts what it is handed).

#include "app/CommandLine.h"
#include "controls/kitComponents.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <set>

namespace {

std::vector<std::string> bytes(const QList<QByteArray> &list)
{
    std::vector<std::string> out;
    for (const QByteArray &b : list)
        out.push_back(b.toStdString());
    return out;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sortsOptionsFromSources_data();
    void sortsOptionsFromSources();
    void todaysOptionsKeepWorking();
    void printsAndEnds_data();
    void printsAndEnds();
    void pathsThatLookLikeOptionsAreHandedOn();

private:
    // Runs the built program in workDir with the runtime folder given,
    // serving this test's guard while it runs.
    Run jubilo(const QStringList &args, const QString &workDir, const QString &runtime);

    std::unique_ptr<TkitOneInstance> m_guard;
    QList<QList<QByteArray>> m_received;
};

void TestCommandLine::initTestCase()
{
    // The guard of the copy that runs: same title, same runtime folder.
    QCoreApplication::setApplicationName("Jubilo");
    m_guard = std::make_unique<TkitOneInstance>(nullptr);
    m_guard->Loaded();
    QVERIFY(!m_guard->Terminating());
    QVERIFY(!m_guard->ServerName().isEmpty());
    connect(m_guard.get(), &TkitOneInstance::ArgumentsReceived, this,
            [this](const QList<QByteArray> &arguments) { m_received << arguments; });
}

Run TestCommandLine::jubilo(const QStringList &args, const QString &workDir, const QString &runtime)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.start(QString(JUBILO_BIN) + "/jubilo", args);
    // The event loop runs meanwhile: a copy that hands its arguments over
    // is answered.
    const QDeadlineTimer deadline(20000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // What reached the guard has been read by now, the hand-off waits for it.
    QTest::qWait(100);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

void TestCommandLine::sortsOptionsFromSources_data()
{
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QList<QByteArray>>("sources");
    QTest::addColumn<QString>("error");
    using A = commandline::Action;
    QTest::newRow("paths") << QList<QByteArray>{"/music", "b.mp3"} << int(A::Run)
                           << QList<QByteArray>{"/music", "b.mp3"} << "";
    QTest::newRow("bytes that are not UTF-8") << QList<QByteArray>{"caf\xe9.mp3"} << int(A::Run)
                                              << QList<QByteArray>{"caf\xe9.mp3"} << "";
    QTest::newRow("an existing -file") << QList<QByteArray>{"-live.mp3", "/m"} << int(A::Run)
                                       << QList<QByteArray>{"-live.mp3", "/m"} << "";
    QTest::newRow("dash alone") << QList<QByteArray>{"-"} << int(A::Run) << QList<QByteArray>{"-"} << "";
    QTest::newRow("unknown") << QList<QByteArray>{"/m", "--shuffle"} << int(A::Refuse) << QList<QByteArray>{"/m"}
                             << "unknown option --shuffle";
    QTest::newRow("no such -file") << QList<QByteArray>{"-nope.mp3"} << int(A::Refuse) << QList<QByteArray>{}
                                   << "unknown option -nope.mp3";
    QTest::newRow("a wrong remote option") << QList<QByteArray>{"--remote-songs=0"} << int(A::Refuse)
                                           << QList<QByteArray>{} << "--remote-songs takes a number";
    QTest::newRow("a snapcast source without a port") << QList<QByteArray>{"--snapcast=kitchen"} << int(A::Refuse)
                                                      << QList<QByteArray>{} << "--snapcast takes HOST:PORT";
    QTest::newRow("a snapcast rate out of range") << QList<QByteArray>{"--snapcast", "--snapcast-rate=96000"}
                                                  << int(A::Refuse) << QList<QByteArray>{} << "--snapcast-rate";
    QTest::newRow("after --, paths") << QList<QByteArray>{"--avoid-recent", "--", "--help", "-nope", "--"}
                                     << int(A::Run) << QList<QByteArray>{"--help", "-nope", "--"} << "";
    QTest::newRow("help") << QList<QByteArray>{"--help"} << int(A::Help) << QList<QByteArray>{} << "";
    QTest::newRow("-h") << QList<QByteArray>{"/m", "-h"} << int(A::Help) << QList<QByteArray>{"/m"} << "";
    QTest::newRow("help over a wrong option") << QList<QByteArray>{"--shuffle", "--help"} << int(A::Help)
                                              << QList<QByteArray>{} << "";
    QTest::newRow("version") << QList<QByteArray>{"--version"} << int(A::Version) << QList<QByteArray>{} << "";
    QTest::newRow("help before version") << QList<QByteArray>{"--version", "--help"} << int(A::Help)
                                         << QList<QByteArray>{} << "";
}

void TestCommandLine::sortsOptionsFromSources()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(int, action);
    QFETCH(QList<QByteArray>, sources);
    QFETCH(QString, error);
    const std::set<std::string> existing{"-live.mp3", "--help"};
    const commandline::Parsed parsed =
        commandline::parse(bytes(args), [&](const std::string &path) { return existing.contains(path); });
    QCOMPARE(int(parsed.action), action);
    QCOMPARE(parsed.sources, bytes(sources));
    if (error.isEmpty())
        QCOMPARE(parsed.error, QString());
    else
        QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
}

void TestCommandLine::todaysOptionsKeepWorking()
{
    // Anywhere among the paths; --remote takes its value after "=" only, so
    // the folder after it stays a folder.
    const commandline::Parsed parsed = commandline::parse(
        {"--guest-lock", "/music", "--remote", "--avoid-recent", "b.mp3", "--level-loudness", "--remote-songs=5",
         "--fair-turns", "--vote-skip", "--resume"},
        [](const std::string &) { return false; });
    QCOMPARE(int(parsed.action), int(commandline::Action::Run));
    QCOMPARE(parsed.sources, (std::vector<std::string>{"/music", "b.mp3"}));
    QVERIFY(parsed.guestLock);
    QVERIFY(parsed.avoidRecent);
    QVERIFY(parsed.levelLoudness);
    QVERIFY(parsed.fairTurns && parsed.voteSkip && parsed.resume);
    QVERIFY(parsed.remote.enabled);
    QVERIFY(parsed.remote.address.isNull());
    QCOMPARE(parsed.remote.port, remote::kDefaultPort);
    QCOMPARE(parsed.remote.guestSongs, 5);

    const commandline::Parsed listen = commandline::parse({"--remote=[::1]:0"});
    QVERIFY(listen.remote.enabled);
    QCOMPARE(listen.remote.address, QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(listen.remote.port, quint16(0));
    const commandline::Parsed house = commandline::parse({"--snapcast", "/music"});
    QCOMPARE(house.snapcast, std::string(commandline::kSnapcastDefault));
    QCOMPARE(house.sources, std::vector<std::string>{"/music"});
    const commandline::Parsed there = commandline::parse({"--snapcast=[::1]:4954", "--snapcast-rate=48000"});
    QCOMPARE(there.snapcast, std::string("[::1]:4954"));
    QCOMPARE(there.snapcastRate, 48000);
    const commandline::Parsed none = commandline::parse({"/music"});
    QVERIFY(!none.guestLock && !none.avoidRecent && !none.levelLoudness && !none.remote.enabled);
    QVERIFY(!none.fairTurns && !none.voteSkip && !none.resume);
    QVERIFY(none.snapcast.empty());
}

void TestCommandLine::printsAndEnds_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");
    const QStringList usage{"Usage: jubilo",     "--remote[=ADDRESS:PORT]", "--remote-songs=N", "--guest-lock",
                            "--avoid-recent",    "--level-loudness",        "--fair-turns",     "--vote-skip",     "--resume",
                            "--help",            "--version",
                            "FOLDER | PLAYLIST | TRACK"};
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("-h among paths") << QStringList{"/music", "-h", "--remote"} << 0 << usage << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{"jubilo " JUBILO_VERSION "\n"} << "";
    QTest::newRow("unknown") << QStringList{"/music", "--shuffle"} << 2 << QStringList{}
                             << "jubilo: unknown option --shuffle\n";
    QTest::newRow("no such -file") << QStringList{"-nope.mp3"} << 2 << QStringList{}
                                   << "jubilo: unknown option -nope.mp3\n";
}

void TestCommandLine::printsAndEnds()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    QTemporaryDir work;
    QVERIFY(work.isValid());

    // With a copy running: it is not handed anything.
    m_received.clear();
    const Run run = jubilo(args, work.path(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QCOMPARE(run.exitCode, exitCode);
    if (out.size() == 1 && out[0].endsWith('\n'))
        QCOMPARE(QString::fromLocal8Bit(run.out), out[0]);
    for (const QString &text : out)
        QVERIFY2(run.out.contains(text.toLocal8Bit()), qPrintable(text + " not in:\n" + run.out));
    if (exitCode != 0)
        QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith(err.toLocal8Bit()), run.err.constData());
    if (err.isEmpty())
        QCOMPARE(run.err, QByteArray());
    QCOMPARE(m_received, QList<QList<QByteArray>>{});

    // With none: no lock and no socket are made.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const Run alone = jubilo(args, work.path(), runtime.path());
    QCOMPARE(alone.exitCode, exitCode);
    QCOMPARE(alone.out, run.out);
    QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{});
}

void TestCommandLine::pathsThatLookLikeOptionsAreHandedOn()
{
    // A file whose name begins with "-" opens as it always did, and after
    // "--" even an option's name is a path; "--" itself is no path.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QFile live(work.filePath("-live.mp3"));
    QVERIFY(live.open(QIODevice::WriteOnly));
    live.close();
    m_received.clear();
    const Run run = jubilo({"-live.mp3", "--", "--version", "-x"}, work.path(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    const QByteArray dir = QFile::encodeName(QDir(work.path()).canonicalPath()) + '/';
    QCOMPARE(m_received, (QList<QList<QByteArray>>{{dir + "-live.mp3", dir + "--version", dir + "-x"}}));
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
