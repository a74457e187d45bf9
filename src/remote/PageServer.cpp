#include "remote/PageServer.h"

#include "remote/RemoteOptions.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QRegularExpression>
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
    {"/live.js", ":/remote/live.js", "text/javascript; charset=utf-8"},
    {"/app.js", ":/remote/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/remote/style.css", "text/css; charset=utf-8"},
    {"/screen", ":/remote/screen.html", "text/html; charset=utf-8"},
    {"/screen.js", ":/remote/screen.js", "text/javascript; charset=utf-8"},
    {"/screen.css", ":/remote/screen.css", "text/css; charset=utf-8"},
};
constexpr auto kPlaceholder = ":/remote/no-art.svg";
constexpr auto kSvg = "image/svg+xml";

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

void answer(QHttpServerResponder &&responder, bool head, const QByteArray &mimeType, const QByteArray &body)
{
    if (head)
        writeHead(std::move(responder), mimeType, body.size());
    else
        withHeaders(QHttpServerResponse(mimeType, body)).write(std::move(responder));
}

QByteArray resource(const char *path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A catalogue number is one to three digits; anything else after /art/ is
// no picture of ours.
int artNumber(const QString &path)
{
    static const QRegularExpression kArt("^/art/([0-9]{1,3})$");
    const QRegularExpressionMatch match = kArt.match(path);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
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
    const QString path = request.url().path();
    for (const File &file : kFiles) {
        if (path != QLatin1String(file.path))
            continue;
        const QByteArray body = resource(file.resource);
        if (body.isEmpty())
            return false;
        answer(makeResponder(request, socket), head, file.mimeType, body);
        return true;
    }
    if (path == QLatin1String("/qr.svg") && m_qrCode) {
        const QByteArray svg = m_qrCode();
        if (svg.isEmpty())
            return false;
        answer(makeResponder(request, socket), head, kSvg, svg);
        return true;
    }
    if (const int number = artNumber(path); number >= 0) {
        const QByteArray jpeg = m_art ? m_art(number) : QByteArray();
        if (jpeg.isEmpty())
            answer(makeResponder(request, socket), head, kSvg, resource(kPlaceholder));
        else
            answer(makeResponder(request, socket), head, "image/jpeg", jpeg);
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
