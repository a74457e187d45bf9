// The phone remote's server on loopback over a scripted player: WebSocket
// clients of the test's own queue by number, hit the guests' limit, try
// PINs, send what no page would, and come from the wrong origin. No display
// and no sound server: the mixer is a simulated one.

#include "audio/volumectrl.h"
#include "jukebox/JukeboxController.h"
#include "platform/SimulatedMixerDevice.h"
#include "remote/RemoteServer.h"
#include "remote/WarningThrottle.h"

#include "RawWebSocket.h"

#include "../jukebox/ScriptedPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <fstream>
#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace remote;

namespace {

// A page as the server sees one: a WebSocket that keeps every message.
class Page {
public:
    explicit Page(const QUrl &server, const QString &session = {}, const QString &origin = {})
        : m_socket(origin.isNull() ? originOf(server) : origin)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { closed = true; });
        QUrl url = server.resolved(QUrl("/ws"));
        url.setScheme("ws");
        if (!session.isEmpty())
            url.setQuery("session=" + session);
        m_socket.open(url);
    }
    static QString originOf(const QUrl &server) { return server.toString(QUrl::RemovePath | QUrl::StripTrailingSlash); }

    bool welcomed()
    {
        if (!QTest::qWaitFor([this] { return closed || find("welcome"); }, 5000) || closed)
            qWarning() << "no welcome:" << m_socket.closeCode() << m_socket.closeReason() << m_socket.errorString();
        return !closed && find("welcome");
    }
    void sendText(const QByteArray &text) { m_socket.sendTextMessage(QString::fromUtf8(text)); }
    void send(const QJsonObject &message) { sendText(QJsonDocument(message).toJson(QJsonDocument::Compact)); }
    // The newest message of this type that came after the first `from`.
    std::optional<QJsonObject> find(const QString &type, qsizetype from = 0) const
    {
        for (qsizetype i = messages.size() - 1; i >= from; --i)
            if (messages[i].value("type").toString() == type)
                return messages[i];
        return std::nullopt;
    }
    // Sends and waits for the answer of that type.
    QJsonObject ask(const QJsonObject &message, const QString &answer = "reply")
    {
        const qsizetype from = messages.size();
        send(message);
        std::optional<QJsonObject> got;
        if (!QTest::qWaitFor([&] { return (got = find(answer, from)).has_value() || closed; }, 5000))
            qWarning() << "no" << answer << "to" << message;
        return got.value_or(QJsonObject{{"type", "none"}});
    }
    QJsonObject queue(int number) { return ask({{"type", "queue"}, {"number", number}}); }
    QString session() const { return find("welcome").value_or(QJsonObject{}).value("session").toString(); }
    QWebSocket &socket() { return m_socket; }

    QList<QJsonObject> messages;
    bool closed = false;

private:
    QWebSocket m_socket;
};

} // namespace

class TestRemoteServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void servesItsPage();
    void queueByNumber_data();
    void queueByNumber();
    void everyPageHearsOfChanges();
    void emptyPlaylistEntriesAreNotListed();
    void guestLimitPerSessionAndPhone();
    void mySongsAndTheirWait();
    void tappingWhatWaitsOrPlays();
    void hostMovesAndRemovesQueued_data();
    void hostMovesAndRemovesQueued();
    void pagesHearABeat();
    void hostPin();
    void wrongPinsWaitAMinute();
    void hostCommandsPassTheGuestLock();
    void votesSkipTheSong();
    void badMessagesAreAnswered_data();
    void badMessagesAreAnswered();
    void oversizedMessageClosesThatConnectionOnly();
    void tooManyFramesCloseTheConnection();
    void floodWithoutReadingIsDropped_data();
    void floodWithoutReadingIsDropped();
    void unmaskedFrameIsAProtocolError();
    void connectionsPerAddressAndInAll();
    void slowRequestMeetsItsDeadline();
    void pageThatAnswersNoPingIsClosed();
    void refusedUpgradesWarnOnceAMinute();
    void burstsAreNotHeldBack();
    void foreignOriginIsRefused_data();
    void foreignOriginIsRefused();
    void httpLimits();
    void silentHttpClosedSilentPageKept();

private:
    QJsonObject hostCommand(Page &page, const char *action, const QByteArray &pin, int value = -1);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPlayer> m_player;
    std::unique_ptr<JukeboxController> m_controller;
    std::unique_ptr<Server> m_server;
    qint64 m_now = 0;
    QUrl m_url;
};

void TestRemoteServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Twelve records, 001 to 012.
    for (int i = 1; i <= 12; ++i)
        std::ofstream(QString("%1/Song %2 - Band.mp3").arg(m_dir->path()).arg(i, 2, 10, QChar('0')).toStdString())
            << "x";
    m_player = std::make_unique<ScriptedPlayer>();
    m_controller = std::make_unique<JukeboxController>(*m_player);
    // Automatic play moves on when the test ticks.
    m_controller->setTickScheduler([](int) {});
    m_controller->volume().open(mixer::SimulatedMixerDevice::card("Sim Card", false));
    m_controller->openFolder(m_dir->path().toStdString(), {});
    QCOMPARE(m_controller->catalogue().filecount, 12);
    Limits limits;
    limits.connections = 20;
    m_server = std::make_unique<Server>(*m_controller, limits);
    m_now = 0;
    m_server->setClock([this] { return m_now; });
    QVERIFY(m_server->listen({QHostAddress::LocalHost}, 0));
    m_url = m_server->urls().value(0);
    QCOMPARE(m_url.host(), "127.0.0.1");
}

