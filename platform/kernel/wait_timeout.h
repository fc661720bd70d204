// Wait timeouts as the platform gives them: 100-nanosecond units, negative for a time
// relative to now, positive for an absolute system time (since 1601-01-01 UTC), zero to
// test without waiting, no timeout (null) to wait for ever.
#pragma once

#include <chrono>
#include <optional>

#include "platform/kernel/types.h"

namespace kernel {

// The steady-clock moment a wait with this timeout ends, or none for no timeout.
std::optional<std::chrono::steady_clock::time_point> WaitDeadline(const LARGE_INTEGER* timeout);

// A relative timeout of the given length, for callers that build one.
inline LARGE_INTEGER RelativeTimeout(std::chrono::nanoseconds length) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(length.count() / 100);
    return timeout;
}

}  // namespace kernel
