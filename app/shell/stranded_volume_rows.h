// The rows the main window shows while no driver host answers: the driver's volumes that
// are still mounted, read from the mount table (platform/system/stranded_volumes.h).
// Their files cannot be read until a host runs again, and nothing else is known of them
// (the container or partition behind each one was the host's to know).
#pragma once

#include <string>
#include <vector>

#include "app/shell/volume_rows.h"
#include "platform/system/stranded_volumes.h"

// What the source column says of such a row.
QString StrandedSourceText();

// The texts of one such volume's row: its access path is the first place it is mounted
// outside the namespace root, else "X:" for its drive root; the size is its block
// device's; the free space is not known.
VolumeRowTexts StrandedRowTextsOf(const StrandedVolume& volume, const std::string& root);

// The texts of every such volume of the driver serving root.
std::vector<VolumeRowTexts> StrandedVolumeRows(const std::string& root);