void TestRemoteServer::cleanup()
{
    m_server.reset();
    m_controller.reset();
    m_player.reset();
    m_dir.reset();
}

QJsonObject TestRemoteServer::hostCommand(Page &page, const char *action, const QByteArray &pin, int value)
{
    QJsonObject message{{"type", "host"}, {"action", action}, {"pin", QString::fromLatin1(pin)}};
    if (value >= 0)
        message.insert("value", value);
    return page.ask(message);
}

void TestRemoteServer::servesItsPage()
{
    const auto ask = [&](const QByteArray &method) {
        QTcpSocket http;
        http.connectToHost(QHostAddress::LocalHost, m_url.port());
        if (!http.waitForConnected(5000))
            return QByteArray();
        http.write(method + " / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        const bool whole = QTest::qWaitFor([&] {
            answer += http.readAll();
            return http.state() == QAbstractSocket::UnconnectedState || answer.contains("</html>");
        }, 5000);
        if (!whole)
            qWarning() << method << "answered only" << answer.left(200);
        QTest::qWait(50);
        return answer + http.readAll();
    };
    const QByteArray get = ask("GET");
    QVERIFY2(get.startsWith("HTTP/1.1 200"), get.left(200).constData());
    QVERIFY(get.contains("Content-Security-Policy: default-src 'none'"));
    QVERIFY(get.contains("<script src=\"/app.js\""));
    QVERIFY(get.contains("<script src=\"/live.js\""));

    // HEAD: the same status and headers, with the body's length and no body.
    const QByteArray head = ask("HEAD");
    QVERIFY2(head.startsWith("HTTP/1.1 200"), head.left(200).constData());
    QVERIFY(head.contains("Content-Security-Policy: default-src 'none'"));
    QVERIFY(head.endsWith("\r\n\r\n"));
    const qsizetype body = get.size() - (get.indexOf("\r\n\r\n") + 4);
    QVERIFY2(head.contains("Content-Length: " + QByteArray::number(body) + "\r\n"), head.constData());
}

void TestRemoteServer::queueByNumber_data()
{
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("one") << QList<int>{7} << QStringList{"added"} << QStringList{"Added : 007"};
    QTest::newRow("twice") << QList<int>{7, 7} << QStringList{"added", "already"}
                           << QStringList{"Added : 007", "Already queued : 007"};
    QTest::newRow("past the catalogue") << QList<int>{13} << QStringList{"nosuch"} << QStringList{"No such number : 013"};
    QTest::newRow("last and first") << QList<int>{12, 1} << QStringList{"added", "added"}
                                    << QStringList{"Added : 012", "Added : 001"};
}

void TestRemoteServer::queueByNumber()
{
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, results);
    QFETCH(QStringList, texts);
    Page page(m_url);
    QVERIFY(page.welcomed());
    std::vector<std::string> expected;
    for (int i = 0; i < numbers.size(); ++i) {
        const QJsonObject reply = page.queue(numbers[i]);
        QCOMPARE(reply.value("request").toString(), "queue");
        QCOMPARE(reply.value("result").toString(), results[i]);
        QCOMPARE(reply.value("text").toString(), texts[i]);
        if (results[i] == "added")
            expected.push_back(m_controller->catalogue().record(numbers[i])->path);
    }
    std::vector<std::string> queued;
    for (int i = 0; i < m_controller->queue().count(); ++i)
        queued.push_back(m_controller->queue().at(i));
    QCOMPARE(queued, expected);
}

void TestRemoteServer::everyPageHearsOfChanges()
{
    Page a(m_url), b(m_url);
    QVERIFY(a.welcomed());
    QVERIFY(b.welcomed());
    QCOMPARE(m_server->clientCount(), 2);
    const auto catalogue = b.find("catalogue");
    QVERIFY(catalogue);
    const QJsonArray records = catalogue->value("records").toArray();
    QCOMPARE(records.size(), 12);
    QCOMPARE(records[2].toObject().value("number").toInt(), 3);
    QCOMPARE(records[2].toObject().value("title").toString(), "Song 03");
    QCOMPARE(records[2].toObject().value("artist").toString(), "Band");

    const qsizetype from = b.messages.size();
    QCOMPARE(a.queue(5).value("result").toString(), "added");
    QVERIFY(QTest::qWaitFor([&] { return b.find("queue", from).has_value(); }, 1000));
    const QJsonArray entries = b.find("queue", from)->value("entries").toArray();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].toObject().value("number").toInt(), 5);

    // The queued song comes up: both pages see it play, and the queue empty.
    const qsizetype before = b.messages.size();
    m_controller->tick();
    QCOMPARE(m_player->started.back(), m_controller->catalogue().record(5)->path);
    QVERIFY(QTest::qWaitFor([&] {
        const auto now = b.find("now", before);
        return now && now->value("number").toInt() == 5 && now->value("state").toString() == "playing";
    }, 1000));
    QVERIFY(b.find("queue", before)->value("entries").toArray().isEmpty());

    QSignalSpy count(m_server.get(), &Server::clientCountChanged);
    a.socket().close();
    QVERIFY(count.wait(5000));
    QCOMPARE(m_server->clientCount(), 1);
}

