// The phone remote's rules without a socket: the message parser on good and
// bad messages, the PIN compare and the lock-outs of one address and of the
// whole remote, the message rate, the guests' song count, the command-line
// options and the addresses it listens on.

#include "remote/RemoteOptions.h"
#include "remote/RemoteProtocol.h"

#include <QTest>
#include <set>

using namespace remote;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

QString kindOf(const Request &r)
{
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, BadMessage>)
                return "bad";
            else if constexpr (std::is_same_v<T, QueueRequest>)
                return "queue " + QString::number(v.number);
            else if constexpr (std::is_same_v<T, PinRequest>)
                return "pin " + QString::fromUtf8(v.pin);
            else if constexpr (std::is_same_v<T, VoteRequest>)
                return "vote";
            else if constexpr (std::is_same_v<T, NameRequest>)
                return "name [" + v.name + "]";
            else
                return QString("host %1 %2 %3").arg(int(v.action)).arg(v.value).arg(QString::fromUtf8(v.pin));
        },
        r);
}

} // namespace

class TestRemoteProtocol : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void pinCompare_data();
    void pinCompare();
    void newPinsAreSixRandomDigits();
    void wrongPinsLockTheClientOut();
    void wrongPinBudget_data();
    void wrongPinBudget();
    void spentBudgetLocksEveryone();
    void budgetLocksDoubleUpToAnHour();
    void rememberedClientsAreBoundedAndExpire();
    void rateLimit();
    void options_data();
    void options();
    void lanAddresses_data();
    void lanAddresses();
    void lanOrder();
    void origin_data();
    void origin();
};

