/*
 * Turns a platform wait timeout into a deadline on the steady clock. A relative timeout is added
 * to the steady clock's current time. An absolute one is measured against the system clock, and
 * the time left is then added the same way. Once the deadline is computed, it no longer depends on
 * the system clock.
 */
#include "platform/kernel/wait_timeout.h"

namespace kernel {

namespace {
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr LONGLONG kUnixEpochIn1601Units = 116444736000000000LL;
using Units = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;
}  // namespace

std::optional<std::chrono::steady_clock::time_point> WaitDeadline(const LARGE_INTEGER* timeout) {
    if (!timeout) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    const LONGLONG value = timeout->QuadPart;
    // Zero also takes this branch and gives now itself, so the wait only tests. For example,
    // -10000000 is 10000000 units of 100 ns, which is one second from now.
    if (value <= 0) {
        // Negating the most negative value would overflow; it means "for ever" anyway.
        if (value == INT64_MIN) return std::nullopt;
        return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Units(-value));
    }
    const auto systemNow = std::chrono::system_clock::now();
    const LONGLONG nowUnits =
        std::chrono::duration_cast<Units>(systemNow.time_since_epoch()).count() + kUnixEpochIn1601Units;
    // An absolute time already past gives 0 here, so the deadline is now rather than a moment in
    // the past.
    const LONGLONG remaining = value > nowUnits ? value - nowUnits : 0;
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Units(remaining));
}

}  // namespace kernel
