// One line of `nimbrelctl list`.
#pragma once

#include <cstdint>
#include <string>

#include "formats/mount_request.h"

// "N<TAB>rw|ro<TAB>SIZE<TAB>BACKING<TAB>ACCESS": the device number, whether it is
// served read-only, the volume size in bytes, the backing store (a container's Linux
// path, without the "\??\" the driver opens it by; a device's NT path as it stands)
// and the access path, "-" when there is none. Paths are UTF-8 with control
// characters escaped, so a line is always one line with five fields.
std::string FormatVolumeLine(uint16_t number, const OPEN_VOLUME_INFORMATION& volume);