void TestRemoteProtocol::parse_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("parsed");
    const auto host = [](HostCommand a, int value, const char *pin) {
        return QString("host %1 %2 %3").arg(int(a)).arg(value).arg(pin);
    };
    QTest::newRow("queue") << QByteArray(R"({"type":"queue","number":7})") << "queue 7";
    QTest::newRow("queue 7.0") << QByteArray(R"({"type":"queue","number":7.0})") << "queue 7";
    QTest::newRow("queue 999, more fields") << QByteArray(R"({"number":999,"type":"queue","x":[1]})") << "queue 999";
    QTest::newRow("pin") << QByteArray(R"({"type":"pin","pin":"123456"})") << "pin 123456";
    QTest::newRow("vote") << QByteArray(R"({"type":"vote"})") << "vote";
    QTest::newRow("skip") << QByteArray(R"({"type":"host","action":"skip","pin":"1"})") << host(HostCommand::Skip, 0, "1");
    QTest::newRow("pause") << QByteArray(R"({"type":"host","action":"pause","pin":"1"})") << host(HostCommand::Pause, 0, "1");
    QTest::newRow("volume 0") << QByteArray(R"({"type":"host","action":"volume","value":0,"pin":"2"})")
                              << host(HostCommand::Volume, 0, "2");
    QTest::newRow("volume 100") << QByteArray(R"({"type":"host","action":"volume","value":100,"pin":"2"})")
                                << host(HostCommand::Volume, 100, "2");
    QTest::newRow("open 3") << QByteArray(R"({"type":"host","action":"open","value":3,"pin":"2"})")
                            << host(HostCommand::Open, 3, "2");
    QTest::newRow("top 0") << QByteArray(R"({"type":"host","action":"top","value":0,"number":7,"pin":"2"})")
                           << host(HostCommand::Top, 0, "2");
    QTest::newRow("remove 12") << QByteArray(R"({"type":"host","action":"remove","value":12,"number":0,"pin":"2"})")
                               << host(HostCommand::Remove, 12, "2");
    QTest::newRow("name") << QByteArray(R"({"type":"name","name":"Ana"})") << "name [Ana]";
    // Markup is kept as it was typed: the page shows it as text.
    QTest::newRow("name with markup") << QByteArray(R"({"type":"name","name":"<b>Bo</b>"})") << "name [<b>Bo</b>]";
    QTest::newRow("name spaced") << QByteArray("{\"type\":\"name\",\"name\":\"  Li\\n\\tMei \"}") << "name [Li Mei]";
    QTest::newRow("name forgotten") << QByteArray(R"({"type":"name","name":""})") << "name []";
    QTest::newRow("name of 24 letters") << ("{\"type\":\"name\",\"name\":\"" + QString(24, QChar(0xe9)).toUtf8() + "\"}")
                                        << "name [" + QString(24, QChar(0xe9)) + "]";
    QTest::newRow("name of 24 emoji") << ("{\"type\":\"name\",\"name\":\"" + QString::fromUtf8("\U0001F3B5").repeated(24).toUtf8() + "\"}")
                                      << "name [" + QString::fromUtf8("\U0001F3B5").repeated(24) + "]";

    // Each of these is refused, with a reason, and never throws.
    const char *bad[] = {
        "",
        " ",
        "null",
        "7",
        "\"queue\"",
        "[]",
        "{}",
        "{",
        R"({"type":"queue"})",
        R"({"type":"queue","number":0})",
        R"({"type":"queue","number":1000})",
        R"({"type":"queue","number":-1})",
        R"({"type":"queue","number":7.5})",
        R"({"type":"queue","number":"7"})",
        R"({"type":"queue","number":"007"})",
        R"({"type":"queue","number":null})",
        R"({"type":"queue","number":1e400})",
        R"({"type":"queue","number":[7]})",
        R"({"type":"queue","path":"/etc/passwd"})",
        R"({"type":"queue","number":"../../etc/passwd"})",
        R"({"type":"open","path":"/home"})",
        R"({"type":1,"number":7})",
        R"({"type":"QUEUE","number":7})",
        R"({"type":"pin"})",
        R"({"type":"pin","pin":123456})",
        R"({"type":"pin","pin":"123456789012345678901234567890123"})",
        R"({"type":"host","action":"skip"})",
        R"({"type":"host","action":"skip","pin":null})",
        R"({"type":"host","action":"eject","pin":"1"})",
        R"({"type":"host","pin":"1"})",
        R"({"type":"host","action":"volume","pin":"1"})",
        R"({"type":"host","action":"volume","value":101,"pin":"1"})",
        R"({"type":"host","action":"volume","value":-1,"pin":"1"})",
        R"({"type":"host","action":"volume","value":"50","pin":"1"})",
        R"({"type":"host","action":"open","value":1000,"pin":"1"})",
        R"({"type":"host","action":"open","value":"/music","pin":"1"})",
        R"({"type":"host","action":"top","number":7,"pin":"1"})",
        R"({"type":"host","action":"top","value":1,"pin":"1"})",
        R"({"type":"host","action":"top","value":1,"number":1000,"pin":"1"})",
        R"({"type":"host","action":"remove","value":-1,"number":7,"pin":"1"})",
        R"({"type":"host","action":"remove","value":100000,"number":7,"pin":"1"})",
        R"({"type":"name"})",
        R"({"type":"name","name":7})",
        R"({"type":"name","name":"abcdefghijklmnopqrstuvwxy"})",
        "{\"type\":\"\xff\xfe\",\"number\":7}",
    };
    for (const char *message : bad)
        QTest::newRow(message) << QByteArray(message) << "bad";
    static const char kZeroAfter[] = "{\"type\":\"queue\",\"number\":7}\0";
    static const char kZeroWithin[] = "{\"type\":\"qu\0eue\",\"number\":7}";
    QTest::newRow("zero byte after") << QByteArray(kZeroAfter, sizeof kZeroAfter - 1) << "bad";
    QTest::newRow("embedded zero") << QByteArray(kZeroWithin, sizeof kZeroWithin - 1) << "bad";
    QTest::newRow("deep nesting") << QByteArray(500, '[') + QByteArray(500, ']') << "bad";
    QByteArray longMessage = R"({"type":"queue","number":7,"pad":")" + QByteArray(kMaxMessageBytes, 'x') + "\"}";
    QTest::newRow("over the size limit") << longMessage << "bad";
}

