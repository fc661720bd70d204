// The loop device through which a mounted volume is a Linux block device: the driver
// host keeps the link <root>/loop/DiskN to it while volume N is mounted.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The link's target ("/dev/loop3"), waiting up to timeout for the link to appear:
// the host attaches the loop device just after the mount request completes. Empty
// when no link appeared.
std::string WaitForLoopDevice(const std::string& root, uint16_t device,
                              std::chrono::milliseconds timeout);
