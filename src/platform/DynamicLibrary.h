#pragma once
// Run-time library loading in the shape of the Windows calls the player
// component was designed around, over dlopen on this platform.

#include <string>

namespace platform {

using LibraryHandle = void *;

// Loads the library at `path` (a file name alone goes through the platform's
// search). Returns null on failure; lastLoadError() then tells why.
LibraryHandle LoadLibrary(const std::string &path);
// The address of an exported symbol, or null.
void *GetProcAddress(LibraryHandle library, const char *name);
// Releases a handle from LoadLibrary; null is ignored.
bool FreeLibrary(LibraryHandle library);
// The loader's message for the last failure on this thread.
std::string lastLoadError();

} // namespace platform