void TestRemoteProtocol::parse()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, parsed);
    const Request request = parseRequest(message);
    QCOMPARE(kindOf(request), parsed);
    if (parsed == "bad")
        QVERIFY(!std::get<BadMessage>(request).reason.isEmpty());
}

void TestRemoteProtocol::pinCompare_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<bool>("matches");
    QTest::newRow("right") << QByteArray("048213") << true;
    QTest::newRow("last digit") << QByteArray("048214") << false;
    QTest::newRow("first digit") << QByteArray("148213") << false;
    QTest::newRow("short") << QByteArray("04821") << false;
    QTest::newRow("long") << QByteArray("0482130") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("zero byte padded") << QByteArray("048213\0", 7) << false;
}

void TestRemoteProtocol::pinCompare()
{
    QFETCH(QByteArray, given);
    QFETCH(bool, matches);
    QCOMPARE(pinMatches("048213", given), matches);
}

void TestRemoteProtocol::newPinsAreSixRandomDigits()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 20; ++i) {
        const QByteArray pin = newPin();
        QCOMPARE(pin.size(), kPinDigits);
        for (char c : pin)
            QVERIFY2(c >= '0' && c <= '9', pin.constData());
        seen.insert(pin);
    }
    // Twenty draws of a million: equal ones would mean no randomness.
    QVERIFY(seen.size() >= 19);
}

void TestRemoteProtocol::wrongPinsLockTheClientOut()
{
    qint64 now = 0;
    // A budget out of reach, so only the per-address count is seen.
    PinGuard guard("111111", PinLimits{.budget = 1000}, [&] { return now; });
    using R = PinGuard::Result;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(guard.check("a", "000000"), R::Wrong);
    QCOMPARE(guard.check("a", "000000"), R::Locked);
    // Locked means locked: the right PIN is not even compared.
    QCOMPARE(guard.check("a", "111111"), R::Locked);
    QCOMPARE(guard.waitMs("a"), 60000);
    // Another client is not held up.
    QCOMPARE(guard.check("b", "111111"), R::Right);
    now = 59999;
    QCOMPARE(guard.check("a", "111111"), R::Locked);
    now = 60000;
    QCOMPARE(guard.waitMs("a"), 0);
    QCOMPARE(guard.check("a", "111111"), R::Right);
    // A right PIN starts the count again.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(guard.check("a", "2"), R::Wrong);
    QCOMPARE(guard.check("a", "111111"), R::Right);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(guard.check("a", "2"), R::Wrong);
    QCOMPARE(guard.check("a", "2"), R::Locked);
    // So does a minute without a wrong PIN.
    now = 2 * 60000;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(guard.check("a", "2"), R::Wrong);
    now += 60000;
    QCOMPARE(guard.check("a", "2"), R::Wrong);
}

void TestRemoteProtocol::wrongPinBudget_data()
{
    // One wrong PIN from each of many addresses at these minutes, then the
    // right one from yet another.
    QTest::addColumn<QList<int>>("wrongAt");
    QTest::addColumn<int>("rightAt");
    QTest::addColumn<bool>("taken");
    QTest::newRow("nine at once") << QList<int>(9, 0) << 0 << true;
    QTest::newRow("ten at once") << QList<int>(10, 0) << 0 << false;
    QTest::newRow("ten within the hour") << QList<int>{0, 6, 12, 18, 24, 30, 36, 42, 48, 54} << 54 << false;
    QTest::newRow("ten, the first an hour old") << QList<int>{0, 60, 60, 60, 60, 60, 60, 60, 60, 60} << 60 << true;
    QTest::newRow("ten, waited out") << QList<int>(10, 0) << 1 << true;
}

