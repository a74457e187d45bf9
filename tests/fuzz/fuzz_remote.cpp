// The phone remote's message parser on bytes from a phone: it answers a
// request or a reason for refusing one, never throws, and a request it
// answers holds only numbers in range, a short PIN and a short name with
// no control characters.
#include "remote/RemoteProtocol.h"

#include <cstdint>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char *>(data), qsizetype(size));
    const remote::Request request = remote::parseRequest(message);
    if (const auto *bad = std::get_if<remote::BadMessage>(&request)) {
        if (bad->reason.isEmpty())
            __builtin_trap();
    } else if (const auto *queue = std::get_if<remote::QueueRequest>(&request)) {
        if (queue->number < 1 || queue->number > remote::kMaxNumber)
            __builtin_trap();
    } else if (const auto *pin = std::get_if<remote::PinRequest>(&request)) {
        if (pin->pin.size() > 32 || !remote::pinMatches(pin->pin, pin->pin))
            __builtin_trap();
    } else if (const auto *host = std::get_if<remote::HostRequest>(&request)) {
        const bool queueEntry = host->action == remote::HostCommand::Top || host->action == remote::HostCommand::Remove;
        if (host->pin.size() > 32 || host->value < 0 || host->number < 0 || host->number > remote::kMaxNumber
            || host->value > (queueEntry ? remote::kMaxQueueIndex : remote::kMaxNumber)
            || (host->action == remote::HostCommand::Volume && host->value > 100))
            __builtin_trap();
    } else if (const auto *name = std::get_if<remote::NameRequest>(&request)) {
        if (name->name.toUcs4().size() > remote::kMaxNameChars || name->name != name->name.simplified())
            __builtin_trap();
        for (const QChar c : name->name)
            if (c.category() == QChar::Other_Control)
                __builtin_trap();
    }
    if (size > std::size_t(remote::kMaxMessageBytes) && !std::holds_alternative<remote::BadMessage>(request))
        __builtin_trap();
    return 0;
}
