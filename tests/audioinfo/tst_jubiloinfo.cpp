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

#include <filesystem>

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
Run runProgram(const QString &program, const QList<QByteArray> &args, const QByteArray &escapedLast,
               const QByteArray &locale = {})
{
    QProcess p;
    QStringList list{QStringLiteral("-c"),
                     QStringLiteral("tool=$1; shift; if [ -n \"$ESCAPED\" ]; then exec \"$tool\" \"$@\" "
                                    "\"$(printf '%b' \"$ESCAPED\")\"; else exec \"$tool\" \"$@\"; fi"),
                     QStringLiteral("sh"), program};
    for (const QByteArray &a : args)
        list << QString::fromUtf8(a);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ESCAPED"), QString::fromUtf8(escapedLast));
    if (!locale.isEmpty())
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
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

Run runTool(const QList<QByteArray> &args, const QByteArray &escapedLast = {})
{
    return runProgram(QStringLiteral(JUBILO_BIN "/jubilo-info"), args, escapedLast);
}

// Any bytes as a printf %b argument (trailing newlines aside, which the
// shell's command substitution drops).
QByteArray printfEscaped(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += "\\0" + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return out;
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
    void unopenableNames_data();
    void unopenableNames();
    void textNames_data();
    void textNames();
    void rejectedCandidate_data();
    void rejectedCandidate();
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
    QCOMPARE(h["FrameLength"].toInteger(-9), info.Header().Valid ? info.Header().FrameLength : 0);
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
    // The name's invalid bytes become replacement characters in "path";
    // "path_bytes" holds the bytes, and only for such a name.
    QVERIFY(!QJsonDocument::fromJson(r.lines[0]).object().contains("path_bytes"));
    const QJsonObject named = QJsonDocument::fromJson(r.lines[1]).object();
    const QString path = named["path"].toString();
    QVERIFY2(path.endsWith(QStringLiteral("/\uFFFDt\uFFFD.mp3")), qPrintable(path));
    const QByteArray bytes = QByteArray::fromHex(named["path_bytes"].toString().toLatin1());
    QCOMPARE(bytes, fixture("\xe9t\xe9.mp3"));
    QVERIFY(std::filesystem::exists(bytes.toStdString()));
    QVERIFY(named["Tag"].toObject()["Present"].toBool());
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

// Each name is a file the tool cannot read: nothing on standard output, the
// name on standard error, exit status 1. The reader passes over an empty or
// blank name without opening anything.
void TstJubiloInfo::unopenableNames_data()
{
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("empty, text") << QList<QByteArray>{""} << QByteArray("Cannot open file ''\n");
    QTest::newRow("empty, json") << QList<QByteArray>{"--json", ""} << QByteArray("Cannot open file ''\n");
    QTest::newRow("blank") << QList<QByteArray>{"--json", "  "} << QByteArray("Cannot open file   \n");
    QTest::newRow("missing, newline in name")
        << QList<QByteArray>{fixture("gone\nx.mp3")}
        << "Cannot open file '" + fixture("gone") + "'$'\\n''x.mp3'\n";
}

void TstJubiloInfo::unopenableNames()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(QByteArray, err);
    const Run r = runTool(args);
    QCOMPARE(r.status, 1);
    QVERIFY(r.lines.isEmpty());
    QCOMPARE(r.err, err);

    // Read between two good files, which are still printed.
    QList<QByteArray> around = args;
    around.insert(args.first() == "--json" ? 1 : 0, fixture("short.mp3"));
    around.append(fixture("m1-cbr64-mono.mp3"));
    const Run both = runTool(around);
    QCOMPARE(both.status, 1);
    QVERIFY(both.lines.first().contains("short.mp3"));
    QVERIFY(both.lines.join('\n').contains("m1-cbr64-mono.mp3"));
    QCOMPARE(both.err, err);
}

// In text mode a name with control characters or bytes that are not UTF-8
// is written as GNU ls writes it with --quoting-style=shell-escape; any
// other name is written as it is.
void TstJubiloInfo::textNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("newline") << QByteArray("a\nb.mp3") << true;
    QTest::newRow("escape sequence") << QByteArray("\x1b[31mred\x1b[0m.mp3") << true;
    QTest::newRow("tab and quotes") << QByteArray("'it's\t'\x07.mp3") << true;
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9.mp3") << true;
    QTest::newRow("C1 control (CSI)") << QByteArray("x\xc2\x9b" "2J.mp3") << true;
    QTest::newRow("cut UTF-8, DEL") << QByteArray("e\xe2\x82\x7f\xf0\x9f\x8e.mp3") << true;
    QTest::newRow("space and quote") << QByteArray("it's a name.mp3") << false;
    QTest::newRow("UTF-8 text") << QByteArray("Caf\xc3\xa9 \xf0\x9f\x8e\xb5.mp3") << false;
}

