// What the room's screen and the phone's page are served besides their
// files: album art by catalogue number, from real MP3 files that the test
// tags through TagLib with pictures it draws, and the QR code of the page's
// address, read back by zbarimg. The server runs on loopback over a
// scripted player; no display and no sound server.

#include "audio/volumectrl.h"
#include "jukebox/JukeboxController.h"
#include "platform/SimulatedMixerDevice.h"
#include "remote/AlbumArt.h"
#include "remote/QrCode.h"
#include "remote/RemoteServer.h"

#include "TestFiles.h"

#include "../jukebox/ScriptedPlayer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

using namespace remote;
using Picture = TagLib::ID3v2::AttachedPictureFrame;

namespace {

// Left half red, right half blue: a picture whose sides can be told apart
// after scaling and JPEG.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, QColor(220, 30, 30));
    painter.fillRect(width / 2, 0, width - width / 2, height, QColor(30, 60, 220));
    return image;
}

// Colours no encoder can squeeze: a PNG far larger than its pixels suggest.
QImage noise(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, QRandomGenerator::global()->generate() | 0xff000000u);
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct TagPicture {
    Picture::Type type;
    QByteArray bytes;
    const char *mimeType;
};

void tagWith(const QString &path, const QList<TagPicture> &pictures)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    for (const TagPicture &picture : pictures) {
        auto *frame = new Picture;
        frame->setType(picture.type);
        frame->setMimeType(picture.mimeType);
        frame->setPicture(TagLib::ByteVector(picture.bytes.constData(), uint(picture.bytes.size())));
        tag->addFrame(frame);
    }
    QVERIFY(file.save());
}

struct Reply {
    int status = 0;
    QByteArray type;
    QByteArray body;
};

Reply get(const QUrl &url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(10000))
        qWarning() << "no answer from" << url;
    Reply got{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    reply->deleteLater();
    return got;
}

