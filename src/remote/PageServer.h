#pragma once
// The HTTP side of the phone remote: the page's three files, built in as Qt
// resources, and the door to the WebSocket. Qt HttpServer 6.4 lets an
// upgrade through only when handleRequest() takes it, so this is where the
// upgrade is checked: at "/ws" and from the page's own address (its Origin),
// else it is refused before any WebSocket exists.

#include <QAbstractHttpServer>

namespace remote {

class PageServer : public QAbstractHttpServer {
public:
    explicit PageServer(QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;
};

} // namespace remote