void TestRemoteProtocol::wrongPinBudget()
{
    QFETCH(QList<int>, wrongAt);
    QFETCH(int, rightAt);
    QFETCH(bool, taken);
    qint64 now = 0;
    PinGuard guard("111111", PinLimits{}, [&] { return now; });
    int address = 0;
    for (int minute : wrongAt) {
        now = minute * 60000LL;
        guard.check(QString("fd00::%1").arg(++address, 0, 16), "000000");
    }
    now = rightAt * 60000LL;
    QCOMPARE(guard.check("fd00::ffff", "111111"),
             taken ? PinGuard::Result::Right : PinGuard::Result::Locked);
}

void TestRemoteProtocol::spentBudgetLocksEveryone()
{
    qint64 now = 0;
    PinGuard guard("111111", PinLimits{}, [&] { return now; });
    using R = PinGuard::Result;
    const auto address = [](int i) { return QString("fd00::%1").arg(i, 0, 16); };
    for (int i = 1; i < 10; ++i)
        QCOMPARE(guard.check(address(i), "000000"), R::Wrong);
    QCOMPARE(guard.check(address(10), "000000"), R::Locked);
    // Every address waits, one never seen as well, and the right PIN is
    // refused like any other; trying meanwhile neither counts nor lengthens
    // the wait.
    QCOMPARE(guard.waitMs("fd00::ffff"), 60000);
    for (int i = 11; i < 1000; ++i)
        QCOMPARE(guard.check(address(i), i % 2 ? "000000" : "111111"), R::Locked);
    now = 59999;
    QCOMPARE(guard.check("fd00::ffff", "111111"), R::Locked);
    QCOMPARE(guard.waitMs("fd00::ffff"), 1);
    now = 60000;
    QCOMPARE(guard.waitMs("fd00::ffff"), 0);
    QCOMPARE(guard.check("fd00::ffff", "111111"), R::Right);
    // The wait gave a fresh budget.
    for (int i = 1; i < 10; ++i)
        QCOMPARE(guard.check(address(i), "000000"), R::Wrong);
    QCOMPARE(guard.check(address(10), "000000"), R::Locked);
}

void TestRemoteProtocol::budgetLocksDoubleUpToAnHour()
{
    qint64 now = 0;
    PinGuard guard("111111", PinLimits{}, [&] { return now; });
    int address = 0;
    // Spends the budget from fresh addresses, answering the wait it left.
    const auto spend = [&] {
        for (int i = 0; i < 10; ++i)
            guard.check(QString("fd00::%1").arg(++address, 0, 16), "000000");
        return guard.waitMs("fd00::ffff") / 60000;
    };
    // Each time the wait ends the budget is spent again.
    for (qint64 minutes : {1, 2, 4, 8, 16, 32, 60, 60}) {
        QCOMPARE(spend(), minutes);
        now += minutes * 60000;
    }
    // Not yet an hour of calm: still an hour.
    now += 60 * 60000 - 1;
    QCOMPARE(spend(), 60);
    // A calm hour after that wait: a minute again.
    now += 60 * 60000 + 60 * 60000;
    QCOMPARE(spend(), 1);
}

void TestRemoteProtocol::rememberedClientsAreBoundedAndExpire()
{
    qint64 now = 0;
    // A budget out of reach, so that every address leaves its record.
    PinGuard guard("111111", PinLimits{.budget = 1000000}, [&] { return now; });
    using R = PinGuard::Result;
    const auto address = [](int i) { return QString("fd00::%1:%2").arg(i >> 16, 0, 16).arg(i & 0xffff, 0, 16); };
    for (int i = 0; i < 100000; ++i)
        QCOMPARE(guard.check(address(i), "000000"), R::Wrong);
    QCOMPARE(guard.rememberedClients(), PinLimits{}.clients);
    // The latest are remembered: four more wrong PINs lock the last one.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(guard.check(address(99999), "000000"), R::Wrong);
    QCOMPARE(guard.check(address(99999), "000000"), R::Locked);
    // The oldest was forgotten: its count starts again.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(guard.check(address(0), "000000"), R::Wrong);
    QCOMPARE(guard.rememberedClients(), PinLimits{}.clients);
    // A minute after its last wrong PIN an address is forgotten.
    now = 60000;
    QCOMPARE(guard.check("fd01::1", "000000"), R::Wrong);
    QCOMPARE(guard.rememberedClients(), 1);
}

