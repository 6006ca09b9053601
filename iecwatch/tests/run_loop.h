// Runs the test's uloop event loop in small steps until a condition holds.
#pragma once

#include "daemonkit/platform.h"

#include <chrono>
#include <functional>

namespace iecwatch_test
{

// True once `condition` holds; false when `timeout_ms` passed first.
inline bool run_until(const std::function<bool()> &condition, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        uloop_run_timeout(10);
    }
    return true;
}

} // namespace iecwatch_test
