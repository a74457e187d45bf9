// jubilo-info [--json] FILE...: prints what the jukebox's file reader finds
// in each file. A file that cannot be read is reported on standard error;
// the others are still printed and the exit status is 1.

#include "audioinfo/AudioInfo.h"
#include "audioinfo/FallbackTags.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0x110000; // past every code point

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// One code point of strict UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF) from text[i]; sets length to the bytes taken. Invalid input
// gives kInvalid for its longest valid-looking start (at least one byte), so
// each such piece becomes one U+FFFD, as in the WHATWG decoder.
char32_t decodeUtf8(std::string_view text, std::size_t i, std::size_t &length)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = b(i);
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t need;
    char32_t c;
    unsigned low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return kInvalid;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size() || b(i + k) < low || b(i + k) > high)
            return kInvalid;
        c = (c << 6) | (b(i + k) & 0x3F);
        length = k + 1;
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        if (decodeUtf8(text, i, n) == kInvalid)
            return false;
    }
    return true;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Calls f for each character of the bytes, read as Latin-1 or as UTF-8 with
// U+FFFD for what is not UTF-8.
template <typename F>
void forEachChar(std::string_view bytes, bool latin1, F f)
{
    for (std::size_t i = 0, n = 1; i < bytes.size(); i += n) {
        const char32_t c = latin1 ? static_cast<unsigned char>(bytes[i]) : decodeUtf8(bytes, i, n);
        f(c == kInvalid ? kReplacement : c);
    }
}

// A JSON string literal; control characters (C0, DEL, C1) are escaped so the
// line stays one printable line.
void appendJsonString(std::string &out, std::string_view bytes, bool latin1)
{
    out += '"';
    forEachChar(bytes, latin1, [&](char32_t c) {
        switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
        }
        if (isControl(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            appendUtf8(out, c);
        }
    });
    out += '"';
}

// Tag text for the terminal in UTF-8, control characters shown as "?" so a
// tag cannot send escape sequences.
std::string printable(std::string_view bytes, bool latin1)
{
    std::string out;
    forEachChar(bytes, latin1, [&](char32_t c) { appendUtf8(out, isControl(c) ? '?' : c); });
    return out;
}

// A file name for the terminal. One holding a control character or bytes
// that are not UTF-8 is written as GNU ls writes it with
// --quoting-style=shell-escape (its default on a terminal): in single quotes,
// with those bytes as $'\n' or $'\ooo' pieces, so it cannot move the cursor
// or split the record and can be pasted back into a shell. Other names are
// written as they are.
std::string displayName(std::string_view name)
{
    const auto needsEscape = [](char32_t c) { return c == kInvalid || isControl(c); };
    bool plain = true;
    for (std::size_t i = 0, n; plain && i < name.size(); i += n)
        plain = !needsEscape(decodeUtf8(name, i, n));
    if (name.empty())
        return "''";
    if (plain)
        return std::string(name);

    std::string out = "'";
    bool inEscapes = false; // in a $'...' piece rather than a '...' one
    for (std::size_t i = 0, n; i < name.size(); i += n) {
        const char32_t c = decodeUtf8(name, i, n);
        if (needsEscape(c)) {
            if (!inEscapes)
                out += "'$'";
            inEscapes = true;
            static constexpr std::string_view kLetters = "abtnvfr"; // codes 7 to 13
            for (std::size_t k = i; k < i + n; ++k) {
                const auto byte = static_cast<unsigned char>(name[k]);
                if (byte >= 7 && byte <= 13) {
                    out += '\\';
                    out += kLetters[byte - 7];
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03o", byte);
                    out += buf;
                }
            }
        } else if (c == '\'') {
            out += "'\\''";
            inEscapes = false;
        } else {
            if (inEscapes)
                out += "''";
            inEscapes = false;
            out.append(name.substr(i, n));
        }
    }
    out += '\'';
    return out;
}

void appendHex(std::string &out, std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const char ch : bytes) {
        out += kDigits[static_cast<unsigned char>(ch) >> 4];
        out += kDigits[static_cast<unsigned char>(ch) & 15];
    }
}

__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0)
        out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

