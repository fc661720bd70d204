// What the device procedures tell the user about a partition they will not touch.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/partition_usage.h"
#include "platform/system/disks.h"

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

// The identity of the partition devicePath names now; an unknown one (device 0) when
// it names none.
PartitionIdentity IdentityOfPartition(const QString& devicePath);

// Whether devicePath still leads to the partition chosen: the same block device
// (major:minor), on the same disk, at the same start and with the same length.
bool StillTheChosenPartition(const QString& devicePath, const PartitionIdentity& chosen);

// Why nothing was written (encrypting) or mounted (mounting): the name chosen now leads
// to another partition, or to none.
QString PartitionMovedText(const QString& name, bool mounting);

// The device procedure's failures, said of the device: its header could not be
// written, or its volume not formatted.
QString DeviceHeaderFailedText(const QString& name);
QString DeviceFormatFailedText(const QString& name);
