#pragma once
// Folder listing and path helpers for the source folders. Paths are the bytes
// the file system gives (names need not be valid UTF-8), so they stay
// std::string all the way; only displayText() turns one into shown text.

#include "platform/Paths.h"

#include <QString>

#include <string>
#include <vector>

// Bare names of the regular files of dir that match one of the ";"-separated
// patterns of mask, without regard to case, sorted without regard to case.
// Files are never opened, so FIFOs and devices are left out without blocking.
// A folder that cannot be read gives an empty list.
std::vector<std::string> listFiles(const std::string &dir, const std::string &mask);

// Subfolders of dir (no "." and ".."), sorted as listFiles() sorts.
std::vector<std::string> listDirectories(const std::string &dir);

// Case-insensitive order of names, ties broken by the bytes so that names
// equal but for case always come out the same way.
void sortNames(std::vector<std::string> &names);

// Whether name matches one of the ";"-separated patterns of mask ("*" and "?"
// only; "*.*" also matches names without a dot).
bool matchesMask(const std::string &name, const std::string &mask);

// Everything before the last "/", without a trailing separator unless that
// is the root; "" for a bare name.
std::string folderPart(const std::string &fileName);
// Everything after the last "/".
std::string bareName(const std::string &fileName);

using paths::absolutePath;
using paths::currentDirectory;
// The absolute, symlink-free path of a folder that can be entered, "" for
// anything else.
std::string enterableFolder(const std::string &dir);
// name joined to folder with one separator.
std::string joinPath(const std::string &folder, const std::string &name);

// What the first command-line argument names. A Folder is only checked to
// be enterable; making it current is left to the caller that loads it.
enum class StartArgument { Playlist, Track, Folder, Ignore };
StartArgument classifyStartArgument(const std::string &arg);

// A name as shown: UTF-8 when it is valid UTF-8, else Latin-1 (old
// collections have Latin-1 names).
QString displayText(const std::string &bytes);
