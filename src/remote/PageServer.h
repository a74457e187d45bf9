#pragma once
// The HTTP side of the phone remote: the phone's page and the room's screen
// (/screen), built in as Qt resources, the screen's QR code (/qr.svg), album
// art by catalogue number (/art/7), and the door to the WebSocket. Qt
// HttpServer 6.4 lets an upgrade through only when handleRequest() takes it,
// so this is where the upgrade is checked: at "/ws" and from the page's own
// address (its Origin), else it is refused before any WebSocket exists.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <functional>

namespace remote {

class PageServer : public QAbstractHttpServer {
public:
    explicit PageServer(QObject *parent = nullptr);

    // The QR code's SVG, asked for on each request.
    void setQrCode(std::function<QByteArray()> svg) { m_qrCode = std::move(svg); }
    // A record's picture as JPEG, empty for none; it is asked only for a
    // number of one to three digits, and an empty answer serves the
    // placeholder.
    void setArt(std::function<QByteArray(int number)> art) { m_art = std::move(art); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    std::function<QByteArray()> m_qrCode;
    std::function<QByteArray(int)> m_art;
};

} // namespace remote
