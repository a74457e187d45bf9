#pragma once
// Exceptions must never cross Qt's event loop. Every event handler runs its
// body through guarded(), which hands a failure's message to the one reporter
// the program installs at start (a message box); the handler is cut short at
// the failing step and the program goes on.

#include <QObject>

#include <exception>
#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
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

namespace errorguard::detail {

// Calls f with as many of the leading arguments as it takes, as a Qt
// connection does with a slot that wants fewer than the signal gives.
template <std::size_t N, typename F, typename Tuple>
void callLeading(F &f, Tuple &args)
{
    if constexpr (N == 0) {
        f();
    } else {
        constexpr auto takesN = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::is_invocable_v<F &, std::tuple_element_t<I, Tuple> &...>;
        }(std::make_index_sequence<N>());
        if constexpr (takesN)
            [&]<std::size_t... I>(std::index_sequence<I...>) { f(std::get<I>(args)...); }(std::make_index_sequence<N>());
        else
            callLeading<N - 1>(f, args);
    }
}

} // namespace errorguard::detail

// Connects signal to a handler that runs guarded: a member function of
// receiver, or any callable, taking all or the first of the signal's arguments.
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection connectGuarded(Sender *sender, Signal signal, Receiver *receiver, Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](auto &&...args) -> void {
        auto call = [&](auto &&...taken) -> decltype(std::invoke(handler, receiver, taken...)) {
            return std::invoke(handler, receiver, taken...);
        };
        auto callable = [&](auto &&...taken) -> decltype(std::invoke(handler, taken...)) {
            return std::invoke(handler, taken...);
        };
        std::tuple<decltype(args) &...> all(args...);
        guarded([&] {
            if constexpr (std::is_member_function_pointer_v<Handler>)
                errorguard::detail::callLeading<sizeof...(args)>(call, all);
            else
                errorguard::detail::callLeading<sizeof...(args)>(callable, all);
        });
    });
}