// A .pls entry that is missing keeps its number as an empty record: the
// page lists the others under their own numbers, and the empty one is no
// song to choose.
void TestRemoteServer::emptyPlaylistEntriesAreNotListed()
{
    const QString list = m_dir->path() + "/party.pls";
    std::ofstream(list.toStdString()) << "[playlist]\nFile1=Song 01 - Band.mp3\nFile3=Song 03 - Band.mp3\n"
                                         "NumberOfEntries=3\n";
    m_controller->openSource(list.toStdString());
    QCOMPARE(m_controller->catalogue().filecount, 3);
    Page page(m_url);
    QVERIFY(page.welcomed());
    QList<int> numbers;
    for (const QJsonValue &record : page.find("catalogue")->value("records").toArray())
        numbers << record.toObject().value("number").toInt();
    QCOMPARE(numbers, QList<int>({1, 3}));
    QCOMPARE(page.queue(2).value("result").toString(), "nosuch");
}

void TestRemoteServer::guestLimitPerSessionAndPhone()
{
    Page guest(m_url);
    QVERIFY(guest.welcomed());
    QCOMPARE(guest.find("welcome")->value("limit").toInt(), 3);
    for (int n : {1, 2, 3})
        QCOMPARE(guest.queue(n).value("result").toString(), "added");
    const QJsonObject refused = guest.queue(4);
    QCOMPARE(refused.value("result").toString(), "limit");
    QCOMPARE(refused.value("text").toString(), "You have 3 songs waiting : 004 not added");

    // The same browser session on a new connection is the same guest.
    Page again(m_url, guest.session());
    QVERIFY(again.welcomed());
    QCOMPARE(again.find("welcome")->value("waiting").toInt(), 3);
    QCOMPARE(again.queue(4).value("result").toString(), "limit");
    // Another page on this machine is another guest.
    Page other(m_url);
    QVERIFY(other.welcomed());
    QVERIFY(other.session() != guest.session());
    QCOMPARE(other.queue(4).value("result").toString(), "added");

    // One of the guest's songs has played: room for one more.
    m_controller->tick();
    QCOMPARE(m_player->started.back(), m_controller->catalogue().record(1)->path);
    QCOMPARE(again.queue(5).value("result").toString(), "added");
    QCOMPARE(again.queue(6).value("result").toString(), "limit");

    // The host is not counted.
    QCOMPARE(guest.ask({{"type", "pin"}, {"pin", QString::fromLatin1(m_server->pin())}}).value("result").toString(), "ok");
    QCOMPARE(guest.queue(7).value("result").toString(), "added");
    QCOMPARE(guest.queue(8).value("result").toString(), "added");

    // A phone on the network is one guest whatever its sessions: a fresh
    // tab (no session named) gets no fresh allowance; another phone does.
    const auto queueFrom = [&](const char *address, const QList<int> &numbers) {
        QStringList results;
        runBeside([&] {
            RawWebSocket phone(QHostAddress(address), QHostAddress::LocalHost, m_url.port());
            if (!phone.open())
                return;
            for (int number : numbers) {
                if (!phone.sendFrame(1, QString(R"({"type":"queue","number":%1})").arg(number).toUtf8()))
                    return;
                while (const auto text = phone.nextText(5000)) {
                    const QJsonObject message = QJsonDocument::fromJson(*text).object();
                    if (message.value("type") == "reply") {
                        results << message.value("result").toString();
                        break;
                    }
                }
            }
        });
        return results;
    };
    QCOMPARE(queueFrom("127.0.0.2", {9, 10, 11}), QStringList({"added", "added", "added"}));
    QCOMPARE(queueFrom("127.0.0.2", {12}), QStringList{"limit"});
    QCOMPARE(queueFrom("127.0.0.3", {12}), QStringList{"added"});
}

// The queue's numbers, first to last.
static QList<int> numbersOf(const QJsonObject &queue)
{
    QList<int> numbers;
    for (const QJsonValue &entry : queue.value("entries").toArray())
        numbers << entry.toObject().value("number").toInt();
    return numbers;
}

static QList<int> intsOf(const QJsonValue &array)
{
    QList<int> ints;
    for (const QJsonValue &value : array.toArray())
        ints << value.toInt();
    return ints;
}