// The modules an SVG of qrSvg() draws, as an image zbarimg reads: each run
// "Mx yhNv1h-Nz" is N dark modules from (x, y).
QImage drawnModules(const QByteArray &svg, int scale)
{
    const QRegularExpression viewBox("viewBox=\"0 0 (\\d+) (\\d+)\"");
    const int side = viewBox.match(QString::fromLatin1(svg)).captured(1).toInt();
    QImage image(side * scale, side * scale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QRegularExpression run("M(\\d+) (\\d+)h(\\d+)v1h-(\\d+)z");
    for (const QRegularExpressionMatch &m : run.globalMatch(QString::fromLatin1(svg)))
        painter.fillRect(m.captured(1).toInt() * scale, m.captured(2).toInt() * scale, m.captured(3).toInt() * scale,
                         scale, Qt::black);
    return image;
}

QString zbarRead(const QImage &image, const QString &folder)
{
    const QString path = folder + "/code.png";
    image.save(path);
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", path});
    if (!zbar.waitForFinished(10000))
        return "zbarimg did not run: " + zbar.errorString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

class TestScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void artByNumber_data();
    void artByNumber();
    void noPictureOfOursIsNotFound_data();
    void noPictureOfOursIsNotFound();
    void artFollowsTheCatalogue();
    void qrCodeIsThePageAddress_data();
    void qrCodeIsThePageAddress();
    void servesTheScreen();

private:
    QUrl url(const QString &path) const { return m_url.resolved(QUrl(path)); }

    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedPlayer> m_player;
    std::unique_ptr<JukeboxController> m_controller;
    std::unique_ptr<Server> m_server;
    QUrl m_url;
};

// One track per case, numbered in file-name order.
const char *const kTracks[] = {"1 small.mp3", "2 large.mp3", "3 none.mp3", "4 over the cap.mp3",
                               "5 back then front.mp3", "6 not an image.mp3", "7 only a title.mp3",
                               "8 too many pixels.mp3", "9 a bitmap.mp3"};

void TestScreen::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const char *name : kTracks)
        QVERIFY(QFile::copy(fixture("mpris-other/Plain 330.mp3"), m_dir.filePath(name)));
    const QString dir = m_dir.path() + '/';
    tagWith(dir + kTracks[0], {{Picture::FrontCover, encoded(halves(64, 48), "PNG"), "image/png"}});
    tagWith(dir + kTracks[1], {{Picture::FrontCover, encoded(halves(1200, 800), "JPEG"), "image/jpeg"}});
    const QByteArray overCap = encoded(noise(900), "PNG");
    // Over 2 MiB, the most a picture may be.
    QVERIFY2(overCap.size() > 2 * 1024 * 1024, QByteArray::number(overCap.size()).constData());
    tagWith(dir + kTracks[3], {{Picture::FrontCover, overCap, "image/png"}});
    tagWith(dir + kTracks[4], {{Picture::BackCover, encoded(halves(32, 32), "PNG"), "image/png"},
                               {Picture::FrontCover, encoded(halves(40, 40), "PNG"), "image/png"}});
    tagWith(dir + kTracks[5], {{Picture::FrontCover, QByteArray(5000, 'x'), "image/png"}});
    tagWith(dir + kTracks[6], {});
    // A few kilobytes that would decode to 25 million pixels.
    QImage vast(5000, 5000, QImage::Format_Mono);
    vast.fill(0);
    const QByteArray bomb = encoded(vast, "PNG");
    QVERIFY(bomb.size() < 100 * 1024);
    tagWith(dir + kTracks[7], {{Picture::FrontCover, bomb, "image/png"}});
    tagWith(dir + kTracks[8], {{Picture::FrontCover, encoded(halves(64, 48), "BMP"), "image/bmp"}});
    {
        TagLib::MPEG::File file(QFile::encodeName(dir + kTracks[6]).constData());
        file.ID3v2Tag(true)->setTitle("Only A Title");
        QVERIFY(file.save());
    }

    m_player = std::make_unique<ScriptedPlayer>();
    m_controller = std::make_unique<JukeboxController>(*m_player);
    m_controller->setTickScheduler([](int) {});
    m_controller->volume().open(mixer::SimulatedMixerDevice::card("Sim Card", false));
    m_controller->openFolder(m_dir.path().toStdString(), {});
    QCOMPARE(m_controller->catalogue().filecount, int(std::size(kTracks)));
    for (int n = 1; n <= int(std::size(kTracks)); ++n)
        QVERIFY(m_controller->catalogue().record(n)->path.ends_with(kTracks[n - 1]));
    m_server = std::make_unique<Server>(*m_controller, Limits{});
    QVERIFY(m_server->listen({QHostAddress::LocalHost}, 0));
    m_url = m_server->urls().value(0);
}

void TestScreen::artByNumber_data()
{
    QTest::addColumn<QString>("path");
    // The JPEG's size, or an empty size for the placeholder.
    QTest::addColumn<QSize>("size");
    QTest::newRow("small, as it is") << "/art/1" << QSize(64, 48);
    QTest::newRow("large, scaled to fit") << "/art/2" << QSize(600, 400);
    QTest::newRow("no tag") << "/art/3" << QSize();
    QTest::newRow("over the cap") << "/art/4" << QSize();
    QTest::newRow("the front cover, not the first") << "/art/5" << QSize(40, 40);
    QTest::newRow("not an image") << "/art/6" << QSize();
    QTest::newRow("a tag without a picture") << "/art/7" << QSize();
    QTest::newRow("too many pixels") << "/art/8" << QSize();
    QTest::newRow("not a format of tags") << "/art/9" << QSize();
    QTest::newRow("zero") << "/art/0" << QSize();
    QTest::newRow("past the catalogue") << "/art/10" << QSize();
    QTest::newRow("three digits, none such") << "/art/999" << QSize();
    QTest::newRow("leading zeros") << "/art/002" << QSize(600, 400);
}

