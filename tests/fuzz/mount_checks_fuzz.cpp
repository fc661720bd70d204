// The driver's checks of a mount description: whatever they accept is servable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "formats/header.h"
#include "formats/layout.h"
#include "formats/mount_checks.h"
#include "formats/text_field.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    OPEN_VOLUME_INFORMATION volume;
    // The fuzz input fills the whole mount description, and a short input leaves its tail zeroed.
    input.TakeInto(&volume, sizeof(volume));
    const auto partitionLength = input.Take<uint64_t>();

    const MountFault fault = CheckMountDescription(volume);
    const NTSTATUS status = MountFaultStatus(fault);
    // A fault must map to a failing status exactly when it is not None, and every refusal must
    // have a reason text.
    if ((fault == MountFault::None) != NT_SUCCESS(status)) abort();
    if (fault != MountFault::None && MountRefusalReason(status) == nullptr) abort();
    if (fault == MountFault::None) {
        // An accepted description has a positive size that is a whole number of sectors, and a
        // file-backed one also needs a chunk map that covers that size.
        if (volume.VolumeSize <= 0 || volume.VolumeSize % kSectorSize != 0) abort();
        if (volume.DeviceBacked == 0 && !ChunkMapCoversVolume(static_cast<uint64_t>(volume.VolumeSize), volume.ChunkSize)) abort();
        const std::u16string access = LoadTextField(volume.AccessPath);
        // An accepted access path is shorter than its field and, when present, starts with '/' and
        // contains neither '/../' nor '//'.
        if (access.size() >= kPathChars) abort();
        if (!access.empty() && (access.front() != u'/' || access.find(u"/../") != std::u16string::npos ||
                                access.find(u"//") != std::u16string::npos)) {
            abort();
        }
    }
    // Whenever the device size check passes, the volume size plus the device header must fit
    // within the partition length.
    if (CheckDeviceVolumeSize(volume.VolumeSize, partitionLength) == MountFault::None &&
        static_cast<uint64_t>(volume.VolumeSize) + kDeviceHeaderSize > partitionLength) {
        abort();
    }
    return 0;
}
