/*
 * Renders a byte count exactly, adding a two-decimal binary-unit figure from 1024 bytes up.
 */
#include "tools/kvxinfo/printable_text.h"

#include <cstdio>

std::string FormatByteCount(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes < 1024) {
        return text;
    }
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    value /= 1024;
    // E.g. 1073741824 divides to 1048576, then 1024, then 1: "1.00 GiB"; EiB is the last unit.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char scaled[32];
    std::snprintf(scaled, sizeof(scaled), " (%.2f %s)", value, kUnits[unit]);
    return text + scaled;
}
