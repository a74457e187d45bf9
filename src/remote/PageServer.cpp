#include "remote/PageServer.h"

#include "remote/RemoteOptions.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QTcpSocket>

static void initRemoteResources()
{
    Q_INIT_RESOURCE(remote);
}

namespace remote {

namespace {

using Status = QHttpServerResponder::StatusCode;

struct File {
    const char *path;
    const char *resource;
    const char *mimeType;
};
constexpr File kFiles[] = {
    {"/", ":/remote/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/remote/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/remote/style.css", "text/css; charset=utf-8"},
};

// The page is ours alone: no scripts, styles or frames from elsewhere.
const std::pair<QByteArray, QByteArray> kPageHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"},
};

QHttpServerResponse withHeaders(QHttpServerResponse response)
{
    for (const auto &[name, value] : kPageHeaders)
        response.setHeader(name, value);
    return response;
}

// HEAD: what GET would answer, without the body.
void writeHead(QHttpServerResponder &&responder, const QByteArray &mimeType, qsizetype bodyBytes)
{
    responder.writeStatusLine(Status::Ok);
    responder.writeHeader("Content-Type", mimeType);
    responder.writeHeader("Content-Length", QByteArray::number(bodyBytes));
    for (const auto &[name, value] : kPageHeaders)
        responder.writeHeader(name, value);
    responder.writeBody(QByteArray());
}

bool isUpgrade(const QHttpServerRequest &request)
{
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

} // namespace

PageServer::PageServer(QObject *parent)
    : QAbstractHttpServer(parent)
{
    initRemoteResources();
}

bool PageServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (isUpgrade(request)) {
        // Only the page itself may talk here: a page of another site that
        // the phone has open must not queue songs or try PINs through it.
        return request.url().path() == "/ws"
               && originMatches(QString::fromUtf8(request.value("origin")), socket->localAddress(),
                                socket->localPort());
    }
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    if (request.method() != QHttpServerRequest::Method::Get && !head)
        return false;
    for (const File &file : kFiles) {
        if (request.url().path() != QLatin1String(file.path))
            continue;
        QFile resource(file.resource);
        if (!resource.open(QIODevice::ReadOnly))
            return false;
        if (head)
            writeHead(makeResponder(request, socket), file.mimeType, resource.size());
        else
            withHeaders(QHttpServerResponse(file.mimeType, resource.readAll())).write(makeResponder(request, socket));
        return true;
    }
    return false;
}

void PageServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    withHeaders(QHttpServerResponse(isUpgrade(request) ? Status::Forbidden : Status::NotFound))
        .write(makeResponder(request, socket));
}

} // namespace remote