const char *boolText(bool b)
{
    return b ? "true" : "false";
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

// A rejected candidate's length comes from its bad fields (a bad bit-rate
// index gives -3); it means nothing, so it is shown as 0.
std::int32_t frameLength(const TMpegFrameHdr &h)
{
    return h.Valid ? h.FrameLength : 0;
}

void json(std::string &s, const std::string &path, const TAudioInfo &info, const TFallbackTags &fallback)
{
    const TMpegFrameHdr &h = info.Header();
    const TID3v1Tag &t = info.Tag();
    s += "{\"path\":";
    appendJsonString(s, path, false);
    // "path" shows bytes that are not UTF-8 as U+FFFD; these name the file.
    if (!isValidUtf8(path)) {
        s += ",\"path_bytes\":\"";
        appendHex(s, path);
        s += '"';
    }
    appendf(s, ",\"HeaderOffset\":%lld,\"IsVBR\":%s,\"Duration\":%d,\"FileSize\":%lld,\"FileAge\":%d",
            static_cast<long long>(info.HeaderOffset()), boolText(info.IsVBR()), info.Duration(),
            static_cast<long long>(info.FileSize()), info.FileAge());
    appendf(s,
            ",\"FileAttributes\":%d,\"Header\":{\"Valid\":%s,\"Version\":%d,\"Layer\":%d,\"Bitrate\":%d,"
            "\"Frequency\":%d,\"FrameLength\":%d,\"ChannelMode\":%d}",
            info.FileAttributes(), boolText(h.Valid), h.Version, h.GetLayer(), h.Bitrate, h.Frequency, frameLength(h),
            h.GetChannelMode());
    appendf(s, ",\"Tag\":{\"Present\":%s", boolText(t.Present));
    if (t.Present) {
        appendf(s, ",\"Version10\":%s", boolText(t.Version10));
        const std::pair<const char *, const std::string *> texts[] = {
            {"Title", &t.Title}, {"Artist", &t.Artist}, {"Album", &t.Album}, {"Year", &t.Year}, {"Comment", &t.Comment}};
        for (const auto &[key, value] : texts) {
            appendf(s, ",\"%s\":", key);
            appendJsonString(s, *value, true); // ID3v1 texts are single-byte: Latin-1
        }
        appendf(s, ",\"Track\":%d,\"Genre\":%d,\"GenreName\":", t.Track, t.Genre);
        appendJsonString(s, t.GenreName, true);
    }
    s += '}';
    if (const char *key = fallbackKey(fallback.Source)) {
        appendf(s, ",\"%s\":{\"title\":", key);
        appendJsonString(s, fallback.Title, false);
        s += ",\"artist\":";
        appendJsonString(s, fallback.Artist, false);
        s += '}';
    }
    s += "}\n";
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

void text(std::string &s, const std::string &path, const TAudioInfo &info, const TFallbackTags &fallback)
{
    const TMpegFrameHdr &h = info.Header();
    const TID3v1Tag &t = info.Tag();
    static const char *const versions[4] = {"reserved", "MPEG-1", "MPEG-2", "MPEG-2.5"};
    static const char *const layers[4] = {"reserved", "I", "II", "III"};
    s += displayName(path);
    s += '\n';
    if (info.HeaderOffset() < 0) {
        s += "  Header:     none found\n";
    } else {
        appendf(s, "  Header:     at %lld, %s Layer %s, %d kbit/s, %d Hz, %s, frame %d bytes, %s\n",
                static_cast<long long>(info.HeaderOffset()), versions[h.Version & 3], layers[h.GetLayer() & 3],
                h.Bitrate, h.Frequency, ChannelModeNames[h.GetChannelMode()], frameLength(h),
                h.Valid ? "valid" : "not valid");
    }
    appendf(s, "  Xing:       %s\n", info.IsVBR() ? "yes (variable bit rate)" : "no");
    appendf(s, "  Duration:   %d ms\n", info.Duration());
    if (t.Present) {
        appendf(s, "  Tag:        ID3v%s\n", t.Version10 ? "1.0" : "1.1");
        s += "    Title:    " + printable(t.Title, true) + '\n';
        s += "    Artist:   " + printable(t.Artist, true) + '\n';
        s += "    Album:    " + printable(t.Album, true) + '\n';
        s += "    Year:     " + printable(t.Year, true) + '\n';
        s += "    Comment:  " + printable(t.Comment, true) + '\n';
        if (!t.Version10)
            appendf(s, "    Track:    %d\n", t.Track);
        appendf(s, "    Genre:    %d ", t.Genre);
        s += printable(t.GenreName, true) + '\n';
    } else {
        s += "  Tag:        none\n";
    }
    if (const char *key = fallbackKey(fallback.Source)) {
        appendf(s, "  Fallback:   %s\n", key);
        s += "    Title:    " + printable(fallback.Title, false) + '\n';
        s += "    Artist:   " + printable(fallback.Artist, false) + '\n';
    }
    appendf(s, "  Size:       %lld bytes\n", static_cast<long long>(info.FileSize()));
    s += "  Time:       " + dosTimeText(info.FileAge()) + '\n';
    appendf(s, "  Mode:       %o\n", static_cast<unsigned>(info.FileAttributes()));
}

// Records are gathered and written in large blocks; before a message goes
// to standard error the records before it are written, so the two streams
// keep their order on a terminal.
class Output
{
public:
    std::string &buffer() { return m_buffer; }
    void flushIfFull()
    {
        if (m_buffer.size() >= kBlock)
            flush();
    }
    void flush()
    {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
        std::fflush(stdout);
        m_buffer.clear();
    }
    void error(const std::string &message)
    {
        flush();
        std::fprintf(stderr, "%s\n", message.c_str());
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    std::string m_buffer;
};

} // namespace

int main(int argc, char **argv)
{
    bool asJson = false;
    int first = 1;
    if (first < argc && std::string_view(argv[first]) == "--json") {
        asJson = true;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: jubilo-info [--json] FILE...\n");
        return 2;
    }
    Output out;
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        const auto cannotOpen = [&] { return "Cannot open file " + displayName(path); };
        TAudioInfo info;
        TFallbackTags fallback;
        try {
            fallback = ReadFileAndFallbackTags(path, info);
        } catch (const EFOpenError &) {
            out.error(cannotOpen());
            status = 1;
            continue;
        } catch (const std::exception &e) {
            out.error(e.what());
            status = 1;
            continue;
        }
        // The reader passes over an empty or blank name without opening
        // anything; for the tool that is a file it could not open.
        if (info.FileSize() < 0) {
            out.error(cannotOpen());
            status = 1;
            continue;
        }
        if (asJson)
            json(out.buffer(), path, info, fallback);
        else
            text(out.buffer(), path, info, fallback);
        out.flushIfFull();
    }
    out.flush();
    return status;
}
