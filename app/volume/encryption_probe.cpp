/*
 * Reads the probe window from the block device and checks the 32-bit value at the record's offset
 * within it against both record magics; the static_assert keeps that value inside the window.
 */
#include "app/volume/encryption_probe.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/layout.h"
#include "formats/volume_info_record.h"
#include "platform/system/disks.h"

bool CarriesVolumeRecordMagic(const std::string& blockDevice) {
    static_assert(kRecordOffset >= kProbeOffset && kRecordOffset + sizeof(uint32_t) <= kProbeOffset + kProbeLength,
                  "the probe holds the record's magic");
    std::vector<uint8_t> probe;
    if (!ReadBlockDeviceBytes(blockDevice, kProbeOffset, kProbeLength, &probe)) return false;
    uint32_t magic = 0;
    // The bytes are copied, not cast, so no aligned read is needed; the value is read in host byte
    // order.
    std::memcpy(&magic, probe.data() + (kRecordOffset - kProbeOffset), sizeof(magic));
    return magic == kVolumeInfoMagic || magic == kStrongVolumeInfoMagic;
}