void TestScreen::artByNumber()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const Reply reply = get(url(path));
    QCOMPARE(reply.status, 200);
    if (!size.isValid()) {
        QCOMPARE(reply.type, "image/svg+xml");
        QFile placeholder(":/remote/no-art.svg");
        QVERIFY(placeholder.open(QIODevice::ReadOnly));
        QCOMPARE(reply.body, placeholder.readAll());
        return;
    }
    QCOMPARE(reply.type, "image/jpeg");
    // Drawn again, not the tag's bytes: a JPEG whatever the tag held.
    QVERIFY(reply.body.startsWith("\xff\xd8\xff"));
    const QImage image = QImage::fromData(reply.body, "JPEG");
    QCOMPARE(image.size(), size);
    const QColor left = image.pixelColor(size.width() / 4, size.height() / 2);
    const QColor right = image.pixelColor(size.width() * 3 / 4, size.height() / 2);
    QVERIFY2(left.red() > 180 && left.blue() < 80, qPrintable(left.name()));
    QVERIFY2(right.blue() > 180 && right.red() < 80, qPrintable(right.name()));
}

void TestScreen::noPictureOfOursIsNotFound_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("no number") << "/art/";
    QTest::newRow("four digits") << "/art/1000";
    QTest::newRow("negative") << "/art/-1";
    QTest::newRow("a name") << "/art/cover.jpg";
    QTest::newRow("a path after it") << "/art/1/..";
    QTest::newRow("a path of the tracks") << "/art/" + QString::fromLatin1(QUrl::toPercentEncoding(m_dir.filePath(kTracks[0])));
    QTest::newRow("a sign") << "/art/+1";
    QTest::newRow("space") << "/art/%201";
}

void TestScreen::noPictureOfOursIsNotFound()
{
    QFETCH(QString, path);
    QUrl target = m_url;
    target.setPath(path, QUrl::StrictMode);
    QVERIFY(target.isValid());
    QCOMPARE(get(target).status, 404);
}

void TestScreen::artFollowsTheCatalogue()
{
    // The pictures of the first source are not served for the numbers of
    // the next: after it, 1 is a track without one.
    QTemporaryDir other;
    QVERIFY(QFile::copy(fixture("mpris-other/Plain 330.mp3"), other.filePath("1 plain.mp3")));
    QCOMPARE(get(url("/art/1")).type, "image/jpeg");
    m_controller->openFolder(other.path().toStdString(), {});
    QCOMPARE(m_controller->catalogue().filecount, 1);
    QCOMPARE(get(url("/art/1")).type, "image/svg+xml");
    m_controller->openFolder(m_dir.path().toStdString(), {});
    QCOMPARE(get(url("/art/1")).type, "image/jpeg");
}

void TestScreen::qrCodeIsThePageAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ipv4") << "http://192.168.1.20:8400/";
    QTest::newRow("ipv6") << "http://[fd12:3456:789a::1]:8400/";
    QTest::newRow("served") << QString();
}

void TestScreen::qrCodeIsThePageAddress()
{
    QFETCH(QString, text);
    QByteArray svg;
    if (text.isEmpty()) {
        // What the jukebox serves: the code of the address it listens on.
        const Reply reply = get(url("/qr.svg"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.type, "image/svg+xml");
        svg = reply.body;
        text = m_url.toString();
    } else {
        svg = qrSvg(qrCode(text));
    }
    QVERIFY(svg.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    QTemporaryDir work;
    QCOMPARE(zbarRead(drawnModules(svg, 6), work.path()), text);
}

void TestScreen::servesTheScreen()
{
    const Reply page = get(url("/screen"));
    QCOMPARE(page.status, 200);
    QCOMPARE(page.type, "text/html; charset=utf-8");
    // The connection's code is the phone page's own, served once for both.
    QVERIFY(page.body.contains("<script src=\"/live.js\""));
    QVERIFY(page.body.contains("<script src=\"/screen.js\""));
    QVERIFY(page.body.contains("src=\"/qr.svg\""));
    QCOMPARE(get(url("/screen.js")).type, "text/javascript; charset=utf-8");
    const Reply live = get(url("/live.js"));
    QCOMPARE(live.type, "text/javascript; charset=utf-8");
    QVERIFY(live.body.contains("function live("));
    QCOMPARE(get(url("/screen.css")).type, "text/css; charset=utf-8");
}

QTEST_MAIN(TestScreen)
#include "tst_screen.moc"
