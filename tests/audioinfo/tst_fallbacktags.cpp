// Title and artist of files without an ID3v1 tag, from their ID3v2 or APE
// tag, on files lame and the fixture script made and on APE tags TagLib
// writes here; damaged tags give no texts. Large files are read only where
// their tags are.

#include "audioinfo/AudioInfo.h"
#include "audioinfo/FallbackTags.h"
#include "LargeFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <functional>

Q_DECLARE_METATYPE(TTagSource)

namespace {

QByteArray fixture(const char *name)
{
    return QByteArray(JUBILO_FIXTURES "/tags/") + name;
}

QString utf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QByteArray bytesOf(const TagLib::ByteVector &v)
{
    return QByteArray(v.data(), qsizetype(v.size()));
}

} // namespace

class TstFallbackTags : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fromFiles_data();
    void fromFiles();
    void fromApe_data();
    void fromApe();
    void damagedApe_data();
    void damagedApe();
    void albumAndTrack_data();
    void albumAndTrack();
    void id3v1TagWins();
    void largeFiles_data();
    void largeFiles();
    void cut_data();
    void cut();

private:
    // A copy of the plain encode (or of `base`) with an APE tag written by TagLib.
    QByteArray withApe(const QString &name, const QString &title, const QString &artist,
                       const QByteArray &base = fixture("plain.mp3"));

    QTemporaryDir m_dir;
};

void TstFallbackTags::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TstFallbackTags::fromFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TTagSource>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    const auto none = TTagSource::None;
    const auto v2 = TTagSource::ID3v2;
    QTest::newRow("lame UTF-16") << fixture("lame-utf16.mp3") << v2 << "Ночной поезд" << "東京";
    QTest::newRow("lame Latin-1") << fixture("lame-latin1.mp3") << v2 << "Leading Two" << "Someone";
    QTest::newRow("2.2 Latin-1") << fixture("v22-latin1.mp3") << v2 << "Café Noir" << "Zoë";
    QTest::newRow("2.3 UTF-16 with BOM") << fixture("v23-utf16.mp3") << v2 << "Ελληνικά 🎵" << "Ünïcödé";
    QTest::newRow("2.3 unsynchronised") << fixture("v23-unsync.mp3") << v2 << "ÿÿ Sync ÿ" << "ÿ Band";
    QTest::newRow("2.4 UTF-8 and UTF-16BE") << fixture("v24-utf8.mp3") << v2 << "Ночной поезд" << "東京";
    QTest::newRow("2.4 frames unsynchronised") << fixture("v24-unsync.mp3") << v2 << "ÿÿ Frame ÿ" << "Grüße ÿ";
    QTest::newRow("cut to 30, trailing blank dropped")
        << fixture("v23-long.mp3") << v2 << QString(29, 'A') << QString(30, QChar(0x0416));
    QTest::newRow("artist only") << fixture("v23-artist-only.mp3") << v2 << "" << "Only Artist";
    QTest::newRow("after a picture") << fixture("v23-picture.mp3") << v2 << "With Picture" << "Painter";
    QTest::newRow("no tag") << fixture("plain.mp3") << none << "" << "";
    QTest::newRow("size past the end") << fixture("bad-size-past-end.mp3") << none << "" << "";
    QTest::newRow("frame of 2^28 bytes") << fixture("bad-frame-2p28.mp3") << none << "" << "";
    QTest::newRow("invalid UTF-16") << fixture("bad-utf16.mp3") << none << "" << "";
    QTest::newRow("header only") << fixture("bad-header-only.mp3") << none << "" << "";
    QTest::newRow("missing file") << fixture("no-such-file.mp3") << none << "" << "";
    QTest::newRow("folder") << fixture("") << none << "" << "";
}

void TstFallbackTags::fromFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(TTagSource, source);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    const TFallbackTags tags = ReadFallbackTags(file.toStdString());
    QCOMPARE(tags.Source, source);
    QCOMPARE(utf8(tags.Title), title);
    QCOMPARE(utf8(tags.Artist), artist);
}