void TestRemoteServer::mySongsAndTheirWait()
{
    // Songs of 2, 3, 4 and 5 minutes, and 006 whose length is not known.
    for (int n = 2; n <= 6; ++n)
        m_controller->catalogue().record(n)->durationMs = n == 6 ? 0 : n * 60000;
    Page ana(m_url), bo(m_url);
    QVERIFY(ana.welcomed());
    QVERIFY(bo.welcomed());
    QCOMPARE(bo.ask({{"type", "name"}, {"name", "<b>Bo</b>"}}).value("result").toString(), "ok");
    for (const auto &[page, number] : std::initializer_list<std::pair<Page *, int>>{
             {&ana, 2}, {&bo, 3}, {&ana, 6}, {&ana, 4}, {&bo, 5}})
        QCOMPARE(page->queue(number).value("result").toString(), "added");

    // Every page sees each song's wait after the playing track, as far as
    // the lengths before it are known, and who gave a name.
    const auto settled = [&](Page &page, const QList<int> &numbers) {
        return QTest::qWaitFor([&] {
            const auto queue = page.find("queue");
            return queue && numbersOf(*queue) == numbers;
        }, 2000);
    };
    QVERIFY(settled(ana, {2, 3, 6, 4, 5}));
    const QJsonArray entries = ana.find("queue")->value("entries").toArray();
    const QList<qint64> waits{0, 120000, 300000, -1, -1};
    const QList<int> lengths{120000, 180000, 0, 240000, 300000};
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        QCOMPARE(entry.value("wait").toInteger(-1), waits[i]);
        QCOMPARE(entry.value("length").toInt(0), lengths[i]);
        // The name as typed, markup and all: the page shows it as text.
        QCOMPARE(entry.value("by").toString(), i == 1 || i == 4 ? "<b>Bo</b>" : "");
    }
    // Each page is told its own.
    QVERIFY(QTest::qWaitFor([&] { return intsOf(ana.find("mine")->value("queued")) == QList<int>({0, 2, 3}); }, 2000));
    QVERIFY(QTest::qWaitFor([&] { return intsOf(bo.find("mine")->value("queued")) == QList<int>({1, 4}); }, 2000));
    QCOMPARE(ana.find("mine")->value("waiting").toInt(), 3);
    QCOMPARE(ana.find("mine")->value("limit").toInt(), 3);

    // Ana's first comes up: her page is told it plays, Bo's is not.
    const qsizetype fromAna = ana.messages.size(), fromBo = bo.messages.size();
    m_controller->tick();
    QCOMPARE(m_player->started.back(), m_controller->catalogue().record(2)->path);
    QVERIFY(QTest::qWaitFor([&] { return ana.find("mine", fromAna) && bo.find("mine", fromBo); }, 2000));
    QCOMPARE(ana.find("mine", fromAna)->value("playing").toBool(), true);
    QCOMPARE(intsOf(ana.find("mine", fromAna)->value("queued")), QList<int>({1, 2}));
    QCOMPARE(ana.find("mine", fromAna)->value("waiting").toInt(), 2);
    QCOMPARE(bo.find("mine", fromBo)->value("playing").toBool(), false);
    QCOMPARE(intsOf(bo.find("mine", fromBo)->value("queued")), QList<int>({0, 3}));
    QVERIFY(settled(bo, {3, 6, 4, 5}));
    QCOMPARE(bo.find("queue")->value("entries").toArray()[1].toObject().value("wait").toInteger(-1), 180000);

    // A name given later is shown beside the songs already waiting.
    QCOMPARE(ana.ask({{"type", "name"}, {"name", "Ana"}}).value("result").toString(), "ok");
    QVERIFY(QTest::qWaitFor([&] {
        return bo.find("queue")->value("entries").toArray()[1].toObject().value("by").toString() == "Ana";
    }, 2000));
}

void TestRemoteServer::tappingWhatWaitsOrPlays()
{
    Page guest(m_url);
    QVERIFY(guest.welcomed());
    m_controller->tick();
    const int playing = m_controller->nowplaying()->number;
    QVERIFY(playing > 0);
    QList<int> others;
    for (int n = 1; others.size() < 3; ++n)
        if (n != playing)
            others << n;
    for (int n : others)
        QCOMPARE(guest.queue(n).value("result").toString(), "added");
    // At the limit, the guest's own waiting song is already queued, not refused.
    const QJsonObject again = guest.queue(others[1]);
    QCOMPARE(again.value("result").toString(), "already");
    QCOMPARE(again.value("text").toString(), "Already queued : " + numberText(others[1]));

    // The song playing now: the queue's rule decides, and the guest hears
    // that it plays.
    Page other(m_url);
    QVERIFY(other.welcomed());
    const QJsonObject now = other.queue(playing);
    QCOMPARE(now.value("result").toString(), "added");
    QCOMPARE(now.value("playing").toBool(), true);
    QCOMPARE(now.value("text").toString(), "Playing now : " + numberText(playing) + " queued to play again");
    QCOMPARE(other.queue(others[0]).value("text").toString(), "Already queued : " + numberText(others[0]));
}

void TestRemoteServer::hostMovesAndRemovesQueued_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("index");
    // The song the page saw there.
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("right");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QList<int>>("queue");
    QTest::newRow("top") << "top" << 2 << 7 << true << "ok" << QList<int>{7, 5, 6, 8};
    QTest::newRow("remove") << "remove" << 1 << 6 << true << "ok" << QList<int>{5, 7, 8};
    QTest::newRow("remove the last") << "remove" << 3 << 8 << true << "ok" << QList<int>{5, 6, 7};
    QTest::newRow("gone") << "remove" << 4 << 8 << true << "failed" << QList<int>{5, 6, 7, 8};
    QTest::newRow("moved meanwhile") << "remove" << 1 << 7 << true << "failed" << QList<int>{5, 6, 7, 8};
    QTest::newRow("wrong PIN") << "top" << 2 << 7 << false << "wrong" << QList<int>{5, 6, 7, 8};
}

void TestRemoteServer::hostMovesAndRemovesQueued()
{
    QFETCH(QString, action);
    QFETCH(int, index);
    QFETCH(int, number);
    QFETCH(bool, right);
    QFETCH(QString, result);
    QFETCH(QList<int>, queue);
    // Under the guest lock, as at a party: the remote's PIN is what counts.
    QVERIFY(m_controller->lockGuests("4321"));
    Page page(m_url);
    QVERIFY(page.welcomed());
    for (int n : {5, 6, 7, 8})
        QCOMPARE(m_controller->execute(cmd::EnqueueNumber{n, {}}, Origin::Window).enqueued, EnqueueResult::Added);
    const QByteArray pin = right ? m_server->pin() : QByteArray("4321");
    QCOMPARE(page.ask({{"type", "host"}, {"action", action}, {"value", index}, {"number", number}, {"pin", QString::fromLatin1(pin)}})
                 .value("result")
                 .toString(),
             result);
    QList<int> numbers;
    for (int i = 0; i < m_controller->queue().count(); ++i)
        numbers << m_controller->catalogue().findnumber(m_controller->queue().at(i));
    QCOMPARE(numbers, queue);
    QVERIFY(QTest::qWaitFor([&] { return numbersOf(*page.find("queue")) == queue; }, 2000));
}

