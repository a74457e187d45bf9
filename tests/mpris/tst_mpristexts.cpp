// What MPRIS clients see of a track, which OpenUri targets are taken, the
// percent a written Volume asks for, and the introspection data the
// interfaces carry.

#include "mpris/MprisAdaptors.h"
#include "mpris/MprisTexts.h"

#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>

class TestMprisTexts : public QObject {
    Q_OBJECT
private slots:
    void trackIds();
    void fileUrl_data();
    void fileUrl();
    void dotDotFollowsALink();
    void metadata_data();
    void metadata();
    void nothingPlayedNoMetadata();
    void pathOfUri_data();
    void pathOfUri();
    void volumePercent_data();
    void volumePercent();
    void introspectionMatchesTheAdaptor_data();
    void introspectionMatchesTheAdaptor();
};

void TestMprisTexts::trackIds()
{
    QCOMPARE(mpris::trackId(0).path(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    QCOMPARE(mpris::trackId(1).path(), "/io/github/jubilo/Jubilo/track/1");
    QCOMPARE(mpris::trackId(4294967297).path(), "/io/github/jubilo/Jubilo/track/4294967297");
}

void TestMprisTexts::fileUrl_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("dir");
    QTest::addColumn<QString>("url");
    QTest::newRow("absolute") << QByteArray("/music/a.mp3") << QByteArray("/elsewhere") << "file:///music/a.mp3";
    QTest::newRow("relative") << QByteArray("Band 1 - Tone.mp3") << QByteArray("/music")
                              << "file:///music/Band%201%20-%20Tone.mp3";
    QTest::newRow("relative, root") << QByteArray("a.mp3") << QByteArray("/") << "file:///a.mp3";
    QTest::newRow("utf-8") << QByteArray("/m/\xc3\xa9t\xc3\xa9.mp3") << QByteArray("/") << "file:///m/%C3%A9t%C3%A9.mp3";
    QTest::newRow("latin-1 bytes") << QByteArray("/m/\xe9t\xe9.mp3") << QByteArray("/") << "file:///m/%E9t%E9.mp3";
    QTest::newRow("reserved") << QByteArray("/m/a#b?c%d.mp3") << QByteArray("/") << "file:///m/a%23b%3Fc%25d.mp3";
    // A playlist's relative entries; these folders do not exist, so the text alone tells.
    QTest::newRow("dot-dot") << QByteArray("/m/lists/../a.mp3") << QByteArray("/") << "file:///m/a.mp3";
    QTest::newRow("dot-dots") << QByteArray("/m/x/y/../../lists/./../a.mp3") << QByteArray("/") << "file:///m/a.mp3";
    QTest::newRow("relative dot-dot") << QByteArray("../../a.mp3") << QByteArray("/m/lists/x/") << "file:///m/a.mp3";
    QTest::newRow("above the root") << QByteArray("/../../a.mp3") << QByteArray("/") << "file:///a.mp3";
    QTest::newRow("dots and slashes") << QByteArray("./x//./a.mp3") << QByteArray("/m") << "file:///m/x/a.mp3";
    QTest::newRow("dots in names") << QByteArray("/m/..a/b../.../a..mp3") << QByteArray("/")
                                   << "file:///m/..a/b../.../a..mp3";
}

void TestMprisTexts::fileUrl()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, dir);
    QFETCH(QString, url);
    QCOMPARE(mpris::fileUrl(path.toStdString(), dir.toStdString()), url);
}

void TestMprisTexts::dotDotFollowsALink()
{
    // "link/.." is the folder above where link leads, as the file system
    // takes it, not the folder that holds link.
    QTemporaryDir dir;
    const QString top = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(QDir(top).mkpath("real/inner"));
    QVERIFY(QFile::link(top + "/real/inner", top + "/link"));
    const QByteArray path = QFile::encodeName(top) + "/link/../a b.mp3";
    QCOMPARE(mpris::fileUrl(path.toStdString(), "/"),
             QUrl::fromLocalFile(top + "/real/a b.mp3").toString(QUrl::FullyEncoded));
}

void TestMprisTexts::metadata_data()
{
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("artist");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QStringList>("shownArtist");
    QTest::addColumn<QByteArray>("album");
    QTest::addColumn<int>("track");
    QTest::newRow("tagged") << QByteArray("Tone 440") << QByteArray("Band 1") << "Tone 440" << QStringList{"Band 1"}
                            << QByteArray("Tones") << 4;
    QTest::newRow("latin-1 tag") << QByteArray("Caf\xe9") << QByteArray("Ren\xe9") << "Caf\u00e9"
                                 << QStringList{"Ren\u00e9"} << QByteArray("D\xe9j\xe0") << 0;
    QTest::newRow("title only") << QByteArray("Solo") << QByteArray() << "Solo" << QStringList() << QByteArray("  ") << 12;
    QTest::newRow("no tag: file-name text") << QByteArray() << QByteArray() << "Band 1 - Tone 440" << QStringList()
                                            << QByteArray() << 0;
}

