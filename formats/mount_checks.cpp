/*
 * Decides whether a mount description can be served and which status refuses it if not, and turns
 * that status back into a sentence for the tools. CheckMountDescription runs the checks that need
 * only the description, in a fixed order, and returns the first fault it finds.
 * CheckDeviceVolumeSize can run only once the partition's length is known. MountFaultStatus maps a
 * fault to the status the driver refuses with, and MountRefusalReason looks that status up in
 * kRefusals, so each status MountFaultStatus can return needs a row there.
 */
#include "formats/mount_checks.h"

#include <algorithm>

#include "formats/header.h"
#include "formats/layout.h"

namespace {

// One row of the table MountRefusalReason searches; reason points at a static string literal.
struct Refusal {
    NTSTATUS status;
    const char* reason;
};

// Every status a mount can be refused with, and what it means for a mount. The first
// statuses are the ones of the faults above, one each, so that a caller can tell them
// apart; the rest come from opening and reading the backing store.
constexpr Refusal kRefusals[] = {
    {STATUS_INVALID_PARAMETER, "the request is malformed (a container without a chunk size, an unknown volume kind, or too short)"},
    {STATUS_INVALID_BUFFER_SIZE, "the volume size is not a positive multiple of 512 bytes"},
    {STATUS_NONEXISTENT_SECTOR,
     "the volume size is larger than its backing store can hold (a container's 4094 chunks, or a "
     "device's partition less its 64 KiB header)"},
    {STATUS_OBJECT_NAME_INVALID, "the access path is neither empty nor an absolute, normalised path"},
    {STATUS_IMAGE_CHECKSUM_MISMATCH, "neither copy of the container's chunk map has a good checksum"},
    {STATUS_FILE_CORRUPT_ERROR,
     "the container's chunk map is inconsistent: its checksum is good but its chunk numbers are not 1 to "
     "A, each once"},
    {STATUS_BUFFER_TOO_SMALL, "the container file is shorter than its header and allocated chunks"},
    {STATUS_INVALID_DEVICE_REQUEST, "the device already serves a volume, or is the control device"},
    {STATUS_NO_SUCH_DEVICE, "there is no device with that number"},
    {STATUS_OBJECT_NAME_NOT_FOUND, "the backing store does not exist"},
    {STATUS_OBJECT_PATH_NOT_FOUND, "a folder on the backing store's path does not exist"},
    {STATUS_ACCESS_DENIED, "the caller may not open the backing store"},
    {STATUS_SHARING_VIOLATION, "the backing store is open for writing elsewhere (perhaps already mounted)"},
    {STATUS_FILE_IS_A_DIRECTORY, "the backing path names a folder"},
    {STATUS_MEDIA_WRITE_PROTECTED, "the backing store lies on a read-only file system"},
    {STATUS_INSUFFICIENT_RESOURCES, "the driver host is short of memory"},
    {STATUS_IO_DEVICE_ERROR, "the backing store could not be read"},
};

}  // namespace

// Order matters: the first failing check wins, so a container with ChunkSize 0 and VolumeSize 1000
// reports NoChunkSize, not VolumeSizeNotSectors.
MountFault CheckMountDescription(const OPEN_VOLUME_INFORMATION& volume) {
    // Any nonzero DeviceBacked counts as a device, not only 1.
    const bool container = volume.DeviceBacked == 0;
    if (volume.VolumeKind != kVolumeKindCompatible && volume.VolumeKind != kVolumeKindStrong) {
        return MountFault::UnknownVolumeKind;
    }
    // Only a container divides by the chunk size, so a device may leave it 0.
    if (container && volume.ChunkSize == 0) return MountFault::NoChunkSize;
    // With 512-byte sectors, 1024 passes, 1000 fails (1000 % 512 is 488), and 0 or any negative
    // size fails before the cast below can turn it into a huge unsigned value.
    if (volume.VolumeSize <= 0 || volume.VolumeSize % kSectorSize != 0) return MountFault::VolumeSizeNotSectors;
    // The cast is exact here because the check above has already ensured VolumeSize is positive.
    if (container && !ChunkMapCoversVolume(static_cast<uint64_t>(volume.VolumeSize), volume.ChunkSize)) {
        return MountFault::VolumeSizeBeyondChunkMap;
    }
    // The search is bounded by the array, so a field without a zero is never read past its end.
    const char16_t* end = std::find(volume.AccessPath, volume.AccessPath + kPathChars, u'\0');
    // When no zero exists among the 256 units, end equals the array's end and the path is refused.
    const bool terminated = end != volume.AccessPath + kPathChars;
    const std::u16string_view accessPath(volume.AccessPath, static_cast<size_t>(end - volume.AccessPath));
    // An empty path is accepted; any other must pass the normalisation test.
    if (!terminated || (!accessPath.empty() && !IsNormalisedAbsolutePath(accessPath))) {
        return MountFault::AccessPathNotNormalised;
    }
    return MountFault::None;
}