void TestRemoteServer::pagesHearABeat()
{
    Limits limits;
    limits.beatMs = 50;
    Server server(*m_controller, limits);
    QVERIFY(server.listen({QHostAddress::LocalHost}, 0));
    Page page(server.urls().value(0));
    QVERIFY(page.welcomed());
    // A new remote is told apart from the one before, whose PIN it does not take.
    QCOMPARE(page.find("welcome")->value("remote").toString(), server.id());
    QVERIFY(server.id() != m_server->id());
    const qsizetype from = page.messages.size();
    QTest::qWait(400);
    const auto beats = std::count_if(page.messages.begin() + from, page.messages.end(),
                                     [](const QJsonObject &m) { return m.value("type") == "beat"; });
    QVERIFY2(beats >= 3 && beats <= 10, QByteArray::number(beats).constData());
}

void TestRemoteServer::hostPin()
{
    const QByteArray pin = m_server->pin();
    QCOMPARE(pin.size(), kPinDigits);
    QByteArray wrong = pin;
    wrong[0] = pin[0] == '9' ? '0' : char(pin[0] + 1);
    Page page(m_url);
    QVERIFY(page.welcomed());
    m_controller->tick();
    QCOMPARE(m_player->started.size(), 1u);

    QCOMPARE(hostCommand(page, "skip", wrong).value("result").toString(), "wrong");
    QCOMPARE(m_player->started.size(), 1u);
    QCOMPARE(page.ask({{"type", "pin"}, {"pin", QString::fromLatin1(wrong)}}).value("result").toString(), "wrong");
    QVERIFY(!page.find("host"));

    const QJsonObject host = page.ask({{"type", "pin"}, {"pin", QString::fromLatin1(pin)}}, "host");
    QVERIFY(host.value("sources").toArray().size() >= 1);
    QCOMPARE(hostCommand(page, "skip", pin).value("result").toString(), "ok");
    QCOMPARE(m_player->started.size(), 2u);
    QCOMPARE(hostCommand(page, "pause", pin).value("result").toString(), "ok");
    QCOMPARE(m_player->current, PlayerMode::Paused);
    QCOMPARE(hostCommand(page, "play", pin).value("result").toString(), "ok");
    QCOMPARE(m_player->current, PlayerMode::Playing);
    QCOMPARE(hostCommand(page, "stop", pin).value("result").toString(), "ok");
    QCOMPARE(m_player->current, PlayerMode::Stopped);
    QCOMPARE(hostCommand(page, "volume", pin, 40).value("result").toString(), "ok");
    QCOMPARE(qRound(m_controller->volume().fraction() * 100), 40);
    // Each host command brings the PIN, even after a right one.
    QCOMPARE(hostCommand(page, "volume", wrong, 90).value("result").toString(), "wrong");
    QCOMPARE(qRound(m_controller->volume().fraction() * 100), 40);
    // A source is named by the index the server listed, nothing else.
    QCOMPARE(hostCommand(page, "open", pin, 998).value("result").toString(), "failed");
}

void TestRemoteServer::wrongPinsWaitAMinute()
{
    const QByteArray pin = m_server->pin();
    const QByteArray wrong = pin == "000000" ? "111111" : "000000";
    Page page(m_url);
    QVERIFY(page.welcomed());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(page.ask({{"type", "pin"}, {"pin", QString::fromLatin1(wrong)}}).value("result").toString(), "wrong");
    QCOMPARE(hostCommand(page, "skip", wrong).value("result").toString(), "wait");
    // Locked out: the right PIN is refused too, and reconnecting from the
    // same address does not start the count again.
    Page again(m_url);
    QVERIFY(again.welcomed());
    const QJsonObject waiting = again.ask({{"type", "pin"}, {"pin", QString::fromLatin1(pin)}});
    QCOMPARE(waiting.value("result").toString(), "wait");
    QCOMPARE(waiting.value("wait").toInt(), 60);
    QCOMPARE(hostCommand(again, "stop", pin).value("result").toString(), "wait");
    m_now = 60 * 1000;
    QCOMPARE(again.ask({{"type", "pin"}, {"pin", QString::fromLatin1(pin)}}).value("result").toString(), "ok");
}

void TestRemoteServer::hostCommandsPassTheGuestLock()
{
    QVERIFY(m_controller->lockGuests("4321"));
    QSignalSpy refused(m_controller.get(), &JukeboxController::refused);
    Page page(m_url);
    QVERIFY(page.welcomed());
    m_controller->tick();
    QCOMPARE(m_player->started.size(), 1u);
    // Guests still choose songs.
    QCOMPARE(page.queue(9).value("result").toString(), "added");
    // The lock's own PIN is no PIN here.
    QCOMPARE(hostCommand(page, "skip", "4321").value("result").toString(), "wrong");
    QCOMPARE(m_player->started.size(), 1u);
    const QByteArray pin = m_server->pin();
    QCOMPARE(hostCommand(page, "skip", pin).value("result").toString(), "ok");
    QCOMPARE(m_player->started.size(), 2u);
    QCOMPARE(hostCommand(page, "volume", pin, 25).value("result").toString(), "ok");
    QCOMPARE(qRound(m_controller->volume().fraction() * 100), 25);
    QCOMPARE(refused.count(), 0);
    // Only inside the command: the lock holds for everyone else after it.
    QVERIFY(m_controller->execute(cmd::Next{}, Origin::Mpris).locked());
    QCOMPARE(refused.count(), 1);
}