void TestMprisTexts::metadata()
{
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, artist);
    QFETCH(QString, shownTitle);
    QFETCH(QStringList, shownArtist);
    QFETCH(QByteArray, album);
    QFETCH(int, track);
    TMpegFile record;
    record.path = "/music/Band 1 - Tone 440.mp3";
    record.number = 7;
    record.tagtitle = title.toStdString();
    record.tagartist = artist.toStdString();
    record.tagalbum = album.toStdString();
    record.tagtrack = track;
    const QVariantMap m = mpris::metadata(record, mpris::trackId(3), record.path, 2500, "/");
    QCOMPARE(m.value("mpris:trackid").value<QDBusObjectPath>().path(), "/io/github/jubilo/Jubilo/track/3");
    QCOMPARE(m.value("mpris:length").metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(m.value("mpris:length").toLongLong(), 2500000);
    QCOMPARE(m.value("xesam:title").toString(), shownTitle);
    QCOMPARE(m.contains("xesam:artist"), !shownArtist.isEmpty());
    if (!shownArtist.isEmpty())
        QCOMPARE(m.value("xesam:artist").toStringList(), shownArtist);
    const QString shownAlbum = QString::fromLatin1(album).trimmed();
    QCOMPARE(m.value("xesam:album").toString(), shownAlbum);
    QCOMPARE(m.contains("xesam:album"), !shownAlbum.isEmpty());
    QCOMPARE(m.contains("xesam:trackNumber"), track > 0);
    if (track > 0)
        QCOMPARE(m.value("xesam:trackNumber").toInt(), track);
    QCOMPARE(m.value("xesam:url").toString(), "file:///music/Band%201%20-%20Tone%20440.mp3");
}

void TestMprisTexts::nothingPlayedNoMetadata()
{
    QVERIFY(mpris::metadata(TMpegFile(), mpris::trackId(0), std::string(), 0, "/").isEmpty());
}

void TestMprisTexts::pathOfUri_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("pathUnderDir"); // for a good one
    QTest::newRow("folder") << "file://DIR" << QString() << QByteArray("");
    QTest::newRow("file") << "file://DIR/a%20b.mp3" << QString() << QByteArray("/a b.mp3");
    QTest::newRow("localhost") << "file://localhostDIR/a%20b.mp3" << QString() << QByteArray("/a b.mp3");
    QTest::newRow("latin-1 bytes") << "file://DIR/%E9.mp3" << QString() << QByteArray("/\xe9.mp3");
    QTest::newRow("missing") << "file://DIR/none.mp3" << "org.freedesktop.DBus.Error.FileNotFound" << QByteArray("");
    QTest::newRow("http") << "http://example.org/a.mp3" << "org.freedesktop.DBus.Error.NotSupported" << QByteArray("");
    QTest::newRow("other host") << "file://elsewhere/tmp" << "org.freedesktop.DBus.Error.NotSupported" << QByteArray("");
    QTest::newRow("no scheme") << "/tmp" << "org.freedesktop.DBus.Error.InvalidArgs" << QByteArray("");
    QTest::newRow("malformed") << "file://[::1" << "org.freedesktop.DBus.Error.InvalidArgs" << QByteArray("");
    QTest::newRow("space") << "file:///tmp/a b" << "org.freedesktop.DBus.Error.InvalidArgs" << QByteArray("");
    QTest::newRow("empty") << "" << "org.freedesktop.DBus.Error.InvalidArgs" << QByteArray("");
    QTest::newRow("nul byte") << "file://DIR/a%00b" << "org.freedesktop.DBus.Error.InvalidArgs" << QByteArray("");
}

void TestMprisTexts::pathOfUri()
{
    QFETCH(QString, uri);
    QFETCH(QString, error);
    QFETCH(QByteArray, pathUnderDir);
    QTemporaryDir dir;
    QFile a(dir.path() + "/a b.mp3");
    QVERIFY(a.open(QIODevice::WriteOnly));
    // A name that is not UTF-8 cannot go through QString: made from its bytes.
    const QByteArray latin1 = QFile::encodeName(dir.path()) + "/\xe9.mp3";
    std::ofstream(latin1.constData()).put('x');
    // QTemporaryDir removes what it holds by QString names, which cannot
    // spell this one.
    const auto removeLatin1 = qScopeGuard([&latin1] { std::filesystem::remove(latin1.constData()); });
    QVERIFY(std::filesystem::exists(latin1.constData()));
    uri.replace("DIR", dir.path());

    const mpris::UriTarget target = mpris::pathOfUri(uri);
    QCOMPARE(target.errorName, error);
    if (error.isEmpty()) {
        QByteArray expected = QFile::encodeName(dir.path());
        expected += pathUnderDir;
        QCOMPARE(QByteArray::fromStdString(target.path), expected);
    } else {
        QVERIFY(target.path.empty());
        QVERIFY(!target.errorMessage.isEmpty());
    }
}

