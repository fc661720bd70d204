/*
 * Reads the start of the partition through the block device its NT path resolves to, and reports
 * it blank only when every byte read is zero.
 */
#include "app/workflows/device/partition_contents.h"

#include <algorithm>
#include <vector>

#include "platform/system/disks.h"

bool PartitionStartIsBlank(const std::u16string& devicePath, uint64_t partitionLength) {
    std::string blockDevice;
    if (!ResolveDiskNtPath(devicePath, &blockDevice)) {
        return false;
    }
    // Unbuffered reads come in whole sectors.
    const uint64_t length = std::min<uint64_t>(partitionLength, kPartitionStartProbeBytes) / 512 * 512;
    // Under 512 bytes the rounded length is 0, and the partition counts as holding something; a
    // length of 1000 reads 512 bytes.
    if (length == 0) {
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadBlockDeviceBytes(blockDevice, 0, static_cast<uint32_t>(length), &bytes)) {
        return false;
    }
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}
