// What the device procedures tell the user about a partition they will not touch.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/partition_usage.h"

// "[X:] \Device\HarddiskD\PartitionP", or the path alone when ownLetter is 0: how the
// device dialogs name a partition.
QString DeviceLabelOf(uint8_t ownLetter, const QString& devicePath);

// Why the partition labelled label is not encrypted (use is not Free).
QString PartitionRefusalText(PartitionUse use, const QString& label);

// Why the partition named devicePath must not be encrypted now (partition_usage.h, with
// the volumes the driver serves), labelled label; empty when it may be. A path that
// names no partition gives string 122: the partition cannot be written.
QString RefusalToEncrypt(CDriverControl& driver, const QString& devicePath, const QString& label);

// The volume-in-use message (128) for a partition whose file system could not be
// unmounted, with the places it is mounted at and the programs that use them.
QString PartitionInUseText(const std::vector<std::string>& mountPoints);
