#pragma once
// Exceptions must never cross Qt's event loop. Every event handler runs its
// body through guarded(), which hands a failure's message to the one reporter
// the program installs at start (a message box); the handler is cut short at
// the failing step and the program goes on.

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace errorguard {

using Reporter = std::function<void(const std::string &message)>;

// The installed reporter; without one, messages go to standard error.
Reporter &reporter();
void report(const std::string &message);

} // namespace errorguard

template <typename F>
void guarded(F &&body)
{
    try {
        std::forward<F>(body)();
    } catch (const std::exception &e) {
        errorguard::report(e.what());
    } catch (...) {
        errorguard::report("Unknown error");
    }
}
