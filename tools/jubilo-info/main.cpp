// jubilo-info [--json] FILE...: prints what the jukebox's file reader finds
// in each file. A file that cannot be read is reported on standard error;
// the others are still printed and the exit status is 1.

#include "audioinfo/AudioInfo.h"
#include "audioinfo/FallbackTags.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A JSON string literal from UTF-8 text; control characters (C0, DEL, C1)
// are escaped so the line stays one printable line.
std::string jsonString(const QString &text)
{
    // Plain characters are gathered and converted together, so a character
    // outside the BMP (a surrogate pair) stays whole.
    QString out = QStringLiteral("\"");
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case '"': out += QLatin1String("\\\""); continue;
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    out += QLatin1Char('"');
    return out.toStdString();
}

// ID3v1 texts are single-byte; read them as Latin-1.
std::string latin1(const std::string &bytes)
{
    return jsonString(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string utf8(const std::string &bytes)
{
    return jsonString(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

const char *boolText(bool b)
{
    return b ? "true" : "false";
}

// Tag text for the terminal in UTF-8, control characters shown as "?" so a
// tag cannot send escape sequences.
std::string printable(QString text)
{
    for (QChar &ch : text) {
        if (ch.unicode() < 0x20 || (ch.unicode() >= 0x7F && ch.unicode() <= 0x9F))
            ch = QLatin1Char('?');
    }
    return text.toStdString();
}

// ID3v1 texts are single-byte, read as Latin-1.
std::string printable(const std::string &bytes)
{
    return printable(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string printableUtf8(const std::string &bytes)
{
    return printable(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The key a fallback tag is printed under, null for none.
const char *fallbackKey(TTagSource source)
{
    switch (source) {
    case TTagSource::ID3v2: return "ID3v2";
    case TTagSource::APE: return "APE";
    default: return nullptr;
    }
}

std::string json(const std::string &path, const TAudioInfo &info, const TFallbackTags &fallback)
{
    const TMpegFrameHdr &h = info.Header();
    const TID3v1Tag &t = info.Tag();
    std::string s = "{\"path\":" + utf8(path);
    s += ",\"HeaderOffset\":" + std::to_string(info.HeaderOffset());
    s += std::string(",\"IsVBR\":") + boolText(info.IsVBR());
    s += ",\"Duration\":" + std::to_string(info.Duration());
    s += ",\"FileSize\":" + std::to_string(info.FileSize());
    s += ",\"FileAge\":" + std::to_string(info.FileAge());
    s += ",\"FileAttributes\":" + std::to_string(info.FileAttributes());
    s += std::string(",\"Header\":{\"Valid\":") + boolText(h.Valid);
    s += ",\"Version\":" + std::to_string(h.Version);
    s += ",\"Layer\":" + std::to_string(h.GetLayer());
    s += ",\"Bitrate\":" + std::to_string(h.Bitrate);
    s += ",\"Frequency\":" + std::to_string(h.Frequency);
    s += ",\"FrameLength\":" + std::to_string(h.FrameLength);
    s += ",\"ChannelMode\":" + std::to_string(h.GetChannelMode()) + "}";
    s += std::string(",\"Tag\":{\"Present\":") + boolText(t.Present);
    if (t.Present) {
        s += std::string(",\"Version10\":") + boolText(t.Version10);
        s += ",\"Title\":" + latin1(t.Title);
        s += ",\"Artist\":" + latin1(t.Artist);
        s += ",\"Album\":" + latin1(t.Album);
        s += ",\"Year\":" + latin1(t.Year);
        s += ",\"Comment\":" + latin1(t.Comment);
        s += ",\"Track\":" + std::to_string(t.Track);
        s += ",\"Genre\":" + std::to_string(t.Genre);
        s += ",\"GenreName\":" + latin1(t.GenreName);
    }
    s += "}";
    if (const char *key = fallbackKey(fallback.Source)) {
        s += ",\"" + std::string(key) + "\":{\"title\":" + utf8(fallback.Title);
        s += ",\"artist\":" + utf8(fallback.Artist) + "}";
    }
    s += "}";
    return s;
}

std::string dosTimeText(std::int32_t age)
{
    if (age == -1)
        return "unknown";
    const auto v = static_cast<std::uint32_t>(age);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (v >> 25) + 1980, (v >> 21) & 15, (v >> 16) & 31,
                  (v >> 11) & 31, (v >> 5) & 63, (v & 31) * 2);
    return buf;
}

void text(const std::string &path, const TAudioInfo &info, const TFallbackTags &fallback)
{
    const TMpegFrameHdr &h = info.Header();
    const TID3v1Tag &t = info.Tag();
    static const char *const versions[4] = {"reserved", "MPEG-1", "MPEG-2", "MPEG-2.5"};
    static const char *const layers[4] = {"reserved", "I", "II", "III"};
    std::printf("%s\n", QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).toStdString().c_str());
    if (info.HeaderOffset() < 0) {
        std::printf("  Header:     none found\n");
    } else {
        std::printf("  Header:     at %lld, %s Layer %s, %d kbit/s, %d Hz, %s, frame %d bytes, %s\n",
                    static_cast<long long>(info.HeaderOffset()), versions[h.Version & 3], layers[h.GetLayer() & 3],
                    h.Bitrate, h.Frequency, ChannelModeNames[h.GetChannelMode()], h.FrameLength,
                    h.Valid ? "valid" : "not valid");
    }
    std::printf("  Xing:       %s\n", info.IsVBR() ? "yes (variable bit rate)" : "no");
    std::printf("  Duration:   %d ms\n", info.Duration());
    if (t.Present) {
        std::printf("  Tag:        ID3v%s\n", t.Version10 ? "1.0" : "1.1");
        std::printf("    Title:    %s\n", printable(t.Title).c_str());
        std::printf("    Artist:   %s\n", printable(t.Artist).c_str());
        std::printf("    Album:    %s\n", printable(t.Album).c_str());
        std::printf("    Year:     %s\n", printable(t.Year).c_str());
        std::printf("    Comment:  %s\n", printable(t.Comment).c_str());
        if (!t.Version10)
            std::printf("    Track:    %d\n", t.Track);
        std::printf("    Genre:    %d %s\n", t.Genre, printable(t.GenreName).c_str());
    } else {
        std::printf("  Tag:        none\n");
    }
    if (const char *key = fallbackKey(fallback.Source)) {
        std::printf("  Fallback:   %s\n", key);
        std::printf("    Title:    %s\n", printableUtf8(fallback.Title).c_str());
        std::printf("    Artist:   %s\n", printableUtf8(fallback.Artist).c_str());
    }
    std::printf("  Size:       %lld bytes\n", static_cast<long long>(info.FileSize()));
    std::printf("  Time:       %s\n", dosTimeText(info.FileAge()).c_str());
    std::printf("  Mode:       %o\n", static_cast<unsigned>(info.FileAttributes()));
}

} // namespace

int main(int argc, char **argv)
{
    bool asJson = false;
    int first = 1;
    if (first < argc && std::string(argv[first]) == "--json") {
        asJson = true;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: jubilo-info [--json] FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        TAudioInfo info;
        try {
            info.ReadFile(path);
        } catch (const std::exception &e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
            continue;
        }
        const TFallbackTags fallback = FallbackTagsFor(path, info);
        if (asJson)
            std::printf("%s\n", json(path, info, fallback).c_str());
        else
            text(path, info, fallback);
    }
    return status;
}
