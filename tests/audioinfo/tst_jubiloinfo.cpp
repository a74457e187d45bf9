#include "audioinfo/AudioInfo.h"

#include <taglib/apetag.h>
#include <taglib/mpegfile.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray fixture(const char *name)
{
    return QByteArray(JUBILO_FIXTURES "/audioinfo/") + name;
}

QByteArray tagsFixture(const char *name)
{
    return QByteArray(JUBILO_FIXTURES "/tags/") + name;
}

struct Run
{
    int status = -1;
    QList<QByteArray> lines;
    QByteArray err;
};

// QProcess passes arguments as UTF-8, so a name that is not valid UTF-8 is
// spelled with printf escapes and made by the shell: "\0351" is byte E9.
Run runTool(const QList<QByteArray> &args, const QByteArray &escapedLast = {})
{
    QProcess p;
    QStringList list{QStringLiteral("-c"),
                     QStringLiteral("tool=$1; shift; if [ -n \"$ESCAPED\" ]; then exec \"$tool\" \"$@\" "
                                    "\"$(printf '%b' \"$ESCAPED\")\"; else exec \"$tool\" \"$@\"; fi"),
                     QStringLiteral("sh"), QStringLiteral(JUBILO_BIN "/jubilo-info")};
    for (const QByteArray &a : args)
        list << QString::fromUtf8(a);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ESCAPED"), QString::fromUtf8(escapedLast));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/bin/sh"), list);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lines = p.readAllStandardOutput().split('\n');
    if (!r.lines.isEmpty() && r.lines.last().isEmpty())
        r.lines.removeLast();
    r.err = p.readAllStandardError();
    return r;
}

QSet<QString> keysOf(const QJsonObject &o)
{
    const QStringList k = o.keys();
    return QSet<QString>(k.begin(), k.end());
}

} // namespace

class TstJubiloInfo : public QObject
{
    Q_OBJECT

private slots:
    void json_data();
    void json();
    void escapedTexts();
    void unreadableFileAmongOthers();
    void readableText();
    void noArguments();
    void fallbackTexts_data();
    void fallbackTexts();

private:
    QTemporaryDir m_dir;
};

void TstJubiloInfo::json_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("cbr with v1.1 tag") << fixture("m1-cbr128-stereo-v11.mp3");
    QTest::newRow("vbr with v1.0 tag") << fixture("m1-vbr-stereo-v10.mp3");
    QTest::newRow("mpeg2 vbr, no tag") << fixture("m2-vbr-stereo.mp3");
    QTest::newRow("not valid") << fixture("m25-11025.mp3");
    QTest::newRow("empty file") << fixture("empty.mp3");
}

