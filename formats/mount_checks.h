// What makes a mount description one the driver can serve, and the statuses with which
// it refuses the others. The driver checks before it opens anything; the tools turn a
// refusal's status back into its reason.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/mount_request.h"
#include "platform/kernel/ntstatus.h"

enum class MountFault {
    None,
    NoChunkSize,               // a container without a chunk size: every offset is divided by it
    UnknownVolumeKind,         // VolumeKind is neither compatible nor strong
    VolumeSizeNotSectors,      // VolumeSize is not a positive multiple of 512
    VolumeSizeBeyondChunkMap,  // a container's 4094 map entries do not reach VolumeSize
    VolumeSizeBeyondDevice,    // a device's partition, less its header, is shorter than VolumeSize
    AccessPathNotNormalised,   // AccessPath is neither empty nor an absolute, normalised path
    ChunkMapsDamaged,          // neither map copy has a good checksum
    ChunkMapInconsistent,      // no usable copy, and a copy with a good checksum has bad entries
};

// The checks that need nothing but the description. A device's size is checked
// against its partition once that is open (CheckDeviceVolumeSize).
MountFault CheckMountDescription(const OPEN_VOLUME_INFORMATION& volume);

// A device-backed volume must fit in its partition after the 64 KiB header.
// partitionLength is the partition's (or disk's) length in bytes.
MountFault CheckDeviceVolumeSize(int64_t volumeSize, uint64_t partitionLength);

// True for "/" and for "/a/b": absolute, no empty, "." or ".." component, no trailing
// separator. The folder a volume is mounted on is later unmounted by this name, so it
// must name one place only.
bool IsNormalisedAbsolutePath(std::u16string_view path);

// The status a mount is refused with for the fault (STATUS_SUCCESS for None).
NTSTATUS MountFaultStatus(MountFault fault);

// Why the driver refused a mount with this status, in one sentence; null for a status
// no mount refusal carries.
const char* MountRefusalReason(NTSTATUS status);
