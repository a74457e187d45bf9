#include "remote/RemoteServer.h"

#include "jukebox/JukeboxController.h"
#include "jukebox/PlaybackRules.h"
#include "jukebox/SourceFolder.h"
#include "platform/ErrorGuard.h"
#include "remote/GuardedTcpServer.h"
#include "remote/QrCode.h"
#include "remote/RemoteOptions.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <cmath>
#include <set>

namespace remote {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

const char *stateName(PlayerMode mode)
{
    switch (mode) {
    case PlayerMode::Playing:
        return "playing";
    case PlayerMode::Paused:
        return "paused";
    case PlayerMode::Stopped:
        return "stopped";
    case PlayerMode::Idle:
        break;
    }
    return "idle";
}

// A record as the page lists it: the tag's title and artist when the tag has
// them, else the two halves of the file name ("Title - Artist.mp3").
QJsonObject recordJson(const TMpegFile &record)
{
    const bool tagged = record.tagsource != TTagSource::None && !record.tagtitle.empty();
    return {
        {"number", record.number},
        {"title", (tagged ? tagTitleText(record) : displayText(record.namehead)).trimmed()},
        {"artist", (tagged ? tagArtistText(record) : displayText(record.nametail)).trimmed()},
        {"file", displayText(bareName(record.path))},
    };
}

QString newToken()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The session a page names in its address (?session=...), or a new one.
QString sessionOf(const QUrl &url)
{
    static const QRegularExpression kToken("^[A-Za-z0-9_-]{16,64}$");
    const QString named = QUrlQuery(url).queryItemValue("session");
    return kToken.match(named).hasMatch() ? named : newToken();
}

QString compact(const QJsonObject &message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

struct Server::Client {
    QWebSocket *socket = nullptr;
    QString session;
    // The PIN's lock-out and the guests' songs count per address, so
    // reconnecting resets neither.
    QString peer;
    // The right PIN was given: this page gets the host state too. Every
    // host command still brings the PIN.
    bool host = false;
    qint64 lastPongMs = 0;
    // What the guest wants to be called beside their songs; may be empty.
    QString name;
};

Server::Server(JukeboxController &controller, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_limits(limits)
    , m_slots(std::make_shared<ConnectionSlots>(limits.connections, limits.connectionsPerAddress))
    , m_clock([timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return timer->elapsed();
    })
    , m_pins(newPin(), limits.pin, [this] { return m_clock(); })
    , m_id(newToken())
    , m_broadcast(new QTimer(this))
    , m_ping(new QTimer(this))
    , m_beat(new QTimer(this))
{
    m_controller.guests().setAllowance(limits.guestSongs);
    connect(&m_http, &QAbstractHttpServer::newWebSocketConnection, this, &Server::acceptWebSockets);
    // The screen's QR code is of the address the remote's window shows.
    m_http.setQrCode([this] { return qrSvg(qrCode(urls().value(0).toString())); });
    m_http.setArt([this](int number) {
        const TMpegFileRef record = m_controller.catalogue().record(number);
        return record && !record->path.empty() ? m_art.picture(record->path) : QByteArray();
    });
    connect(&m_controller, &JukeboxController::catalogueChanged, this, [this] { m_art.clear(); });

    m_broadcast->setSingleShot(true);
    m_broadcast->setInterval(0);
    connect(m_broadcast, &QTimer::timeout, this, &Server::broadcast);
    m_ping->setInterval(m_limits.pingMs);
    connect(m_ping, &QTimer::timeout, this, &Server::pingClients);
    m_beat->setInterval(m_limits.beatMs);
    connect(m_beat, &QTimer::timeout, this, &Server::beat);

    JukeboxController *c = &m_controller;
    connect(c, &JukeboxController::trackStarted, this, [this](const TMpegFileRef &record) {
        // Still queued here: the controller takes it off once it plays.
        const auto chosen = record ? m_chosen.find(record->path) : m_chosen.end();
        m_nowChosen = chosen == m_chosen.end() ? std::nullopt : std::optional(chosen->second);
        ++m_starts;
        changed(Now | Host | Mine);
    });
    connect(c, &JukeboxController::modeChanged, this, [this] { changed(Now); });
    connect(c, &JukeboxController::seeked, this, [this] { changed(Now); });
    connect(c, &JukeboxController::settingsChanged, this, [this] { changed(Now); });
    // Every page says why the song ended, the last voter's after its own
    // answer: queued.
    connect(c, &JukeboxController::skippedByVote, this, [this](int votes) {
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type", "skipped"},
                                      {"votes", votes},
                                      {"text", QString("Skipped by %1 votes").arg(votes)}})
                .toJson(QJsonDocument::Compact));
        for (const auto &client : m_clients) {
            client->socket->sendTextMessage(text);
            checkBacklog(*client);
        }
    }, Qt::QueuedConnection);
    connect(c, &JukeboxController::queueChanged, this, &Server::queueChanged);
    connect(c, &JukeboxController::catalogueChanged, this, [this] { changed(Catalogue | Now | Queue | Host | Mine); });
}

