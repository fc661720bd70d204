/*
 * Builds the mount manager's variable-length request records in zeroed byte buffers: a fixed
 * header, then UTF-16 names without terminators at the offsets the header gives. Each record is
 * sent by SendMountManagerRequest, which opens the target device by name, issues one synchronous
 * device-control request against that open and waits for it. AnnounceVolume sends an arrival
 * notice and then a create-point request. RemoveVolumeLink sends a delete-points request that
 * names only the link.
 */
#include "driver/kernel/mount_manager.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/kernel/nimbrel_names.h"
#include "platform/kernel/control_codes.h"
#include "platform/kernel/mountmgr/mountmgr_records.h"

namespace {

// The buffers the requests are built in, zeroed first.
constexpr size_t kCreatePointBufferSize = 200;
// The delete-points input needs only the header and one link name.
constexpr size_t kDeletePointsBufferSize = 256;
// The room offered for the deleted mount points the manager reports back.
constexpr size_t kDeletePointsOutputSize = 300;

// Copies exactly NameBytes(name) bytes, with no terminator; the caller has already made sure the
// room fits.
void PutName(uint8_t* at, const std::u16string& name) { std::memcpy(at, name.data(), NameBytes(name)); }

}  // namespace

NTSTATUS SendMountManagerRequest(std::u16string_view deviceName, ULONG ioControlCode, PVOID input, ULONG inputLength,
                                 PVOID output, ULONG outputLength) {
    PFILE_OBJECT fileObject = nullptr;
    PDEVICE_OBJECT target = nullptr;
    // Gives a referenced file object for the open and the device to send to; both are needed
    // below.
    NTSTATUS status = IoGetDeviceObjectPointer(deviceName, FILE_READ_ATTRIBUTES, &fileObject, &target);
    if (!NT_SUCCESS(status)) return status;
    // Given back (closing the open) on every way out.
    const auto file = kernel::ObjectRef<FILE_OBJECT>::Adopt(fileObject);

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    // FALSE makes it an IRP_MJ_DEVICE_CONTROL request; on completion ioStatus is filled and the
    // event is signalled.
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, target, input, inputLength, output, outputLength, FALSE,
                                             &event, &ioStatus);
    // This early return also releases the file reference through file.
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    // The target reads the next stack location, so the request appears to come from this open.
    IoGetNextIrpStackLocation(irp)->FileObject = file.get();
    status = IofCallDriver(target, irp);
    // The event and ioStatus live on this stack, so a pending request must be waited for before
    // returning; the final status is then in ioStatus, not in the return value.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    return status;
}

NTSTATUS AnnounceVolume(uint16_t deviceNumber) {
    const std::u16string deviceName = VolumeDeviceName(deviceNumber);
    const std::u16string linkName = VolumeLinkName(deviceNumber);

    // MOUNTMGR_TARGET_NAME: the name's length, then the name.
    std::vector<uint8_t> target(sizeof(MOUNTMGR_TARGET_NAME) + NameBytes(deviceName));
    // The header holds only the name's length in bytes.
    const MOUNTMGR_TARGET_NAME targetHeader{NameBytes(deviceName)};
    std::memcpy(target.data(), &targetHeader, sizeof(targetHeader));
    PutName(target.data() + sizeof(targetHeader), deviceName);
    // The arrival's status is ignored; the mount point is requested either way.
    SendMountManagerRequest(kMountPointManagerName, IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, target.data(),
                            static_cast<ULONG>(target.size()), nullptr, 0);

    // MOUNTMGR_CREATE_POINT_INPUT: the link name, then the device name, right after the header.
    std::array<uint8_t, kCreatePointBufferSize> point{};
    MOUNTMGR_CREATE_POINT_INPUT pointHeader{};
    pointHeader.SymbolicLinkNameOffset = sizeof(MOUNTMGR_CREATE_POINT_INPUT);
    pointHeader.SymbolicLinkNameLength = NameBytes(linkName);
    // For device 0 the link "\DosDevices\NimbrelA" is 20 characters (40 bytes) and the device name
    // "\Device\Nimbrel\Disk0" is 21 (42 bytes). The link therefore sits at the header size and the
    // device name 40 bytes after it, and the request length is the header plus 82.
    pointHeader.DeviceNameOffset = pointHeader.SymbolicLinkNameOffset + pointHeader.SymbolicLinkNameLength;
    pointHeader.DeviceNameLength = NameBytes(deviceName);
    const ULONG pointLength = pointHeader.DeviceNameOffset + pointHeader.DeviceNameLength;
    // The longest names are 23 link characters (NimbrelCRXO) and 25 device characters (five
    // digits), at 2 bytes each.
    static_assert(sizeof(MOUNTMGR_CREATE_POINT_INPUT) + 2 * 23 + 2 * 25 <= kCreatePointBufferSize,
                  "the longest link and device names fit");
    std::memcpy(point.data(), &pointHeader, sizeof(pointHeader));
    PutName(point.data() + pointHeader.SymbolicLinkNameOffset, linkName);
    PutName(point.data() + pointHeader.DeviceNameOffset, deviceName);
    return SendMountManagerRequest(kMountPointManagerName, IOCTL_MOUNTMGR_CREATE_POINT, point.data(), pointLength,
                                   nullptr, 0);
}

NTSTATUS RemoveVolumeLink(uint16_t deviceNumber) {
    const std::u16string linkName = VolumeLinkName(deviceNumber);

    // MOUNTMGR_MOUNT_POINT naming only the link; no unique ID, no device name.
    std::array<uint8_t, kDeletePointsBufferSize> point{};
    MOUNTMGR_MOUNT_POINT header{};
    // The link follows the header directly; the unique-ID and device-name fields stay 0 from the
    // value-initialization.
    header.SymbolicLinkNameOffset = sizeof(MOUNTMGR_MOUNT_POINT);
    header.SymbolicLinkNameLength = NameBytes(linkName);
    std::memcpy(point.data(), &header, sizeof(header));
    PutName(point.data() + header.SymbolicLinkNameOffset, linkName);

    // The mount points deleted come back here and are not needed.
    std::array<uint8_t, kDeletePointsOutputSize> deleted{};
    // Only the header and the link are sent, not the unused rest of the 256-byte buffer.
    return SendMountManagerRequest(kMountPointManagerName, IOCTL_MOUNTMGR_DELETE_POINTS, point.data(),
                                   header.SymbolicLinkNameOffset + header.SymbolicLinkNameLength, deleted.data(),
                                   static_cast<ULONG>(deleted.size()));
}