void TestRemoteServer::votesSkipTheSong()
{
    m_controller->setJukeboxMode(false);
    m_controller->tick();
    QCOMPARE(m_controller->nowplaying()->number, 1);
    // Three guests: three pages of this machine, each a guest of its own.
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<Page>(m_url));
        QVERIFY(pages.back()->welcomed());
    }
    Page &a = *pages[0];
    QCOMPARE(a.ask({{"type", "vote"}}).value("result").toString(), "refused"); // off
    m_controller->setVoteSkip(true);
    QVERIFY(QTest::qWaitFor([&] { return a.find("now")->value("voteSkip").toBool(); }, 2000));
    QJsonObject reply = a.ask({{"type", "vote"}});
    QCOMPARE(reply.value("result").toString(), "counted");
    QCOMPARE(reply.value("text").toString(), "Vote counted: 1 of 3");
    QCOMPARE(a.ask({{"type", "vote"}}).value("result").toString(), "refused");
    QCOMPARE(pages[1]->ask({{"type", "vote"}}).value("votes").toInt(), 2);
    QCOMPARE(pages[2]->ask({{"type", "vote"}}).value("votes").toInt(), 3);
    QCOMPARE(m_controller->nowplaying()->number, 2);
    // Every page says why.
    for (const auto &page : pages) {
        QVERIFY(QTest::qWaitFor([&] { return page->find("skipped").has_value(); }, 2000));
        QCOMPARE(page->find("skipped")->value("text").toString(), "Skipped by 3 votes");
    }
}

void TestRemoteServer::badMessagesAreAnswered_data()
{
    QTest::addColumn<QByteArray>("message");
    const char *bad[] = {
        "",
        "not json",
        "{",
        "[]",
        R"({"type":"queue","number":"007"})",
        R"({"type":"queue","number":0})",
        R"({"type":"queue","number":1000})",
        R"({"type":"queue","path":"/etc/passwd"})",
        R"({"type":"open","path":"/"})",
        R"({"type":"host","action":"skip"})",
        R"({"type":"host","action":"eject","pin":"1"})",
        R"({"type":"host","action":"volume","value":1e9,"pin":"1"})",
    };
    for (const char *message : bad)
        QTest::newRow(message) << QByteArray(message);
    QTest::newRow("not UTF-8") << QByteArray("{\"type\":\"\xc3\x28\"}");
    QTest::newRow("deep nesting") << QByteArray(400, '[') + QByteArray(400, ']');
    const QByteArray head = R"({"type":"nope","x":")";
    QTest::newRow("at the size limit") << head + QByteArray(kMaxMessageBytes - head.size() - 2, 'x') + "\"}";
}

void TestRemoteServer::badMessagesAreAnswered()
{
    QFETCH(QByteArray, message);
    Page page(m_url);
    QVERIFY(page.welcomed());
    const qsizetype from = page.messages.size();
    page.sendText(message);
    QVERIFY(QTest::qWaitFor([&] { return page.find("error", from).has_value() || page.closed; }, 5000));
    QVERIFY(!page.closed);
    QVERIFY(!page.find("error", from)->value("text").toString().isEmpty());
    QCOMPARE(m_controller->queue().count(), 0);
    // Still usable.
    QCOMPARE(page.queue(2).value("result").toString(), "added");
}

void TestRemoteServer::oversizedMessageClosesThatConnectionOnly()
{
    Page big(m_url), other(m_url);
    QVERIFY(big.welcomed());
    QVERIFY(other.welcomed());
    big.sendText(R"({"type":"queue","number":1,"x":")" + QByteArray(4 * kMaxMessageBytes, 'x') + "\"}");
    QVERIFY(QTest::qWaitFor([&] { return big.closed; }, 5000));
    QCOMPARE(m_controller->queue().count(), 0);
    QCOMPARE(other.queue(3).value("result").toString(), "added");
    QVERIFY(QTest::qWaitFor([&] { return m_server->clientCount() == 1; }, 5000));
}

void TestRemoteServer::tooManyFramesCloseTheConnection()
{
    Page page(m_url), other(m_url);
    QVERIFY(page.welcomed());
    QVERIFY(other.welcomed());
    const qsizetype from = page.messages.size();
    const Limits &limits = m_server->limits();
    // The clock stands still: only the burst gets through, then the
    // connection goes, unanswered.
    for (int i = 0; i < limits.messageBurst + 10; ++i)
        page.send({{"type", "queue"}, {"number", 13}});
    QVERIFY(QTest::qWaitFor([&] { return page.closed; }, 5000));
    int replies = 0;
    for (qsizetype i = from; i < page.messages.size(); ++i) {
        QVERIFY(page.messages[i].value("type") != "error");
        replies += page.messages[i].value("type") == "reply";
    }
    QVERIFY(replies <= limits.messageBurst);
    QCOMPARE(other.queue(4).value("result").toString(), "added");
}