QByteArray TstFallbackTags::withApe(const QString &name, const QString &title, const QString &artist,
                                    const QByteArray &base)
{
    const QString path = m_dir.filePath(name);
    QFile::remove(path);
    if (!QFile::copy(QString::fromUtf8(base), path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = QFile::encodeName(path);
    TagLib::MPEG::File file(bytes.constData(), false);
    TagLib::APE::Tag *tag = file.APETag(true);
    tag->setTitle(TagLib::String(title.toStdString(), TagLib::String::UTF8));
    tag->setArtist(TagLib::String(artist.toStdString(), TagLib::String::UTF8));
    if (!file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone))
        return {};
    return bytes;
}

void TstFallbackTags::fromApe_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<TTagSource>("source");
    QTest::newRow("ASCII") << "Ape Title" << "Ape Artist" << fixture("plain.mp3") << TTagSource::APE;
    QTest::newRow("non-Latin") << "Ночной поезд" << "東京 🎵" << fixture("plain.mp3") << TTagSource::APE;
    QTest::newRow("cut to 30") << QString(40, QChar(0x00E9)) << "x" << fixture("plain.mp3") << TTagSource::APE;
    // ID3v2 comes first when a file carries both.
    QTest::newRow("behind ID3v2") << "Ape Title" << "Ape Artist" << fixture("v24-utf8.mp3") << TTagSource::ID3v2;
    QTest::newRow("behind damaged ID3v2") << "Ape Title" << "Ape Artist" << fixture("bad-frame-2p28.mp3")
                                          << TTagSource::APE;
}

void TstFallbackTags::fromApe()
{
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QByteArray, base);
    QFETCH(TTagSource, source);
    const QByteArray file = withApe("ape.mp3", title, artist, base);
    QVERIFY(!file.isEmpty());
    const TFallbackTags tags = ReadFallbackTags(file.toStdString());
    QCOMPARE(tags.Source, source);
    if (source == TTagSource::APE) {
        QCOMPARE(utf8(tags.Title), title.left(30));
        QCOMPARE(utf8(tags.Artist), artist);
    } else {
        QCOMPARE(utf8(tags.Title), QStringLiteral("Ночной поезд"));
    }
}

void TstFallbackTags::albumAndTrack_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("album");
    QTest::addColumn<int>("track");
    QTest::newRow("ID3v2 7/12") << fixture("lame-album.mp3") << "Second Album" << 7;
    QTest::newRow("ID3v2 without either") << fixture("lame-latin1.mp3") << "" << 0;
    QTest::newRow("APE") << QByteArray("ape") << QString(35, 'L') << 3;
}

void TstFallbackTags::albumAndTrack()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, album);
    QFETCH(int, track);
    if (file == "ape") {
        file = withApe("album.mp3", "Ape Title", "Ape Artist");
        TagLib::MPEG::File tagged(file.constData(), false);
        tagged.APETag()->setAlbum(album.toStdString());
        tagged.APETag()->setTrack(unsigned(track));
        QVERIFY(tagged.save(TagLib::MPEG::File::APE, TagLib::File::StripNone));
    }
    const TFallbackTags tags = ReadFallbackTags(file.toStdString());
    QCOMPARE(utf8(tags.Album), album.left(30));
    QCOMPARE(tags.Track, track);
}

void TstFallbackTags::damagedApe_data()
{
    QTest::addColumn<quint32>("itemCount");
    QTest::addColumn<quint32>("tagSize");
    QTest::newRow("no items") << 0u << 0u;
    QTest::newRow("huge item count") << 0xFFFFFFFFu << 0u;
    QTest::newRow("more items than bytes") << 1000u << 0u;
    QTest::newRow("size past the start") << 0u << 0x7FFFFFF0u;
}

void TstFallbackTags::damagedApe()
{
    QFETCH(quint32, itemCount);
    QFETCH(quint32, tagSize);
    const QByteArray file = withApe("bad-ape.mp3", "Ape Title", "Ape Artist");
    QVERIFY(!file.isEmpty());
    QFile f(QString::fromUtf8(file));
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Footer and header both say "APETAGEX": version, size, item count, flags.
    int patched = 0;
    for (qsizetype at = bytes.indexOf("APETAGEX"); at >= 0; at = bytes.indexOf("APETAGEX", at + 8)) {
        const auto put = [&](int offset, quint32 v) {
            for (int i = 0; i < 4; ++i)
                bytes[at + offset + i] = char((v >> (8 * i)) & 0xFF);
        };
        if (tagSize)
            put(12, tagSize);
        if (itemCount != 0 || !tagSize)
            put(16, itemCount);
        ++patched;
    }
    QVERIFY(patched >= 1);
    f.seek(0);
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    const TFallbackTags tags = ReadFallbackTags(file.toStdString());
    QCOMPARE(tags.Source, TTagSource::None);
    QVERIFY(tags.Title.empty());
    QVERIFY(tags.Artist.empty());
}