void TestRemoteProtocol::rateLimit()
{
    RateLimit limit(10, 20);
    int taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += limit.take(1000);
    QCOMPARE(taken, 20);
    // 10 a second come back: one per 100 ms.
    QVERIFY(!limit.take(1099));
    QVERIFY(limit.take(1100));
    QVERIFY(!limit.take(1100));
    taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += limit.take(1100 + 60000);
    QCOMPARE(taken, 20);
}

void TestRemoteProtocol::options_data()
{
    QTest::addColumn<std::vector<std::string>>("arguments");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("songs");
    QTest::addColumn<bool>("error");
    QTest::addColumn<std::vector<std::string>>("left");
    using V = std::vector<std::string>;
    QTest::newRow("none") << V{"/music"} << false << "" << 8400 << 3 << false << V{"/music"};
    QTest::newRow("on") << V{"--remote", "/music"} << true << "" << 8400 << 3 << false << V{"/music"};
    QTest::newRow("address and port") << V{"/music", "--remote=127.0.0.1:0"} << true << "127.0.0.1" << 0 << 3 << false
                                      << V{"/music"};
    QTest::newRow("address only") << V{"--remote=192.168.1.5"} << true << "192.168.1.5" << 8400 << 3 << false << V{};
    QTest::newRow("port only") << V{"--remote=:9000"} << true << "" << 9000 << 3 << false << V{};
    QTest::newRow("ipv6") << V{"--remote=[::1]:8401"} << true << "::1" << 8401 << 3 << false << V{};
    QTest::newRow("songs") << V{"--remote", "--remote-songs=5"} << true << "" << 8400 << 5 << false << V{};
    QTest::newRow("a folder named like it") << V{"--remoteish"} << false << "" << 8400 << 3 << false << V{"--remoteish"};
    QTest::newRow("name, not address") << V{"--remote=example.org:80"} << true << "" << 8400 << 3 << true << V{};
    QTest::newRow("port too big") << V{"--remote=127.0.0.1:65536"} << true << "" << 8400 << 3 << true << V{};
    QTest::newRow("port not a number") << V{"--remote=127.0.0.1:x"} << true << "" << 8400 << 3 << true << V{};
    QTest::newRow("bare ipv6") << V{"--remote=::1"} << true << "" << 8400 << 3 << true << V{};
    QTest::newRow("songs 0") << V{"--remote-songs=0"} << false << "" << 8400 << 3 << true << V{};
}

void TestRemoteProtocol::options()
{
    QFETCH(std::vector<std::string>, arguments);
    QFETCH(bool, enabled);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, songs);
    QFETCH(bool, error);
    QFETCH(std::vector<std::string>, left);
    const Options o = takeOptions(arguments);
    QCOMPARE(o.enabled, enabled);
    QCOMPARE(o.address.isNull() ? QString() : o.address.toString(), address);
    QCOMPARE(int(o.port), port);
    QCOMPARE(o.guestSongs, songs);
    QCOMPARE(!o.error.isEmpty(), error);
    QCOMPARE(arguments, left);
}