Server::~Server()
{
    for (const auto &client : m_clients)
        client->socket->disconnect(this);
}

void Server::setClock(std::function<qint64()> ms)
{
    m_clock = std::move(ms);
}

bool Server::listen(const QList<QHostAddress> &addresses, quint16 port)
{
    ConnectionRules rules;
    rules.requestBytes = m_limits.requestBytes;
    rules.requestMs = m_limits.requestMs;
    rules.idleMs = m_limits.idleMs;
    rules.framesPerSecond = m_limits.messagesPerSecond;
    rules.frameBurst = m_limits.messageBurst;
    rules.outgoingBytes = m_limits.outgoingBytes;
    rules.clockMs = [this] { return m_clock(); };
    QStringList errors;
    for (const QHostAddress &address : addresses) {
        auto *listener = new GuardedTcpServer(m_slots, rules, this);
        if (!listener->listen(address, port)) {
            errors << pageUrl(address, port) + ": " + listener->errorString();
            delete listener;
            continue;
        }
        // Any free port was asked for: the first address chose it for all.
        port = listener->serverPort();
        m_http.bind(listener);
        m_listeners.append(listener);
    }
    m_error = errors.join("; ");
    if (!m_listeners.isEmpty()) {
        m_ping->start();
        m_beat->start();
    }
    return !m_listeners.isEmpty();
}

int Server::openConnections() const
{
    return m_slots->open();
}

QList<QUrl> Server::urls() const
{
    QList<QUrl> urls;
    for (const GuardedTcpServer *listener : m_listeners)
        urls.append(QUrl(pageUrl(listener->serverAddress(), listener->serverPort())));
    return urls;
}

// Connections

void Server::acceptWebSockets()
{
    while (std::unique_ptr<QWebSocket> accepted = m_http.nextPendingWebSocketConnection()) {
        QWebSocket *socket = accepted.release();
        socket->setParent(this);
        for (GuardedTcpServer *listener : std::as_const(m_listeners))
            listener->upgraded(socket->peerAddress(), socket->peerPort());
        socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.messageBytes));
        socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.messageBytes));
        auto client = std::make_unique<Client>(
            Client{socket, sessionOf(socket->requestUrl()), socket->peerAddress().toString(), false, m_clock(), {}});
        Client *c = client.get();
        m_clients.push_back(std::move(client));
        connect(socket, &QWebSocket::pong, this, [this, c] { c->lastPongMs = m_clock(); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, c](const QString &message) { received(*c, message.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, c] { send(*c, {{"type", "error"}, {"text", "text messages only"}}); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { dropClient(socket); });
        send(*c, {{"type", "welcome"},
                  {"session", c->session},
                  {"remote", m_id},
                  {"limit", m_controller.guests().allowance()},
                  {"waiting", waiting(*c)},
                  {"page", urls().value(0).toString()}});
        send(*c, nowMessage());
        send(*c, queueMessage());
        send(*c, catalogueMessage());
        send(*c, mineMessage(*c));
        emit clientCountChanged(clientCount());
    }
}

void Server::dropClient(QWebSocket *socket)
{
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [&](const auto &client) { return client->socket == socket; });
    if (it == m_clients.end())
        return;
    m_clients.erase(it);
    socket->deleteLater();
    emit clientCountChanged(clientCount());
}

void Server::pingClients()
{
    const qint64 now = m_clock();
    for (const auto &client : m_clients) {
        if (now - client->lastPongMs > m_limits.pongTimeoutMs)
            QMetaObject::invokeMethod(client->socket, &QWebSocket::abort, Qt::QueuedConnection);
        else
            client->socket->ping();
    }
}

void Server::beat()
{
    const QString beat = compact({{"type", "beat"}});
    for (const auto &client : m_clients) {
        client->socket->sendTextMessage(beat);
        checkBacklog(*client);
    }
}

