#include "platform/ErrorGuard.h"

#include <cstdio>

namespace errorguard {

Reporter &reporter()
{
    static Reporter installed;
    return installed;
}

void report(const std::string &message)
{
    if (reporter())
        reporter()(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace errorguard
