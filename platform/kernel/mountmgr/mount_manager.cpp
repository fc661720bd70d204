#include "platform/kernel/mountmgr/mount_manager.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "platform/kernel/control_codes.h"
#include "platform/kernel/mountmgr/loop_device.h"
#include "platform/kernel/mountmgr/mountmgr_records.h"
#include "platform/kernel/nt_names.h"

namespace kernel {
namespace {

struct Volume {
    std::u16string deviceName;  // as the device gave it
    std::u16string uniqueId;
    std::u16string suggestedLink;
    std::u16string mountPoint;  // the DOS link created for it, empty if none
    std::unique_ptr<LoopDevice> loop;
};

struct ManagerState {
    std::mutex lock;
    std::map<std::u16string, Volume> volumes;  // by folded device name; guarded by lock
    std::function<void(std::u16string_view)> volumeRemovedHook;  // guarded by lock
};

ManagerState& State() {
    static ManagerState state;
    return state;
}

std::u16string NameAt(const std::byte* buffer, size_t bufferLength, size_t offset, size_t length) {
    if (offset > bufferLength || length > bufferLength - offset || length % 2 != 0) return {};
    std::u16string name(length / 2, u'\0');
    std::memcpy(name.data(), buffer + offset, length);
    return name;
}

std::filesystem::path LoopLinkPath(std::u16string_view deviceName) {
    std::string utf8;
    Utf16ToUtf8(deviceName.substr(deviceName.rfind(u'\\') + 1), &utf8);
    return KernelSession::Current()->Root() / "loop" / utf8;
}

// Takes the first listed volume that matches out of the list.
template <typename Matches>
std::optional<Volume> TakeVolume(Matches matches) {
    std::lock_guard guard(State().lock);
    for (auto it = State().volumes.begin(); it != State().volumes.end(); ++it) {
        if (!matches(it->second)) continue;
        Volume taken = std::move(it->second);
        State().volumes.erase(it);
        return taken;
    }
    return std::nullopt;
}

// A volume taken out of the list goes: the door cuts off the handles still open on it,
// its loop link is removed and its loop device detached (lazily, if a file system still
// holds it).
void RetireVolume(std::optional<Volume> volume) {
    if (!volume) return;
    std::function<void(std::u16string_view)> hook;
    {
        std::lock_guard guard(State().lock);
        hook = State().volumeRemovedHook;
    }
    if (hook) hook(volume->deviceName);
    std::error_code ignored;
    std::filesystem::remove(LoopLinkPath(volume->deviceName), ignored);
    volume->loop.reset();
}

// Sends a query to the volume device and returns its output, or an empty result.
NTSTATUS QueryDevice(PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG code, ULONG outputLength,
                     std::vector<std::byte>* output) {
    IrpPtr irp = BuildDeviceControlIrp(device, code, {}, outputLength, file);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = SendIrpAndWait(device, irp.get());
    std::span<const std::byte> bytes = DeviceControlOutput(*irp);
    output->assign(bytes.begin(), bytes.end());
    return status;
}

// A length-prefixed name from a mount-device answer: a 16-bit length at lengthOffset,
// the name at nameOffset.
std::u16string LengthPrefixedName(const std::vector<std::byte>& answer, size_t lengthOffset, size_t nameOffset) {
    if (answer.size() < lengthOffset + 2) return {};
    uint16_t length;
    std::memcpy(&length, answer.data() + lengthOffset, 2);
    return NameAt(answer.data(), answer.size(), nameOffset, length);
}

NTSTATUS VolumeArrival(const std::byte* input, ULONG inputLength) {
    if (inputLength < sizeof(MOUNTMGR_TARGET_NAME)) return STATUS_INVALID_PARAMETER;
    uint16_t nameLength;
    std::memcpy(&nameLength, input, 2);
    std::u16string targetName = NameAt(input, inputLength, 2, nameLength);
    if (targetName.empty()) return STATUS_INVALID_PARAMETER;

    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(targetName, FILE_READ_ATTRIBUTES, &file, &device);
    if (!NT_SUCCESS(status)) return status;
    std::vector<std::byte> answer;
    Volume volume;
    if (NT_SUCCESS(QueryDevice(device, file, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, 512, &answer))) {
        volume.deviceName = LengthPrefixedName(answer, 0, 2);
    }
    if (NT_SUCCESS(QueryDevice(device, file, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, 512, &answer))) {
        volume.uniqueId = LengthPrefixedName(answer, 0, 2);
    }
    if (NT_SUCCESS(QueryDevice(device, file, IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, 512, &answer))) {
        volume.suggestedLink = LengthPrefixedName(answer, 2, 4);
    }
    bool readOnly = QueryDevice(device, file, IOCTL_DISK_IS_WRITABLE, 0, &answer) == STATUS_MEDIA_WRITE_PROTECTED;
    ObfDereferenceObject(file);
    if (volume.deviceName.empty()) return STATUS_INVALID_DEVICE_REQUEST;

    // A volume still listed for this device (its removal never arrived) goes the whole
    // way out before the new one takes its place. And the device's loop link goes before
    // anything else, so that it never names another volume's block device, even when no
    // loop device can be attached now.
    const std::u16string key = FoldCase(volume.deviceName);
    RetireVolume(TakeVolume([&](const Volume& listed) { return FoldCase(listed.deviceName) == key; }));
    std::filesystem::path link = LoopLinkPath(volume.deviceName);
    std::error_code ignored;
    std::filesystem::remove(link, ignored);

    int error = LoopDevice::Attach(DoorPathOfDevice(volume.deviceName), readOnly, &volume.loop);
    if (error < 0) return NtStatusFromErrno(-error);
    std::filesystem::create_directories(link.parent_path(), ignored);
    std::filesystem::create_symlink(volume.loop->path(), link, ignored);

    std::lock_guard guard(State().lock);
    State().volumes[key] = std::move(volume);
    return STATUS_SUCCESS;
}

NTSTATUS CreatePoint(const std::byte* input, ULONG inputLength) {
    if (inputLength < sizeof(MOUNTMGR_CREATE_POINT_INPUT)) return STATUS_INVALID_PARAMETER;
    MOUNTMGR_CREATE_POINT_INPUT header;
    std::memcpy(&header, input, sizeof(header));
    std::u16string link = NameAt(input, inputLength, header.SymbolicLinkNameOffset, header.SymbolicLinkNameLength);
    std::u16string deviceName = NameAt(input, inputLength, header.DeviceNameOffset, header.DeviceNameLength);
    if (link.empty() || deviceName.empty()) return STATUS_INVALID_PARAMETER;

    // A link left behind by a host that did not stop cleanly gives way to the new one.
    IoDeleteSymbolicLink(link);
    NTSTATUS status = IoCreateSymbolicLink(link, deviceName);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard guard(State().lock);
    auto found = State().volumes.find(FoldCase(deviceName));
    if (found != State().volumes.end()) found->second.mountPoint = link;
    return STATUS_SUCCESS;
}

NTSTATUS DeletePoints(const std::byte* input, ULONG inputLength, std::byte* output, ULONG outputLength,
                      ULONG_PTR* information) {
    if (inputLength < sizeof(MOUNTMGR_MOUNT_POINT)) return STATUS_INVALID_PARAMETER;
    MOUNTMGR_MOUNT_POINT point;
    std::memcpy(&point, input, sizeof(point));
    std::u16string link = NameAt(input, inputLength, point.SymbolicLinkNameOffset, point.SymbolicLinkNameLength);
    if (link.empty()) return STATUS_INVALID_PARAMETER;

    // The volume whose mount point this is; a volume whose mount point could not be
    // made is known by the link it suggested.
    std::optional<Volume> removed = TakeVolume([&](const Volume& volume) {
        return EqualsIgnoringCase(volume.mountPoint.empty() ? volume.suggestedLink : volume.mountPoint, link);
    });
    // A link of that name that is not the volume's own mount point is not ours to delete.
    const bool linkIsOurs = !removed || !removed->mountPoint.empty();
    NTSTATUS status = linkIsOurs ? IoDeleteSymbolicLink(link) : STATUS_SUCCESS;
    ULONG count = 0;
    if (removed) {
        RetireVolume(std::move(removed));
        count = 1;
        status = STATUS_SUCCESS;
    }
    if (outputLength >= sizeof(MOUNTMGR_MOUNT_POINTS)) {
        MOUNTMGR_MOUNT_POINTS points{sizeof(MOUNTMGR_MOUNT_POINTS), count};
        std::memcpy(output, &points, sizeof(points));
        *information = sizeof(points);
    }
    return status;
}

NTSTATUS DispatchMountManagerControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<std::byte*>(irp->AssociatedIrp.SystemBuffer);
    // The output is written over the input: work on a copy of the input.
    std::vector<std::byte> input(buffer, buffer + (buffer != nullptr ? inputLength : 0));
    ULONG_PTR information = 0;
    NTSTATUS status;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION:
            status = VolumeArrival(input.data(), inputLength);
            break;
        case IOCTL_MOUNTMGR_CREATE_POINT:
            status = CreatePoint(input.data(), inputLength);
            break;
        case IOCTL_MOUNTMGR_DELETE_POINTS:
            status = DeletePoints(input.data(), inputLength, buffer, outputLength, &information);
            break;
        default:
            status = STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchMountManagerCreateClose(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

void MountManagerUnload(PDRIVER_OBJECT driver) {
    std::map<std::u16string, Volume> volumes;
    {
        std::lock_guard guard(State().lock);
        volumes.swap(State().volumes);
    }
    std::error_code ignored;
    for (auto& [key, volume] : volumes) {
        if (!volume.mountPoint.empty()) IoDeleteSymbolicLink(volume.mountPoint);
        std::filesystem::remove(LoopLinkPath(volume.deviceName), ignored);
    }
    volumes.clear();  // detaches the loop devices
    while (PDEVICE_OBJECT device = driver->DeviceObject.load()) IoDeleteDevice(device);
}

}  // namespace

NTSTATUS MountManagerDriverEntry(PDRIVER_OBJECT driver, std::u16string_view) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, kMountManagerDeviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    device->Flags |= DO_BUFFERED_IO;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchMountManagerCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchMountManagerCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchMountManagerControl;
    driver->DriverUnload = MountManagerUnload;
    return STATUS_SUCCESS;
}

std::vector<MountedVolumeLoop> MountManagerVolumes() {
    std::lock_guard guard(State().lock);
    std::vector<MountedVolumeLoop> result;
    for (const auto& [key, volume] : State().volumes) {
        if (volume.loop) result.push_back({volume.deviceName, volume.loop->path()});
    }
    return result;
}

void SetMountManagerVolumeRemovedHook(std::function<void(std::u16string_view)> hook) {
    std::lock_guard guard(State().lock);
    State().volumeRemovedHook = std::move(hook);
}

std::string DoorPathOfDevice(std::u16string_view deviceName) {
    std::string utf8;
    Utf16ToUtf8(deviceName, &utf8);
    for (char& c : utf8) {
        if (c == '\\') c = '/';
    }
    return KernelSession::Current()->Root().string() + utf8;
}

}  // namespace kernel
