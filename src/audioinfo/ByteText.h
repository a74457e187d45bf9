#pragma once
// Byte strings as the tag and playlist readers take them apart: ASCII rules
// only, the same in every locale, and no copies.

#include <algorithm>
#include <string_view>

namespace bytetext {

// Blanks and control characters: what padding and line ends are made of.
inline bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

inline std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

inline char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(),
                         [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
}

inline bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace bytetext
