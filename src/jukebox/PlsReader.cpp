#include "jukebox/PlsReader.h"

#include <cctype>
#include <climits>
#include <set>

namespace {

std::string trimmed(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr std::size_t kNameBlock = 8192;
constexpr std::size_t kMaxValue = 1023;

} // namespace

IniSection IniSection::read(const std::string &text, const std::string &section)
{
    IniSection result;
    const std::string wanted = lower(section);
    bool inSection = false;
    std::size_t namesUsed = 0;
    std::set<std::string> seenNames;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            inSection = close != std::string::npos && lower(trimmed(line.substr(1, close - 1))) == wanted;
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        const std::string name = lower(trimmed(eq == std::string::npos ? line : line.substr(0, eq)));
        if (name.empty() || !seenNames.insert(name).second)
            continue;
        // The names block keeps room for its final zero byte.
        namesUsed += name.size() + 1;
        if (namesUsed > kNameBlock - 1)
            break;
        std::string value = eq == std::string::npos ? std::string() : trimmed(line.substr(eq + 1));
        if (value.size() > kMaxValue)
            value.resize(kMaxValue);
        if (!value.empty())
            result.m_values.emplace(name, value);
    }
    return result;
}

std::string IniSection::value(const std::string &key) const
{
    const auto it = m_values.find(lower(key));
    return it == m_values.end() ? std::string() : it->second;
}

int toInteger(const std::string &text)
{
    const auto fail = [&] { return EConvertError("'" + text + "' is not a valid integer value"); };
    const std::string s = trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= s.size())
        throw fail();
    long long v = 0;
    for (; i < s.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(s[i]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            throw fail();
        v = v * base + digit;
        if (v > static_cast<long long>(INT_MAX) + 1)
            throw fail();
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        throw fail();
    return static_cast<int>(v);
}

std::vector<std::string> playlistEntries(const std::string &text)
{
    const IniSection section = IniSection::read(text, "playlist");
    const int n = toInteger(section.value("NumberOfEntries"));
    std::vector<std::string> entries;
    // A crafted count must not exhaust memory; far more than any catalogue holds.
    constexpr int kMaxEntries = 65536;
    for (int i = 1; i <= n && i <= kMaxEntries; ++i)
        entries.push_back(section.value("File" + std::to_string(i)));
    return entries;
}
