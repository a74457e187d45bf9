#pragma once
// The phone remote: the jukebox's own page on the local network and the
// WebSocket that keeps every open page live. Guests see what plays, the
// queue and the catalogue, and queue songs by number; each page is told
// which queued songs are its own. The host controls (play, pause, skip,
// stop, volume, opening a source, moving and removing queued songs) need
// the host PIN.
// An adapter over the controller, as MPRIS is: what happens is the
// controller's business.

#include "jukebox/Command.h"
#include "remote/AlbumArt.h"
#include "remote/PageServer.h"
#include "remote/RemoteProtocol.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JukeboxController;
class QTimer;
class QWebSocket;

namespace remote {

class ConnectionSlots;
class GuardedTcpServer;

// What the server allows; the defaults are the program's.
struct Limits {
    int guestSongs = 3;
    // TCP connections open at once, pages and WebSockets together, across
    // every listening address (fewer when the descriptor limit is low), and
    // from any one source address.
    int connections = 400;
    int connectionsPerAddress = 16;
    // One HTTP request, its headers and any body, and the time from its
    // first byte to its last.
    qint64 requestBytes = 8 * 1024;
    int requestMs = 10 * 1000;
    // A WebSocket message or frame; a larger one closes its connection.
    qint64 messageBytes = kMaxMessageBytes;
    // Frames a second per WebSocket, every kind counted, and the burst it
    // may send at once; past that its connection is closed.
    int messagesPerSecond = 10;
    int messageBurst = 20;
    // What may wait to be sent to one WebSocket: past it, a client that does
    // not read is dropped.
    qint64 outgoingBytes = 256 * 1024;
    // Wrong host PINs: per address, and from anywhere together.
    PinLimits pin;
    // An HTTP connection that sends nothing for this long is closed.
    int idleMs = 30 * 1000;
    // Every page is pinged this often; one that has answered no ping for
    // pongTimeoutMs is closed.
    int pingMs = 20 * 1000;
    int pongTimeoutMs = 60 * 1000;
    // Every page hears from the server this often, news or not: a page
    // (which sees no pings) that hears nothing for two beats knows the
    // connection or the jukebox is gone.
    int beatMs = 3 * 1000;
};

class Server : public QObject {
    Q_OBJECT
public:
    Server(JukeboxController &controller, const Limits &limits, QObject *parent = nullptr);
    ~Server() override;

    // Listens on each address at port (0: any free one, then the same one
    // on the other addresses). False, with errorString(), when none listens.
    bool listen(const QList<QHostAddress> &addresses, quint16 port);
    QString errorString() const { return m_error; }
    // The page's address on each address listened on.
    QList<QUrl> urls() const;

    QByteArray pin() const { return m_pins.pin(); }
    // Tells this remote from the one before it, so pages drop a host PIN
    // that a restarted remote no longer takes.
    QString id() const { return m_id; }
    // Open pages (WebSockets).
    int clientCount() const { return static_cast<int>(m_clients.size()); }
    const Limits &limits() const { return m_limits; }

    // TCP connections open now, on every address listened on.
    int openConnections() const;

    // The PIN lock-out, the message rate and the pings' deadline run on
    // this clock; tests set their own.
    void setClock(std::function<qint64()> ms);

signals:
    void clientCountChanged(int count);

private:
    struct Client;

    void acceptWebSockets();
    void received(Client &client, const QByteArray &message);
    void queueSong(Client &client, const QueueRequest &request);
    void checkPin(Client &client, const PinRequest &request);
    void hostCommand(Client &client, const HostRequest &request);
    void setName(Client &client, const NameRequest &request);
    void dropClient(QWebSocket *socket);
    void pingClients();
    // Drops a client that has not read what it was sent.
    void checkBacklog(Client &client);
    // The guest's songs still waiting: the session's or the phone's, the more.
    int waiting(const Client &client) const;
    // Who the guest is by address: the phone's, or the session for a page
    // on this machine.
    static QString phoneOf(const Client &client);
    static Guest guestOf(const Client &client);
    // Distinct guests (phones) with a page open now.
    int connectedGuests() const;
    void voteSkip(Client &client);

    // Messages, built once for every page.
    QJsonObject nowMessage();
    QJsonObject queueMessage();
    QJsonObject catalogueMessage();
    QJsonObject hostMessage();
    // The page's own songs in the queue and whether it chose what plays.
    QJsonObject mineMessage(const Client &client);
    void send(Client &client, const QJsonObject &message);
    void reply(Client &client, const char *request, const char *result, QJsonObject fields);
    // Marks what changed and sends it to every page once the event loop runs.
    enum Part { Now = 1, Queue = 2, Catalogue = 4, Host = 8, Mine = 16 };
    void changed(int parts);
    void broadcast();
    void beat();
    void queueChanged();

    JukeboxController &m_controller;
    Limits m_limits;
    PageServer m_http;
    ArtShelf m_art;
    std::shared_ptr<ConnectionSlots> m_slots;
    QList<GuardedTcpServer *> m_listeners;
    QString m_error;
    std::function<qint64()> m_clock;
    PinGuard m_pins;
    QString m_id;
    // Who chose each queued song (its first entry), and what plays now: the
    // page's session and the name it gave then. For display only; the
    // allowance is the controller's.
    struct Chooser {
        QString session;
        QString name;
    };
    std::map<std::string, Chooser> m_chosen;
    std::optional<Chooser> m_nowChosen;
    std::vector<std::unique_ptr<Client>> m_clients;
    QTimer *m_broadcast;
    QTimer *m_ping;
    QTimer *m_beat;
    int m_pending = 0;
    int m_starts = 0;
};

} // namespace remote