// A client that sends and never reads: whatever it sends, pings and binary
// frames included, the server neither answers past its rate nor keeps
// what it owes it past the backlog, and goes on serving the others.
void TestRemoteServer::floodWithoutReadingIsDropped_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("framesPerSecond");
    QTest::newRow("pings") << 9 << 125 << 10;
    QTest::newRow("binary frames") << 2 << 7 << 10;
    QTest::newRow("pings at no rate limit") << 9 << 125 << 1000 * 1000 * 1000;
}

void TestRemoteServer::floodWithoutReadingIsDropped()
{
    QFETCH(int, opcode);
    QFETCH(int, payload);
    QFETCH(int, framesPerSecond);
    Limits limits;
    limits.messagesPerSecond = framesPerSecond;
    limits.messageBurst = framesPerSecond;
    Server server(*m_controller, limits);
    server.setClock([this] { return m_now; });
    QVERIFY(server.listen({QHostAddress::LocalHost}, 0));
    const quint16 port = server.urls().value(0).port();
    Page other(server.urls().value(0));
    QVERIFY(other.welcomed());

    const qint64 before = residentBytes();
    constexpr qint64 kFlood = 256 * 1024 * 1024;
    qint64 sent = 0;
    bool opened = false;
    runBeside([&] {
        RawWebSocket flooder(QHostAddress("127.0.0.2"), QHostAddress::LocalHost, port, 4096);
        opened = flooder.open();
        if (opened)
            sent = flooder.flood(quint8(opcode), payload, kFlood);
    });
    QVERIFY(opened);
    const qint64 grown = residentBytes() - before;
    qInfo("sent %lld MiB before the server hung up; resident memory grew %lld KiB", sent >> 20, grown >> 10);
    QVERIFY2(sent < kFlood, "the server took the whole flood");
    // A few MiB, and AddressSanitizer's quarantine of freed blocks on top;
    // a server that kept what it owes grows by about the flood.
    QVERIFY2(grown < 32 * 1024 * 1024, qPrintable(QString("grew %1 KiB").arg(grown >> 10)));
    QTRY_COMPARE(server.clientCount(), 1);
    QCOMPARE(other.queue(2).value("result").toString(), "added");
}

void TestRemoteServer::unmaskedFrameIsAProtocolError()
{
    bool closed = false;
    int code = -1;
    runBeside([&] {
        RawWebSocket client(QHostAddress("127.0.0.2"), QHostAddress::LocalHost, m_url.port());
        if (client.open() && client.nextText(5000) && client.sendFrame(1, R"({"type":"queue","number":1})", false)) {
            closed = client.waitClosed(5000);
            code = client.closeCode();
        }
    });
    QVERIFY(closed);
    QCOMPARE(code, 1002);
    QCOMPARE(m_controller->queue().count(), 0);
}

// One address holds no more than its share of the connections, and the
// limit in all holds across every address listened on.
void TestRemoteServer::connectionsPerAddressAndInAll()
{
    Limits limits;
    limits.connections = 24;
    limits.connectionsPerAddress = 5;
    Server server(*m_controller, limits);
    const QHostAddress second("127.0.0.5");
    QVERIFY(server.listen({QHostAddress::LocalHost, second}, 0));
    const quint16 port = server.urls().value(0).port();
    QCOMPARE(server.urls().size(), 2);

    // Each of ten addresses tries eight connections, to both addresses.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int source = 10; source < 20; ++source) {
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(QHostAddress(QString("127.0.0.%1").arg(source))));
            socket->connectToHost(i % 2 ? second : QHostAddress(QHostAddress::LocalHost), port);
            held.push_back(std::move(socket));
        }
    }
    QTest::qWait(500);
    QVERIFY2(server.openConnections() <= limits.connections, qPrintable(QString::number(server.openConnections())));
    int open = 0;
    QMap<QString, int> perSource;
    for (const auto &socket : held) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        ++open;
        ++perSource[socket->localAddress().toString()];
    }
    QCOMPARE(open, server.openConnections());
    for (int count : std::as_const(perSource))
        QVERIFY(count <= limits.connectionsPerAddress);

    // 420 connections from one address leave room for everyone else.
    held.clear();
    QTRY_COMPARE(server.openConnections(), 0);
    Limits defaults;
    Server big(*m_controller, defaults);
    QVERIFY(big.listen({QHostAddress::LocalHost}, 0));
    for (int i = 0; i < 420; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress("127.0.0.9")));
        socket->connectToHost(QHostAddress::LocalHost, big.urls().value(0).port());
        held.push_back(std::move(socket));
    }
    QTest::qWait(500);
    QCOMPARE(big.openConnections(), defaults.connectionsPerAddress);
    QElapsedTimer served;
    served.start();
    Page good(big.urls().value(0));
    QVERIFY(good.welcomed());
    QVERIFY2(served.elapsed() < 1000, qPrintable(QString("%1 ms").arg(served.elapsed())));
}

