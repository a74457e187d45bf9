#pragma once
// Reading .pls playlists: an initialisation-style file whose [playlist]
// section holds NumberOfEntries and File1..FileN.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Raised when NumberOfEntries is missing or not an integer.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key=value pairs of one section, as an initialisation-file reader sees
// them: names matched without regard to case, blanks around names and values
// dropped, the first of repeated keys wins, empty values count as missing,
// values cut to 1023 characters, and only as many key names as fit a block of
// 8192 bytes (each name plus a zero byte) are seen.
class IniSection {
public:
    static IniSection read(const std::string &text, const std::string &section);
    // The value of a key, empty when missing.
    std::string value(const std::string &key) const;

private:
    std::map<std::string, std::string> m_values; // keyed by lower-case name
};

// Integer conversion as the playlist format writes it: decimal, optionally
// signed, or hexadecimal after "$". Throws EConvertError otherwise.
int toInteger(const std::string &text);

// The entries File1..FileN of a playlist's text, in order; a missing entry
// gives an empty line. Throws EConvertError for a bad NumberOfEntries.
std::vector<std::string> playlistEntries(const std::string &text);
