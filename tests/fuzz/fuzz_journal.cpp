// The session journal's reader on bytes from the disk: none or a state,
// never a crash; a state it accepts comes back the same once written again.
#include "jukebox/SessionJournal.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString why;
    const std::optional<SessionState> state = journal::decode(bytes, &why);
    if (!state)
        return 0;
    const std::optional<SessionState> again = journal::decode(journal::encode(*state), &why);
    if (!again || !(*again == *state))
        __builtin_trap();
    return 0;
}