void TstFallbackTags::id3v1TagWins()
{
    const std::string both = fixture("lame-both.mp3").toStdString();
    TAudioInfo info;
    info.ReadFile(both);
    QVERIFY(info.Tag().Present);
    QCOMPARE(FallbackTagsFor(both, info).Source, TTagSource::None);

    const std::string only = fixture("lame-latin1.mp3").toStdString();
    info.ReadFile(only);
    QVERIFY(!info.Tag().Present);
    QCOMPARE(utf8(FallbackTagsFor(only, info).Title), QStringLiteral("Leading Two"));

    // An empty name reads no file, so TagLib is not asked either.
    info.ReadFile("");
    QCOMPARE(FallbackTagsFor("", info).Source, TTagSource::None);
}

void TstFallbackTags::largeFiles_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<TTagSource>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("mayRead");
    TagLib::ID3v2::Tag id3v2;
    id3v2.setTitle("Head Title");
    id3v2.setArtist("Head Artist");
    TagLib::APE::Tag ape;
    ape.setTitle("Tail Title");
    ape.setArtist("Tail Artist");
    // The reader's header search takes 10 KB; each tag costs its own bytes.
    const qint64 few = 64 * 1024;
    const auto none = TTagSource::None;
    // A renamed video or a file of zeros: no frame, no tag anywhere.
    QTest::newRow("zeros") << QByteArray() << QByteArray() << none << "" << few;
    QTest::newRow("ID3v2 tag, then zeros") << bytesOf(id3v2.render()) << QByteArray() << TTagSource::ID3v2
                                           << "Head Title" << few;
    QTest::newRow("zeros, then an APE tag") << QByteArray() << bytesOf(ape.render()) << TTagSource::APE
                                            << "Tail Title" << few;
    // A damaged header that claims the largest size there is (256 MB).
    QTest::newRow("ID3v2 header of 256 MB") << QByteArray("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) << QByteArray()
                                            << none << "" << (16 << 20) + few;
}

void TstFallbackTags::largeFiles()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(TTagSource, source);
    QFETCH(QString, title);
    QFETCH(qint64, mayRead);
    const QString path = m_dir.filePath(QStringLiteral("large.mp3"));
    QVERIFY(writeSparseFile(path, head, qint64(2) << 30, tail));
    const std::string name = QFile::encodeName(path).toStdString();
    if (!bytesReadSoFar())
        QSKIP("no /proc/self/io");
    // The catalogue's way, the one-open way jubilo-info takes, and the
    // fallback reader alone.
    const std::function<TFallbackTags()> ways[] = {
        [&] {
            TAudioInfo info;
            info.ReadFile(name);
            return FallbackTagsFor(name, info);
        },
        [&] {
            TAudioInfo info;
            return ReadFileAndFallbackTags(name, info);
        },
        [&] { return ReadFallbackTags(name); },
    };
    for (const auto &way : ways) {
        const qint64 before = *bytesReadSoFar();
        const TFallbackTags tags = way();
        const qint64 read = *bytesReadSoFar() - before;
        QCOMPARE(tags.Source, source);
        QCOMPARE(utf8(tags.Title), title);
        QVERIFY2(read <= mayRead, qPrintable(QStringLiteral("read %1 bytes").arg(read)));
    }
    QFile::remove(path);
}

void TstFallbackTags::cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cut");
    QTest::newRow("short") << "Song" << "Song";
    QTest::newRow("thirty") << QString(30, 'x') << QString(30, 'x');
    QTest::newRow("thirty-one") << QString(31, 'x') << QString(30, 'x');
    QTest::newRow("two-byte letters") << QString(31, QChar(0x00E9)) << QString(30, QChar(0x00E9));
    QTest::newRow("four-byte letters") << QString("🎵").repeated(31) << QString("🎵").repeated(30);
    QTest::newRow("trailing blanks and controls") << "Song \t\x01 " << "Song";
    QTest::newRow("leading blanks stay") << "  Song" << "  Song";
    QTest::newRow("zero character") << QString("ab") + QChar(0) + "cd" << "ab";
}

void TstFallbackTags::cut()
{
    QFETCH(QString, text);
    QFETCH(QString, cut);
    QCOMPARE(utf8(CutTagText(text.toStdString())), cut);
}

QTEST_GUILESS_MAIN(TstFallbackTags)
#include "tst_fallbacktags.moc"
