#include "jukebox/M3uReader.h"

#include "audioinfo/ByteText.h"

#include <QString>
#include <QUtf8StringView>

#include <algorithm>
#include <cctype>

namespace {

using bytetext::endsWithNoCase;
using bytetext::startsWithNoCase;
using bytetext::trimmed;

// "scheme://": a scheme is a letter followed by letters, digits, "+", "-", ".".
bool isUrl(std::string_view line)
{
    if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0])))
        return false;
    std::size_t i = 1;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '+' ||
                               line[i] == '-' || line[i] == '.'))
        ++i;
    return line.substr(i, 3) == "://";
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%XX" becomes the byte XX; a "%" without two hex digits stays as written.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The path of a local file URL; empty for another host or an empty path.
std::string fileUrlPath(std::string_view url)
{
    std::string_view rest = url.substr(std::string_view("file:").size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return {};
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost")))
            return {};
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with("/"))
        return {};
    return percentDecoded(rest);
}

std::string latin1ToUtf8(std::string_view line)
{
    return QString::fromLatin1(line.data(), qsizetype(line.size())).toStdString();
}

} // namespace

std::vector<std::string> m3uEntries(std::string_view bytes, M3uText text, std::size_t maxEntries)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    const bool latin1 =
        text == M3uText::Utf8OrLatin1 && !QUtf8StringView(bytes.data(), qsizetype(bytes.size())).isValidUtf8();

    std::vector<std::string> entries;
    std::size_t pos = 0;
    while (pos < bytes.size() && entries.size() < maxEntries) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view line = trimmed(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.starts_with('#') || line.size() > kMaxM3uLine)
            continue;
        std::string entry = latin1 ? latin1ToUtf8(line) : std::string(line);
        if (startsWithNoCase(entry, "file:"))
            entry = fileUrlPath(entry);
        else if (isUrl(entry))
            continue;
        if (entry.empty() || entry.find('\0') != std::string::npos)
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isM3uName(std::string_view fileName)
{
    return endsWithNoCase(fileName, ".m3u") || endsWithNoCase(fileName, ".m3u8");
}