// A request sent a byte at a time is closed at its deadline, although it
// is never silent long enough to be idle.
void TestRemoteServer::slowRequestMeetsItsDeadline()
{
    Limits limits;
    limits.requestMs = 400;
    limits.idleMs = 30 * 1000;
    Server server(*m_controller, limits);
    QVERIFY(server.listen({QHostAddress::LocalHost}, 0));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server.urls().value(0).port());
    QVERIFY(slow.waitForConnected(5000));
    const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 0123456789012345678901234567890123456789";
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < request.size() && slow.state() == QAbstractSocket::ConnectedState; ++i) {
        slow.write(request.mid(i, 1));
        QTest::qWait(50);
    }
    QVERIFY(QTest::qWaitFor([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString("%1 ms").arg(timer.elapsed())));
    QVERIFY(!slow.readAll().startsWith("HTTP/1.1 200"));
}

// A page answers pings (browsers do by themselves); a client that answers
// none for a minute is gone, however much it sends.
void TestRemoteServer::pageThatAnswersNoPingIsClosed()
{
    Limits limits;
    limits.pingMs = 50;
    Server server(*m_controller, limits);
    server.setClock([this] { return m_now; });
    QVERIFY(server.listen({QHostAddress::LocalHost}, 0));
    const quint16 port = server.urls().value(0).port();
    Page page(server.urls().value(0));
    QVERIFY(page.welcomed());
    RawWebSocket silent(QHostAddress("127.0.0.2"), QHostAddress::LocalHost, port);
    bool opened = false, closed = false;
    runBeside([&] { opened = silent.open(); });
    QVERIFY(opened);
    runBeside([&] { closed = silent.waitClosed(400); });
    QVERIFY(!closed);
    m_now += limits.pongTimeoutMs / 2; // the page answers the pings that follow
    runBeside([&] { closed = silent.waitClosed(400); });
    QVERIFY(!closed);
    m_now += limits.pongTimeoutMs / 2 + 1000;
    runBeside([&] { closed = silent.waitClosed(5000); });
    QVERIFY(closed);
    QVERIFY(!page.closed);
    QCOMPARE(page.queue(3).value("result").toString(), "added");
}

void TestRemoteServer::refusedUpgradesWarnOnceAMinute()
{
    static QStringList warnings;
    static QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                                                                 const QString &message) {
        if (context.category && QByteArray(context.category).startsWith("qt.httpserver"))
            warnings << message;
        previous(type, context, message);
    });
    throttleHttpServerWarnings();
    for (int i = 0; i < 5; ++i) {
        Page page(m_url, {}, "http://evil.example");
        QVERIFY(QTest::qWaitFor([&] { return page.closed; }, 5000));
    }
    qInstallMessageHandler(previous);
    QCOMPARE(warnings.size(), 1);
}

void TestRemoteServer::foreignOriginIsRefused_data()
{
    QTest::addColumn<QString>("origin");
    QTest::newRow("another site") << "http://evil.example";
    QTest::newRow("another port") << "http://127.0.0.1:1";
    QTest::newRow("none") << "";
}

void TestRemoteServer::foreignOriginIsRefused()
{
    QFETCH(QString, origin);
    Page page(m_url, {}, origin);
    QVERIFY(QTest::qWaitFor([&] { return page.closed; }, 5000));
    QVERIFY(!page.find("welcome"));
    QVERIFY2(page.socket().errorString().contains("403"), qPrintable(page.socket().errorString()));
    QCOMPARE(m_server->clientCount(), 0);
}

void TestRemoteServer::httpLimits()
{
    // A request larger than the limit loses its connection, unanswered.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, m_url.port());
    QVERIFY(big.waitForConnected(5000));
    big.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(m_server->limits().requestBytes, 'x'));
    QVERIFY(QTest::qWaitFor([&] { return big.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY(!big.readAll().startsWith("HTTP/1.1 200"));

    // Past the limit of open connections, a new one is closed at once.
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < m_server->limits().connections; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, m_url.port());
        QVERIFY(open.back()->waitForConnected(5000));
    }
    QTest::qWait(100);
    Page refused(m_url);
    QVERIFY(QTest::qWaitFor([&] { return refused.closed; }, 5000));
    open.clear();
    QTest::qWait(200);
    Page welcome(m_url);
    QVERIFY(welcome.welcomed());
}

void TestRemoteServer::silentHttpClosedSilentPageKept()
{
    Limits limits;
    limits.idleMs = 300;
    Server server(*m_controller, limits);
    QVERIFY(server.listen({QHostAddress::LocalHost}, 0));
    const QUrl url = server.urls().value(0);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, url.port());
    QVERIFY(silent.waitForConnected(5000));
    Page page(url);
    QVERIFY(page.welcomed());
    QVERIFY(QTest::qWaitFor([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // The page said nothing for three times as long, and is still served.
    QTest::qWait(3 * limits.idleMs);
    QVERIFY(!page.closed);
    QCOMPARE(page.queue(6).value("result").toString(), "added");
}

// A burst of small frames goes out at once: the server's end of a page's
// connection (in this process) has Nagle's algorithm off.
void TestRemoteServer::burstsAreNotHeldBack()
{
    Page page(m_url);
    QVERIFY(page.welcomed());
    const quint16 pagePort = page.socket().localPort();
    int found = 0;
    for (const QFileInfo &entry : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = entry.fileName().toInt();
        sockaddr_in local {}, peer {};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != m_url.port())
            continue;
        size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0 || ntohs(peer.sin_port) != pagePort)
            continue;
        int noDelay = 0;
        size = sizeof noDelay;
        QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        QVERIFY(noDelay != 0);
        ++found;
    }
    QCOMPARE(found, 1);
}

QTEST_GUILESS_MAIN(TestRemoteServer)
#include "tst_remoteserver.moc"