void TstJubiloInfo::textNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, escaped);
    const QByteArray path = QFile::encodeName(m_dir.path()) + '/' + name;
    const std::string source = fixture("m1-cbr128-stereo-v11.mp3").toStdString();
    std::filesystem::copy_file(source, path.toStdString(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(path.toStdString(), std::filesystem::last_write_time(source));
    // QTemporaryDir cannot remove a name that is not UTF-8.
    struct Remove
    {
        std::string path;
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove{path.toStdString()};

    const Run plain = runTool({fixture("m1-cbr128-stereo-v11.mp3")});
    const Run r = runTool({}, printfEscaped(path));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.lines.size(), plain.lines.size()); // one record, however the name looks
    QCOMPARE(r.lines.mid(1), plain.lines.mid(1));
    for (const QByteArray &line : r.lines) {
        for (const char c : line)
            QVERIFY2(uchar(c) >= 0x20 && uchar(c) != 0x7F, line.constData());
        QVERIFY2(!line.contains("\xc2\x9b"), line.constData());
    }
    if (!escaped) {
        QCOMPARE(r.lines[0], path);
        return;
    }
    const Run ls = runProgram(QStringLiteral("ls"), {"-d", "--quoting-style=shell-escape", "--"}, printfEscaped(path),
                              "C.UTF-8");
    QCOMPARE(ls.status, 0);
    QCOMPARE(ls.lines.size(), 1);
    QCOMPARE(r.lines[0], ls.lines[0]);

    // The message for a file that cannot be opened quotes the same way.
    QVERIFY(std::filesystem::remove(path.toStdString()));
    const Run gone = runTool({}, printfEscaped(path));
    QCOMPARE(gone.status, 1);
    QCOMPARE(gone.err, "Cannot open file " + ls.lines[0] + '\n');
}

// A header candidate the search rejected has no frame length; its fields
// would give one (a bad bit-rate index makes it -3), which is not printed.
void TstJubiloInfo::rejectedCandidate_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("readerLength");
    QTest::newRow("bad bit-rate index") << QByteArray("\xff\xfb\xf0\x00", 4) + QByteArray(400, '\0') << -3;
    QTest::newRow("MPEG-2.5 frame") << QByteArray() << 36;
}

void TstJubiloInfo::rejectedCandidate()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, readerLength);
    QByteArray path = fixture("m25-11025.mp3");
    if (!bytes.isEmpty()) {
        path = QFile::encodeName(m_dir.filePath(QStringLiteral("rejected.mp3")));
        QFile f(QFile::decodeName(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    TAudioInfo info;
    info.ReadFile(path.toStdString());
    QVERIFY(!info.Header().Valid);
    QCOMPARE(info.Header().FrameLength, readerLength);

    const Run r = runTool({"--json", path});
    QCOMPARE(r.status, 0);
    const QJsonObject h = QJsonDocument::fromJson(r.lines.value(0)).object()["Header"].toObject();
    QCOMPARE(h["Valid"].toBool(true), false);
    QCOMPARE(h["FrameLength"].toInteger(-9), 0);
    const Run text = runTool({path});
    QCOMPARE(text.status, 0);
    const QByteArray out = text.lines.join('\n');
    QVERIFY2(info.HeaderOffset() < 0 ? out.contains("Header:     none found")
                                     : out.contains("frame 0 bytes, not valid"),
             out.constData());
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
