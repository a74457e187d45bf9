#pragma once
// Paths as the file system gives them: bytes, nothing resolved.

#include <string>

namespace paths {

// This process's working directory; empty when it cannot be read.
std::string currentDirectory();
// A path given relative to the working directory, made absolute (byte for
// byte, nothing resolved) so that it means the same after the working
// directory changes or in another process; absolute ones as they are.
std::string absolutePath(const std::string &path);

} // namespace paths