void Server::checkBacklog(Client &client)
{
    // Later, not here: the abort drops the client from the list being
    // walked by whoever sent.
    if (client.socket->bytesToWrite() > m_limits.outgoingBytes)
        QMetaObject::invokeMethod(client.socket, &QWebSocket::abort, Qt::QueuedConnection);
}

Guest Server::guestOf(const Client &client)
{
    return {client.session, phoneOf(client)};
}

int Server::waiting(const Client &client) const
{
    return m_controller.guests().waiting(guestOf(client));
}

QString Server::phoneOf(const Client &client)
{
    // The machine's own pages are told apart by their sessions alone.
    return isThisMachine(client.socket->peerAddress()) ? "this machine " + client.session : client.peer;
}

void Server::send(Client &client, const QJsonObject &message)
{
    client.socket->sendTextMessage(compact(message));
    checkBacklog(client);
}

void Server::reply(Client &client, const char *request, const char *result, QJsonObject fields)
{
    fields.insert("type", "reply");
    fields.insert("request", request);
    fields.insert("result", result);
    send(client, fields);
}

// Requests

void Server::received(Client &client, const QByteArray &message)
{
    // Its rate was checked frame by frame as the bytes came in.
    std::visit(Overloaded{
                   [&](const BadMessage &bad) { send(client, {{"type", "error"}, {"text", bad.reason}}); },
                   [&](const QueueRequest &r) { queueSong(client, r); },
                   [&](const PinRequest &r) { checkPin(client, r); },
                   [&](const HostRequest &r) { hostCommand(client, r); },
                   [&](const VoteRequest &) { voteSkip(client); },
                   [&](const NameRequest &r) { setName(client, r); },
               },
               parseRequest(message));
}

void Server::queueSong(Client &client, const QueueRequest &request)
{
    const QString number = numberText(request.number);
    const TMpegFileRef record = m_controller.catalogue().record(request.number);
    if (!record) {
        reply(client, "queue", "nosuch", {{"number", request.number}, {"text", "No such number : " + number}});
        return;
    }
    // The host's songs are not counted: the allowance is the guests' fairness.
    Answer answer = Answer::notNow({}, EnqueueResult::NoSuchTrack);
    guarded([&] {
        answer = m_controller.execute(cmd::EnqueueNumber{request.number, guestOf(client)},
                                      client.host ? Origin::RemoteHost : Origin::RemoteGuest);
    });
    switch (answer.enqueued) {
    case EnqueueResult::OverAllowance:
        reply(client, "queue", "limit",
              {{"number", request.number}, {"text", answer.reason + " : " + number + " not added"}});
        break;
    case EnqueueResult::Added: {
        m_chosen.try_emplace(record->path, Chooser{client.session, client.name});
        changed(Mine);
        // The queue took it again; the guest may not have seen that it plays.
        const bool playing = !m_controller.player().streamName().empty() && m_controller.nowplaying() &&
                             m_controller.nowplaying()->path == record->path;
        reply(client, "queue", "added",
              {{"number", request.number},
               {"text", playing ? "Playing now : " + number + " queued to play again" : "Added : " + number},
               {"playing", playing},
               {"position", m_controller.queue().count()},
               {"waiting", waiting(client)}});
        break;
    }
    case EnqueueResult::AlreadyQueued:
        reply(client, "queue", "already", {{"number", request.number}, {"text", "Already queued : " + number}});
        break;
    case EnqueueResult::NoSuchTrack:
        reply(client, "queue", "nosuch", {{"number", request.number}, {"text", "No such number : " + number}});
        break;
    }
}

int Server::connectedGuests() const
{
    std::set<QString> phones;
    for (const auto &client : m_clients)
        phones.insert(phoneOf(*client));
    return int(phones.size());
}

void Server::voteSkip(Client &client)
{
    Answer answer = Answer::notNow({});
    guarded([&] {
        answer = m_controller.execute(cmd::VoteSkip{guestOf(client), connectedGuests()}, Origin::RemoteGuest);
    });
    reply(client, "vote", answer.done() ? "counted" : "refused",
          {{"votes", answer.votes},
           {"needed", answer.votesNeeded},
           {"text", answer.done() ? QString("Vote counted: %1 of %2").arg(answer.votes).arg(answer.votesNeeded)
                                  : answer.reason}});
    changed(Now);
}

