// KeQueryInterruptTime: the time since the machine started, in 100-nanosecond units,
// counting the time it slept (as the interrupt time does). Timestamps of the driver
// that say how long ago something happened are taken on it, so that a night of sleep
// counts as the night it was.
#pragma once

#include <time.h>

#include "platform/kernel/types.h"

inline ULONGLONG KeQueryInterruptTime() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 10'000'000ull + static_cast<ULONGLONG>(now.tv_nsec) / 100;
}
