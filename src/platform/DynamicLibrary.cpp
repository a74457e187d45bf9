#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {
thread_local std::string t_lastError;

void keepError()
{
    const char *message = dlerror();
    t_lastError = message ? message : "";
}
} // namespace

LibraryHandle LoadLibrary(const std::string &path)
{
    // RTLD_LOCAL: the library's entries (Play, Open, init ...) must not
    // become global symbols that other libraries could bind to.
    LibraryHandle handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        keepError();
    return handle;
}

void *GetProcAddress(LibraryHandle library, const char *name)
{
    if (!library || !name)
        return nullptr;
    dlerror();
    void *address = dlsym(library, name);
    if (!address)
        keepError();
    return address;
}

bool FreeLibrary(LibraryHandle library)
{
    if (!library)
        return false;
    if (dlclose(library) != 0) {
        keepError();
        return false;
    }
    return true;
}

std::string lastLoadError() { return t_lastError; }

} // namespace platform