void Server::checkPin(Client &client, const PinRequest &request)
{
    switch (m_pins.check(client.peer, request.pin)) {
    case PinGuard::Result::Right:
        client.host = true;
        reply(client, "pin", "ok", {});
        send(client, hostMessage());
        return;
    case PinGuard::Result::Wrong:
        client.host = false;
        reply(client, "pin", "wrong", {{"text", "Wrong PIN"}});
        return;
    case PinGuard::Result::Locked:
        client.host = false;
        const qint64 seconds = (m_pins.waitMs(client.peer) + 999) / 1000;
        reply(client, "pin", "wait",
              {{"wait", seconds}, {"text", QString("Too many wrong PINs: wait %1 s").arg(seconds)}});
        return;
    }
}

void Server::hostCommand(Client &client, const HostRequest &request)
{
    const PinGuard::Result pin = m_pins.check(client.peer, request.pin);
    if (pin != PinGuard::Result::Right) {
        client.host = false;
        const qint64 seconds = (m_pins.waitMs(client.peer) + 999) / 1000;
        if (pin == PinGuard::Result::Locked)
            reply(client, "host", "wait",
                  {{"wait", seconds}, {"text", QString("Too many wrong PINs: wait %1 s").arg(seconds)}});
        else
            reply(client, "host", "wrong", {{"text", "Wrong PIN"}});
        return;
    }
    client.host = true;
    const Command command = [&]() -> Command {
        switch (request.action) {
        case HostCommand::Play:
            return cmd::Play{};
        case HostCommand::Pause:
            return cmd::TogglePause{};
        case HostCommand::Skip:
            return cmd::Next{};
        case HostCommand::Stop:
            return cmd::StopTrack{};
        case HostCommand::Volume:
            return cmd::SetVolume{request.value};
        case HostCommand::Top:
            return cmd::MoveToTop{request.value};
        case HostCommand::Remove:
            return cmd::RemoveQueued{request.value};
        case HostCommand::Open:
            break;
        }
        return cmd::OpenOffered{request.value};
    }();
    // The page named an entry that has since played, gone or moved.
    if (request.action == HostCommand::Top || request.action == HostCommand::Remove) {
        const PlayQueue &queue = m_controller.queue();
        if (request.value >= queue.count() ||
            m_controller.catalogue().findnumber(queue.at(request.value)) != request.number) {
            reply(client, "host", "failed", {{"text", "Up next changed meanwhile: try again"}});
            return;
        }
    }
    // The remote's own PIN proves the host, so the guest lock lets its
    // commands through; the lock's PIN is never asked for over the network.
    Answer answer = Answer::notNow({});
    guarded([&] { answer = m_controller.execute(command, Origin::RemoteHost); });
    if (request.action == HostCommand::Volume)
        changed(Host);
    reply(client, "host", answer.done() ? "ok" : "failed", {});
}

void Server::setName(Client &client, const NameRequest &request)
{
    client.name = request.name;
    // Every page on the same session is the same guest.
    for (const auto &other : m_clients)
        if (other->session == client.session)
            other->name = request.name;
    bool shown = false;
    for (auto &[path, chooser] : m_chosen)
        if (chooser.session == client.session && chooser.name != request.name) {
            chooser.name = request.name;
            shown = true;
        }
    if (shown)
        changed(Queue);
    reply(client, "name", "ok", {{"name", request.name}});
}

void Server::queueChanged()
{
    const PlayQueue &queue = m_controller.queue();
    std::erase_if(m_chosen, [&](const auto &chosen) { return !queue.contains(chosen.first); });
    changed(Queue | Mine);
}

// What the pages show

QJsonObject Server::nowMessage()
{
    QJsonObject now{{"type", "now"}, {"state", stateName(m_controller.mode())}};
    guarded([&] {
        const TMpegFileRef record = m_controller.nowplaying();
        const bool hasTrack = !m_controller.player().streamName().empty();
        QJsonObject facts = hasTrack ? recordJson(*record) : QJsonObject{{"number", 0}};
        facts.insert("text", hasTrack ? m_controller.trackText() : QString());
        for (auto it = facts.begin(); it != facts.end(); ++it)
            now.insert(it.key(), it.value());
    });
    // Times are only read; one that cannot be read is no news worth a message.
    int position = 0, length = 0;
    try {
        const PlayerMode mode = m_controller.mode();
        if (mode == PlayerMode::Playing || mode == PlayerMode::Paused)
            position = std::max(m_controller.player().position(), 0);
        length = std::max(m_controller.player().length(), 0);
    } catch (...) {
    }
    now.insert("position", position);
    now.insert("length", length);
    // Which start of a track this is: votes count for one start, even of a
    // track that comes again.
    now.insert("start", m_starts);
    now.insert("voteSkip", m_controller.voteSkip());
    now.insert("votes", m_controller.guests().votes());
    now.insert("votesNeeded", GuestPolicy::votesNeeded(connectedGuests()));
    return now;
}

