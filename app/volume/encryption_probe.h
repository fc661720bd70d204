// Whether a partition is marked encrypted in the disk and partition list: the probe
// reads 1024 bytes at 0x5C00 and looks for the magic of a volume information record,
// of either kind, at their offset 0x70 (the record's place, 0x5C70).
#pragma once

#include <string>

// False also when the read fails.
bool CarriesVolumeRecordMagic(const std::string& blockDevice);