void TstJubiloInfo::json()
{
    QFETCH(QByteArray, file);
    const Run r = runTool({"--json", file});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.lines.size(), 1);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.lines[0], &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();

    TAudioInfo info;
    info.ReadFile(file.toStdString());
    const QSet<QString> top{"path", "HeaderOffset", "IsVBR", "Duration", "FileSize", "FileAge", "FileAttributes",
                            "Header", "Tag"};
    QCOMPARE(keysOf(o), top);
    QCOMPARE(o["path"].toString(), QString::fromUtf8(file));
    QCOMPARE(o["HeaderOffset"].toInteger(), info.HeaderOffset());
    QCOMPARE(o["IsVBR"].toBool(!info.IsVBR()), info.IsVBR());
    QCOMPARE(o["Duration"].toInteger(-1), info.Duration());
    QCOMPARE(o["FileSize"].toInteger(), info.FileSize());
    QCOMPARE(o["FileAge"].toInteger(), info.FileAge());
    QCOMPARE(o["FileAttributes"].toInteger(), info.FileAttributes());

    const QJsonObject h = o["Header"].toObject();
    QCOMPARE(keysOf(h), (QSet<QString>{"Valid", "Version", "Layer", "Bitrate", "Frequency", "FrameLength", "ChannelMode"}));
    QCOMPARE(h["Valid"].toBool(!info.Header().Valid), info.Header().Valid);
    QCOMPARE(h["Version"].toInteger(-9), info.Header().Version);
    QCOMPARE(h["Layer"].toInteger(-9), info.Header().GetLayer());
    QCOMPARE(h["Bitrate"].toInteger(-9), info.Header().Bitrate);
    QCOMPARE(h["Frequency"].toInteger(-9), info.Header().Frequency);
    QCOMPARE(h["FrameLength"].toInteger(-9), info.Header().FrameLength);
    QCOMPARE(h["ChannelMode"].toInteger(-9), info.Header().GetChannelMode());

    const QJsonObject t = o["Tag"].toObject();
    const TID3v1Tag &tag = info.Tag();
    QCOMPARE(t["Present"].toBool(!tag.Present), tag.Present);
    if (!tag.Present) {
        QCOMPARE(keysOf(t), QSet<QString>{"Present"});
        return;
    }
    QCOMPARE(keysOf(t), (QSet<QString>{"Present", "Version10", "Title", "Artist", "Album", "Year", "Comment", "Track",
                                       "Genre", "GenreName"}));
    QCOMPARE(t["Version10"].toBool(!tag.Version10), tag.Version10);
    QCOMPARE(t["Title"].toString(), QString::fromStdString(tag.Title));
    QCOMPARE(t["Artist"].toString(), QString::fromStdString(tag.Artist));
    QCOMPARE(t["Album"].toString(), QString::fromStdString(tag.Album));
    QCOMPARE(t["Year"].toString(), QString::fromStdString(tag.Year));
    QCOMPARE(t["Comment"].toString(), QString::fromStdString(tag.Comment));
    QCOMPARE(t["Track"].toInteger(-1), tag.Track);
    QCOMPARE(t["Genre"].toInteger(-1), tag.Genre);
    QCOMPARE(t["GenreName"].toString(), QString::fromStdString(tag.GenreName));
}

void TstJubiloInfo::escapedTexts()
{
    const Run r = runTool({"--json", fixture("latin1-tag.mp3")}, fixture("\\0351t\\0351.mp3"));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.lines.size(), 2);
    for (const QByteArray &line : r.lines) {
        for (char c : line)
            QVERIFY2(uchar(c) >= 0x20, "control characters are escaped");
    }
    QVERIFY(r.lines[0].contains("\\u0001"));
    const QJsonObject tag = QJsonDocument::fromJson(r.lines[0]).object()["Tag"].toObject();
    QCOMPARE(tag["Title"].toString(), QString::fromLatin1("Caf\xe9 \x01Ol\xe9"));
    QCOMPARE(tag["Artist"].toString(), QStringLiteral("Say \"Hi\" \\ Bye"));
    QCOMPARE(tag["Album"].toString(), QString::fromLatin1("\xc0lbum"));
    QCOMPARE(tag["Comment"].toString(), QStringLiteral("\tcomment"));
    QCOMPARE(tag["Track"].toInt(), 12);
    QCOMPARE(tag["GenreName"].toString(), QStringLiteral("Synthpop"));
    // The name's invalid bytes become replacement characters.
    const QString path = QJsonDocument::fromJson(r.lines[1]).object()["path"].toString();
    QVERIFY2(path.endsWith(QStringLiteral("/\uFFFDt\uFFFD.mp3")), qPrintable(path));
    QVERIFY(QJsonDocument::fromJson(r.lines[1]).object()["Tag"].toObject()["Present"].toBool());
}