void TestMprisTexts::volumePercent_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<int>("percent"); // -1: none
    QTest::newRow("half") << 0.5 << 50;
    QTest::newRow("silence") << 0.0 << 0;
    QTest::newRow("full") << 1.0 << 100;
    QTest::newRow("nearest, down") << 0.334 << 33;
    QTest::newRow("nearest, up") << 0.336 << 34;
    QTest::newRow("negative is silence") << -0.25 << 0;
    QTest::newRow("above full") << 1.7 << 100;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100;
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("nan") << std::nan("") << -1;
}

void TestMprisTexts::volumePercent()
{
    QFETCH(double, volume);
    QFETCH(int, percent);
    QCOMPARE(mpris::volumePercent(volume).value_or(-1), percent);
}

namespace {

// The members an interface's introspection data names ("property Rate d
// readwrite", "method Seek x", "signal Seeked x"), and the properties it
// annotates ("Position false").
struct Introspected {
    QStringList members;
    QStringList announcing;
};

Introspected parseInterface(const QString &xml, QString &interfaceName)
{
    Introspected found;
    QXmlStreamReader reader(xml);
    QString member;   // "method Seek" while in its element
    QString property; // while in a property's element
    QString args;
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == u"interface") {
                interfaceName = a.value("name").toString();
            } else if (name == u"method" || name == u"signal") {
                member = name.toString() + ' ' + a.value("name").toString();
                args.clear();
            } else if (name == u"arg") {
                args += a.value("type").toString();
            } else if (name == u"property") {
                property = a.value("name").toString();
                found.members.append(QString("property %1 %2 %3")
                                         .arg(property, a.value("type").toString(), a.value("access").toString()));
            } else if (name == u"annotation" && !property.isEmpty()
                       && a.value("name") == u"org.freedesktop.DBus.Property.EmitsChangedSignal") {
                found.announcing.append(property + ' ' + a.value("value").toString());
            }
        } else if (reader.isEndElement()) {
            const auto name = reader.name();
            if (name == u"method" || name == u"signal")
                found.members.append((member + ' ' + args).trimmed());
            else if (name == u"property")
                property.clear();
        }
    }
    if (reader.hasError())
        found.members.append("XML error: " + reader.errorString());
    return found;
}

// The same members as QtDBus exports them from the class.
QStringList exported(const QMetaObject &mo)
{
    QStringList members;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        members.append(QString("property %1 %2 %3")
                           .arg(QString::fromLatin1(p.name()),
                                QString::fromLatin1(QDBusMetaType::typeToSignature(p.metaType())),
                                p.isWritable() ? "readwrite" : "read"));
    }
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        const bool slot = m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public;
        if (!slot && m.methodType() != QMetaMethod::Signal)
            continue;
        QString args;
        for (int a = 0; a < m.parameterCount(); ++a)
            args += QString::fromLatin1(QDBusMetaType::typeToSignature(m.parameterMetaType(a)));
        const QString kind = slot ? "method" : "signal";
        members.append(QString("%1 %2 %3").arg(kind, QString::fromLatin1(m.name()), args).trimmed());
    }
    return members;
}

} // namespace

void TestMprisTexts::introspectionMatchesTheAdaptor_data()
{
    QTest::addColumn<const QMetaObject *>("adaptor");
    QTest::addColumn<QStringList>("announcing");
    // As MPRIS 2 annotates them; the rest are announced.
    QTest::newRow("org.mpris.MediaPlayer2") << &mpris::RootAdaptor::staticMetaObject << QStringList();
    QTest::newRow("org.mpris.MediaPlayer2.Player")
        << &mpris::PlayerAdaptor::staticMetaObject << QStringList{"Position false", "CanControl const"};
}

void TestMprisTexts::introspectionMatchesTheAdaptor()
{
    QFETCH(const QMetaObject *, adaptor);
    QFETCH(QStringList, announcing);
    const int info = adaptor->indexOfClassInfo("D-Bus Introspection");
    QVERIFY(info >= 0);
    QString interfaceName;
    const Introspected found = parseInterface(QString::fromUtf8(adaptor->classInfo(info).value()), interfaceName);
    QCOMPARE(interfaceName, QString::fromLatin1(QTest::currentDataTag()));
    const QMetaClassInfo declared = adaptor->classInfo(adaptor->indexOfClassInfo("D-Bus Interface"));
    QCOMPARE(interfaceName, QString::fromLatin1(declared.value()));
    QStringList introspected = found.members;
    QStringList members = exported(*adaptor);
    introspected.sort();
    members.sort();
    QCOMPARE(introspected, members);
    QCOMPARE(found.announcing, announcing);
}

QTEST_GUILESS_MAIN(TestMprisTexts)
#include "tst_mpristexts.moc"