void TestRemoteProtocol::lanAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("lan");
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("10/8") << "10.1.2.3" << true;
    QTest::newRow("172.16/12 low") << "172.16.0.1" << true;
    QTest::newRow("172.16/12 high") << "172.31.255.1" << true;
    QTest::newRow("172.32 is public") << "172.32.0.1" << false;
    QTest::newRow("172.15 is public") << "172.15.0.1" << false;
    QTest::newRow("192.168/16") << "192.168.1.20" << true;
    QTest::newRow("192.169 is public") << "192.169.1.20" << false;
    QTest::newRow("link-local v4") << "169.254.3.4" << true;
    QTest::newRow("public v4") << "8.8.8.8" << false;
    QTest::newRow("ipv6 loopback") << "::1" << true;
    QTest::newRow("unique local") << "fd12:3456::1" << true;
    QTest::newRow("public v6") << "2001:db8::1" << false;
    QTest::newRow("any") << "0.0.0.0" << false;
}

void TestRemoteProtocol::lanAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, lan);
    QCOMPARE(isLanAddress(QHostAddress(address)), lan);
}

void TestRemoteProtocol::lanOrder()
{
    const QList<QHostAddress> all{QHostAddress("127.0.0.1"), QHostAddress("::1"),      QHostAddress("fe80::1"),
                                  QHostAddress("fd00::5"),   QHostAddress("8.8.4.4"),  QHostAddress("192.168.0.7"),
                                  QHostAddress("192.168.0.7"), QHostAddress("2001:db8::2")};
    const QList<QHostAddress> lan = remote::lanAddresses(all);
    QStringList shown;
    for (const QHostAddress &a : lan)
        shown << a.toString();
    QCOMPARE(shown, (QStringList{"192.168.0.7", "fd00::5", "127.0.0.1", "::1"}));
    QCOMPARE(pageUrl(QHostAddress("fd00::5"), 8400), "http://[fd00::5]:8400/");
    QCOMPARE(pageUrl(QHostAddress("10.0.0.2"), 80), "http://10.0.0.2:80/");
}

void TestRemoteProtocol::origin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("matches");
    QTest::newRow("own address") << "http://192.168.1.5:8400" << "192.168.1.5" << true;
    QTest::newRow("trailing slash") << "http://192.168.1.5:8400/" << "192.168.1.5" << true;
    QTest::newRow("loopback by name") << "http://localhost:8400" << "127.0.0.1" << true;
    QTest::newRow("v4-mapped socket") << "http://127.0.0.1:8400" << "::ffff:127.0.0.1" << true;
    QTest::newRow("ipv6") << "http://[fd00::5]:8400" << "fd00::5" << true;
    QTest::newRow("localhost, not loopback") << "http://localhost:8400" << "192.168.1.5" << false;
    QTest::newRow("other port") << "http://192.168.1.5:8401" << "192.168.1.5" << false;
    QTest::newRow("default port") << "http://192.168.1.5" << "192.168.1.5" << false;
    QTest::newRow("https") << "https://192.168.1.5:8400" << "192.168.1.5" << false;
    QTest::newRow("other address") << "http://192.168.1.6:8400" << "192.168.1.5" << false;
    QTest::newRow("another site") << "http://evil.example:8400" << "192.168.1.5" << false;
    QTest::newRow("a name rebound here") << "http://rebound.example:8400" << "127.0.0.1" << false;
    QTest::newRow("none") << "" << "192.168.1.5" << false;
    QTest::newRow("null") << "null" << "192.168.1.5" << false;
    QTest::newRow("user info") << "http://a@192.168.1.5:8400" << "192.168.1.5" << false;
    QTest::newRow("path") << "http://192.168.1.5:8400/x" << "192.168.1.5" << false;
}

void TestRemoteProtocol::origin()
{
    QFETCH(QString, origin);
    QFETCH(QString, local);
    QFETCH(bool, matches);
    QCOMPARE(originMatches(origin, QHostAddress(local), 8400), matches);
}

QTEST_GUILESS_MAIN(TestRemoteProtocol)
#include "tst_remoteprotocol.moc"