void TstJubiloInfo::unreadableFileAmongOthers()
{
    const QByteArray missing = fixture("no-such-file.mp3");
    const Run r = runTool({"--json", fixture("m1-cbr64-mono.mp3"), missing, "/dev/null", fixture("short.mp3")});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.lines.size(), 2);
    QVERIFY(QJsonDocument::fromJson(r.lines[0]).object()["path"].toString().endsWith("m1-cbr64-mono.mp3"));
    QVERIFY(QJsonDocument::fromJson(r.lines[1]).object()["path"].toString().endsWith("short.mp3"));
    QCOMPARE(r.err, "Cannot open file " + missing + "\nCannot open file /dev/null\n");
}

void TstJubiloInfo::readableText()
{
    const Run r = runTool({fixture("m1-cbr128-stereo-v11.mp3")});
    QCOMPARE(r.status, 0);
    const QByteArray out = r.lines.join('\n');
    for (const char *expected : {"MPEG-1 Layer III", "128 kbit/s", "44100 Hz", "Joint Stereo", "valid", "3000 ms",
                                 "ID3v1.1", "Title One", "Artist One", "17 Rock", "49028 bytes"})
        QVERIFY2(out.contains(expected), expected);
}

void TstJubiloInfo::noArguments()
{
    const Run r = runTool({});
    QCOMPARE(r.status, 2);
    QVERIFY(r.lines.isEmpty());
    QVERIFY(r.err.startsWith("usage:"));
}

void TstJubiloInfo::fallbackTexts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::newRow("ID3v2") << tagsFixture("v23-utf16.mp3") << "ID3v2" << "Ελληνικά 🎵" << "Ünïcödé";

    // An APE tag written by TagLib on a copy of a file without tags.
    const QString ape = m_dir.filePath("ape.mp3");
    QFile::copy(QString::fromUtf8(tagsFixture("plain.mp3")), ape);
    QFile::setPermissions(ape, QFile::ReadOwner | QFile::WriteOwner);
    {
        TagLib::MPEG::File f(QFile::encodeName(ape).constData(), false);
        f.APETag(true)->setTitle(TagLib::String("Ape \"Title\"", TagLib::String::UTF8));
        f.APETag()->setArtist(TagLib::String("Ape Artist", TagLib::String::UTF8));
        f.save(TagLib::MPEG::File::APE, TagLib::File::StripNone);
    }
    QTest::newRow("APE") << QFile::encodeName(ape) << "APE" << "Ape \"Title\"" << "Ape Artist";
    QTest::newRow("ID3v1 tag, so no fallback") << tagsFixture("lame-both.mp3") << "" << "" << "";
    QTest::newRow("no tag") << tagsFixture("plain.mp3") << "" << "" << "";
    QTest::newRow("damaged ID3v2") << tagsFixture("bad-frame-2p28.mp3") << "" << "" << "";
}

void TstJubiloInfo::fallbackTexts()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, artist);

    const Run r = runTool({"--json", file});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.lines.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(r.lines[0]).object();
    QSet<QString> top{"path", "HeaderOffset", "IsVBR", "Duration", "FileSize", "FileAge", "FileAttributes",
                      "Header", "Tag"};
    if (!key.isEmpty())
        top << key;
    QCOMPARE(keysOf(o), top);
    if (!key.isEmpty()) {
        const QJsonObject t = o[key].toObject();
        QCOMPARE(keysOf(t), (QSet<QString>{"title", "artist"}));
        QCOMPARE(t["title"].toString(), title);
        QCOMPARE(t["artist"].toString(), artist);
    }

    const Run text = runTool({file});
    QCOMPARE(text.status, 0);
    const QString out = QString::fromUtf8(text.lines.join('\n'));
    if (key.isEmpty()) {
        QVERIFY(!out.contains("Fallback:"));
    } else {
        QVERIFY2(out.contains("  Fallback:   " + key + "\n"), qPrintable(out));
        QVERIFY2(out.contains("    Title:    " + title + "\n"), qPrintable(out));
        QVERIFY2(out.contains("    Artist:   " + artist + "\n"), qPrintable(out));
    }
}

QTEST_GUILESS_MAIN(TstJubiloInfo)
#include "tst_jubiloinfo.moc"