// Example: a 1 MiB partition (1048576) less the 65536-byte header leaves 983040 bytes, so 983040
// passes and 983552 fails.
MountFault CheckDeviceVolumeSize(int64_t volumeSize, uint64_t partitionLength) {
    if (volumeSize <= 0 || volumeSize % kSectorSize != 0) return MountFault::VolumeSizeNotSectors;
    // The length is compared with the header size first, so the unsigned subtraction cannot wrap
    // for a partition shorter than the header.
    if (partitionLength < kDeviceHeaderSize ||
        static_cast<uint64_t>(volumeSize) > partitionLength - kDeviceHeaderSize) {
        return MountFault::VolumeSizeBeyondDevice;
    }
    return MountFault::None;
}

bool IsNormalisedAbsolutePath(std::u16string_view path) {
    if (path.empty() || path.front() != u'/') return false;
    // "/" is the only accepted path that ends in a separator.
    if (path == u"/") return true;
    // "/a/" would also fail in the loop on its empty last component; this rejects it early.
    if (path.back() == u'/') return false;
    // Every component between separators: not empty, not "." and not "..".
    size_t start = 1;
    // Trace for "/a/b": start 1, separator at 2, component "a"; start 3, no separator so next is
    // 4, component "b"; start 5 ends the loop. For "/a//b" the second component is empty and the
    // path fails.
    while (start <= path.size()) {
        size_t next = path.find(u'/', start);
        if (next == std::u16string_view::npos) next = path.size();
        const std::u16string_view component = path.substr(start, next - start);
        if (component.empty() || component == u"." || component == u"..") return false;
        start = next + 1;
    }
    return true;
}

// Two pairs of faults share a status (missing chunk size and unknown kind; beyond chunk map and
// beyond device), and each shared status has a single reason sentence covering both.
NTSTATUS MountFaultStatus(MountFault fault) {
    switch (fault) {
        case MountFault::None:
            return STATUS_SUCCESS;
        case MountFault::NoChunkSize:
        case MountFault::UnknownVolumeKind:
            return STATUS_INVALID_PARAMETER;
        case MountFault::VolumeSizeNotSectors:
            return STATUS_INVALID_BUFFER_SIZE;
        case MountFault::VolumeSizeBeyondChunkMap:
        case MountFault::VolumeSizeBeyondDevice:
            return STATUS_NONEXISTENT_SECTOR;
        case MountFault::AccessPathNotNormalised:
            return STATUS_OBJECT_NAME_INVALID;
        case MountFault::ChunkMapsDamaged:
            return STATUS_IMAGE_CHECKSUM_MISMATCH;
        case MountFault::ChunkMapInconsistent:
            return STATUS_FILE_CORRUPT_ERROR;
    }
    // Reached only for a value outside the listed enumerators.
    return STATUS_INVALID_PARAMETER;
}

// Linear search returning the first row whose status matches; STATUS_SUCCESS has no row, so it
// yields null.
const char* MountRefusalReason(NTSTATUS status) {
    for (const Refusal& refusal : kRefusals) {
        if (refusal.status == status) return refusal.reason;
    }
    return nullptr;
}