QJsonObject Server::queueMessage()
{
    // Each entry's wait counts from the end of the playing track, which the
    // page counts down itself: the sum of the lengths before it, as long as
    // each of them is known.
    QJsonArray entries;
    const TCatalogue &catalogue = m_controller.catalogue();
    const PlayQueue &queue = m_controller.queue();
    std::map<std::string, bool> named;
    std::optional<qint64> wait = 0;
    for (int i = 0; i < queue.count(); ++i) {
        const std::string &path = queue.at(i);
        const TMpegFileRef record = catalogue.record(catalogue.findnumber(path));
        QJsonObject entry = record ? recordJson(*record) : QJsonObject{{"number", 0}, {"title", displayText(bareName(path))}};
        const int length = record ? record->durationMs : 0;
        if (wait)
            entry.insert("wait", *wait);
        if (length > 0)
            entry.insert("length", length);
        if (const auto chosen = m_chosen.find(path);
            chosen != m_chosen.end() && !std::exchange(named[path], true) && !chosen->second.name.isEmpty())
            entry.insert("by", chosen->second.name);
        wait = wait && length > 0 ? std::optional(*wait + length) : std::nullopt;
        entries.append(entry);
    }
    return {{"type", "queue"}, {"entries", entries}};
}

QJsonObject Server::mineMessage(const Client &client)
{
    QJsonArray mine;
    const PlayQueue &queue = m_controller.queue();
    std::map<std::string, bool> seen;
    for (int i = 0; i < queue.count(); ++i) {
        const std::string &path = queue.at(i);
        if (std::exchange(seen[path], true))
            continue;
        if (const auto chosen = m_chosen.find(path); chosen != m_chosen.end() && chosen->second.session == client.session)
            mine.append(i);
    }
    const bool playingMine = m_nowChosen && m_nowChosen->session == client.session &&
                             !m_controller.player().streamName().empty();
    return {{"type", "mine"},
            {"queued", mine},
            {"playing", playingMine},
            {"waiting", waiting(client)},
            {"limit", m_controller.guests().allowance()}};
}

QJsonObject Server::catalogueMessage()
{
    QJsonArray records;
    const TCatalogue &catalogue = m_controller.catalogue();
    // A playlist's empty entries keep their numbers but have nothing to choose.
    for (int n = 1; n <= catalogue.filecount; ++n)
        if (const TMpegFileRef record = catalogue.record(n); record && !record->path.empty())
            records.append(recordJson(*record));
    return {{"type", "catalogue"}, {"records", records}};
}

QJsonObject Server::hostMessage()
{
    // Clients name the sources by index only.
    const std::vector<std::string> offered = m_controller.offeredSources();
    QJsonArray sources;
    for (std::size_t i = 0; i < offered.size(); ++i)
        sources.append(QJsonObject{{"index", int(i)}, {"name", displayText(offered[i])}});
    MasterVolume &volume = m_controller.volume();
    volume.refresh();
    return {{"type", "host"}, {"volume", int(std::lround(volume.fraction() * 100))}, {"sources", sources}};
}


// Live updates

void Server::changed(int parts)
{
    m_pending |= parts;
    if (!m_broadcast->isActive())
        m_broadcast->start();
}

void Server::broadcast()
{
    const int parts = std::exchange(m_pending, 0);
    if (m_clients.empty())
        return;
    const auto text = compact;
    QStringList everyone;
    if (parts & Catalogue)
        everyone << text(catalogueMessage());
    if (parts & Now)
        everyone << text(nowMessage());
    if (parts & Queue)
        everyone << text(queueMessage());
    QString host;
    if (parts & Host) {
        const bool anyHost = std::any_of(m_clients.begin(), m_clients.end(), [](const auto &c) { return c->host; });
        if (anyHost)
            host = text(hostMessage());
    }
    for (const auto &client : m_clients) {
        for (const QString &message : std::as_const(everyone))
            client->socket->sendTextMessage(message);
        if (client->host && !host.isEmpty())
            client->socket->sendTextMessage(host);
        if (parts & Mine)
            client->socket->sendTextMessage(compact(mineMessage(*client)));
        checkBacklog(*client);
    }
}

} // namespace remote
