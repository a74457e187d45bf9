#pragma once
// How long a call takes, in ms: for the tests that a stopped or slow sound
// server must not hold a caller up.

#include <QElapsedTimer>

#include <utility>

template <typename F> qint64 timed(F &&f)
{
    QElapsedTimer t;
    t.start();
    std::forward<F>(f)();
    return t.elapsed();
}
