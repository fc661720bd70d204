/*
 * Turns what the doors receive into IRPs sent to the driver's devices, and maps the NTSTATUS
 * results to negative errno values through ErrnoFromStatus. VolumeDiskBackend lists, queries and
 * opens the volume devices under its device directory. Each open yields a VolumeDisk that holds a
 * referenced file object and a presence flag it shares with the backend's openDisks_ map;
 * CutOffOpenDisks clears that flag, so any later I/O on the disk fails with -ENXIO.
 * DeviceControlBackend opens a device by its user-mode name under the peer's identity and wraps it
 * in a DeviceHandle, whose controls and close run under that same identity.
 */
#include "driver/nimbrel/device_doors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/kernel/disk_structures.h"
#include "platform/kernel/control_codes.h"
#include "platform/kernel/nt_names.h"

namespace {

// The statuses a disk's I/O can end with, as the errno a reader of the file sees.
int ErrnoFromStatus(NTSTATUS status) {
    // Success gives 0 and each listed failure gives its negative errno; any other status gives
    // -EIO. For example, STATUS_ACCESS_DENIED becomes -EROFS, the same as write-protected media.
    if (NT_SUCCESS(status)) return 0;
    if (status == STATUS_NO_MEDIA_IN_DEVICE || status == STATUS_NO_SUCH_DEVICE) return -ENXIO;
    if (status == STATUS_MEDIA_WRITE_PROTECTED || status == STATUS_ACCESS_DENIED) return -EROFS;
    if (status == STATUS_INVALID_PARAMETER) return -EINVAL;
    if (status == STATUS_DISK_FULL) return -ENOSPC;
    if (status == STATUS_INSUFFICIENT_RESOURCES) return -ENOMEM;
    return -EIO;
}

// A device control without input, answered into output.
NTSTATUS Query(PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG code, void* output, ULONG outputLength) {
    // The input span is empty; the IRP asks for an answer of up to outputLength bytes.
    kernel::IrpPtr irp = kernel::BuildDeviceControlIrp(device, code, {}, outputLength, file);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = kernel::SendIrpAndWait(device, irp.get());
    std::span<const std::byte> answer = kernel::DeviceControlOutput(*irp);
    // The answer is copied only on success and only when it is exactly outputLength bytes long; a
    // shorter answer leaves output untouched, but the status is still returned. With outputLength
    // 0, nothing is copied, so output may be null.
    if (NT_SUCCESS(status) && outputLength > 0 && answer.size() == outputLength) {
        std::memcpy(output, answer.data(), outputLength);
    }
    return status;
}

// Size and writability of a device as it answers the standard disk codes.
bool QueryMedia(PDEVICE_OBJECT device, PFILE_OBJECT file, DoorBackend::DiskInfo* info) {
    GET_LENGTH_INFORMATION length{};
    // A failed length query means the device has no usable media, and the whole query fails.
    if (!NT_SUCCESS(Query(device, file, IOCTL_DISK_GET_LENGTH_INFO, &length, sizeof(length)))) return false;
    info->size = static_cast<uint64_t>(length.Length);
    // Any failure status of IS_WRITABLE counts as read-only; it does not make the query fail.
    info->writable = NT_SUCCESS(Query(device, file, IOCTL_DISK_IS_WRITABLE, nullptr, 0));
    return true;
}

// A disk opened through the FUSE door. It owns one reference on the file object, which the
// destructor releases, and it holds the strong end of the presence flag whose weak end sits in the
// backend's openDisks_.
class VolumeDisk final : public DoorDisk {
public:
    VolumeDisk(PFILE_OBJECT file, uint64_t size, std::shared_ptr<std::atomic<bool>> present)
        : file_(file), size_(size), present_(std::move(present)) {}
    ~VolumeDisk() override { ObfDereferenceObject(file_); }

    uint64_t Size() const override { return size_; }
    int Read(uint64_t offset, void* buffer, uint32_t length) override {
        return Transfer(IRP_MJ_READ, offset, buffer, length);
    }
    int Write(uint64_t offset, const void* buffer, uint32_t length) override {
        // The driver only reads the buffer of a write.
        return Transfer(IRP_MJ_WRITE, offset, const_cast<void*>(buffer), length);
    }

    // The device's transfer workers complete the request, and the door answers from there.
    void Start(bool write, uint64_t offset, void* buffer, uint32_t length, Done done) override {
        // The check comes before the IRP is built: once the disk is cut off, every new request
        // completes at once with -ENXIO.
        if (!present_->load()) return done(-ENXIO);
        PDEVICE_OBJECT device = file_->DeviceObject;
        kernel::IrpPtr irp = kernel::BuildReadWriteIrp(write ? IRP_MJ_WRITE : IRP_MJ_READ, device, buffer, length,
                                                       static_cast<LONGLONG>(offset), file_);
        if (!irp) return done(-ENOMEM);
        kernel::SendIrpAsync(device, std::move(irp), [length, done = std::move(done)](kernel::IrpPtr completed) {
            // IoStatus is copied out first, because resetting the IRP frees it.
            const IO_STATUS_BLOCK io = completed->IoStatus;
            // The IRP goes first: the answer may let the door close this disk's file.
            completed.reset();
            // A successful but short transfer is an error: asking for 4096 bytes and getting 2048
            // yields -EIO.
            done(NT_SUCCESS(io.Status) && io.Information != length ? -EIO : ErrnoFromStatus(io.Status));
        });
    }

private:
    // The synchronous counterpart of Start, with the same presence check and the same
    // short-transfer rule; it blocks the calling thread until the IRP completes.
    int Transfer(UCHAR major, uint64_t offset, void* buffer, uint32_t length) {
        if (!present_->load()) return -ENXIO;
        PDEVICE_OBJECT device = file_->DeviceObject;
        kernel::IrpPtr irp =
            kernel::BuildReadWriteIrp(major, device, buffer, length, static_cast<LONGLONG>(offset), file_);
        if (!irp) return -ENOMEM;
        NTSTATUS status = kernel::SendIrpAndWait(device, irp.get());
        if (NT_SUCCESS(status) && irp->IoStatus.Information != length) return -EIO;
        return ErrnoFromStatus(status);
    }

    PFILE_OBJECT file_;
    uint64_t size_;
    std::shared_ptr<std::atomic<bool>> present_;
};

// One socket connection's open handle. Its destructor drops the file reference under the client's
// identity, so the close reaches the driver as the same caller that opened it.
class DeviceHandle final : public DoorHandle {
public:
    DeviceHandle(PFILE_OBJECT file, CLIENT_IDENTITY identity) : file_(file), identity_(std::move(identity)) {}
    ~DeviceHandle() override {
        ClientIdentityScope scope(identity_);
        ObfDereferenceObject(file_);
    }

    IO_STATUS_BLOCK DeviceIoControl(uint32_t code, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                    uint32_t outputLength) override {
        // The caller's identity is what the driver captures for a mount.
        ClientIdentityScope scope(identity_);
        PDEVICE_OBJECT device = file_->DeviceObject;
        kernel::IrpPtr irp = kernel::BuildDeviceControlIrp(
            device, code, std::as_bytes(std::span(input, inputLength)), outputLength, file_);
        if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
        // The send's own status is not used: the result is irp->IoStatus, which is returned even
        // on failure, together with whatever output the driver produced.
        kernel::SendIrpAndWait(device, irp.get());
        std::span<const std::byte> answer = kernel::DeviceControlOutput(*irp);
        // At most outputLength bytes are copied, so a 64-byte answer into a 16-byte buffer copies
        // 16. The Information field that is returned is not adjusted to match.
        if (!answer.empty()) std::memcpy(output, answer.data(), std::min<size_t>(answer.size(), outputLength));
        return irp->IoStatus;
    }

private:
    PFILE_OBJECT file_;
    CLIENT_IDENTITY identity_;
};

}  // namespace

VolumeDiskBackend::VolumeDiskBackend(std::u16string deviceDirectory) : deviceDirectory_(std::move(deviceDirectory)) {}

// The exclusive lock waits for any listing that holds it shared, so once SetDriver(nullptr)
// returns, no listing is walking the device chain.
void VolumeDiskBackend::SetDriver(PDRIVER_OBJECT driver) {
    std::unique_lock guard(driverLock_);
    driver_ = driver;
}

std::vector<std::string> VolumeDiskBackend::ListDisks() {
    std::vector<std::string> names;
    // Devices are deleted only when the driver unloads, which waits for this lock.
    std::shared_lock guard(driverLock_);
    // Before the driver is set, or after it is cleared, the listing is empty.
    if (driver_ == nullptr) return names;
    for (PDEVICE_OBJECT device = driver_->DeviceObject.load(); device != nullptr;
         device = device->NextDevice.load()) {
        // The short name is what follows the directory and its separator. With "\Device\Nimbrel"
        // (15 characters), "\Device\Nimbrel\Disk1" yields the substring from index 16, "Disk1".
        std::u16string fullName = kernel::KernelSession::Current()->Objects().NameOf(device);
        std::string name;
        DiskInfo info;
        if (fullName.size() > deviceDirectory_.size() + 1 &&
            kernel::Utf16ToUtf8(std::u16string_view(fullName).substr(deviceDirectory_.size() + 1), &name) &&
            QueryDisk(name, &info)) {
            names.push_back(name);
        }
    }
    return names;
}

bool VolumeDiskBackend::QueryDisk(const std::string& name, DiskInfo* info) {
    std::u16string deviceName;
    // A name containing '/' or one that is not valid UTF-8 is reported as no disk.
    if (name.find('/') != std::string::npos || !kernel::Utf8ToUtf16(name, &deviceName)) return false;
    PDEVICE_OBJECT device = nullptr;
    // ResolveDeviceObject returns a referenced device, which is released once the query is done;
    // the query is sent without a file object.
    if (!NT_SUCCESS(kernel::ResolveDeviceObject(deviceDirectory_ + u"\\" + deviceName, &device))) return false;
    bool present = QueryMedia(device, nullptr, info);
    ObfDereferenceObject(device);
    return present;
}

int VolumeDiskBackend::OpenDisk(const std::string& name, bool forWriting, std::unique_ptr<DoorDisk>* disk) {
    std::u16string shortName;
    // Names are checked by the same rules as in QueryDisk, but a bad name is reported as -ENOENT.
    if (name.find('/') != std::string::npos || !kernel::Utf8ToUtf16(name, &shortName)) return -ENOENT;
    std::u16string deviceName = deviceDirectory_ + u"\\" + shortName;
    PFILE_OBJECT file = nullptr;
    // Write access is requested only for a write open, so a read open needs only read access.
    NTSTATUS status = kernel::OpenDeviceFile(deviceName, forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, &file);
    if (!NT_SUCCESS(status)) return status == STATUS_OBJECT_NAME_NOT_FOUND ? -ENOENT : ErrnoFromStatus(status);
    DiskInfo info;
    if (!QueryMedia(file->DeviceObject, file, &info) || (forWriting && !info.writable)) {
        ObfDereferenceObject(file);
        // A read open whose media query fails gives -ENXIO. A write open refused on media that
        // reported a nonzero size gives -EROFS.
        return forWriting && info.size != 0 ? -EROFS : -ENXIO;
    }
    // The disk keeps the strong reference to this flag and the map keeps a weak one.
    auto present = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard guard(lock_);
        // Entries whose disks are already destroyed are pruned on each open, so the map does not
        // grow with closed disks.
        std::erase_if(openDisks_, [](const auto& entry) { return entry.second.expired(); });
        // The key is the case-folded full device name, and it is a multimap because several opens
        // of one device may coexist. CutOffOpenDisks folds its argument the same way, so names
        // that differ only in case still match.
        openDisks_.emplace(kernel::FoldCase(deviceName), present);
    }
    *disk = std::make_unique<VolumeDisk>(file, info.size, std::move(present));
    return 0;
}

void VolumeDiskBackend::CutOffOpenDisks(std::u16string_view deviceName) {
    std::lock_guard guard(lock_);
    auto [first, last] = openDisks_.equal_range(kernel::FoldCase(deviceName));
    for (auto it = first; it != last; ++it) {
        // Only disks that still exist have their flag cleared. Erasing the entries afterwards
        // means a later open on the same device gets a fresh flag.
        if (auto present = it->second.lock()) present->store(false);
    }
    openDisks_.erase(first, last);
}

IO_STATUS_BLOCK DeviceControlBackend::Open(const std::u16string& name, const PeerCredentials& peer,
                                           std::unique_ptr<DoorHandle>* handle) {
    // Only the user-mode form of a device name, "\\.\X", which names \??\X.
    constexpr std::u16string_view kUserPrefix = u"\\\\.\\";
    // The name must be strictly longer than the prefix, so "\\.\" on its own is rejected.
    if (name.size() <= kUserPrefix.size() || std::u16string_view(name).substr(0, kUserPrefix.size()) != kUserPrefix) {
        return {STATUS_OBJECT_NAME_INVALID, 0};
    }
    CLIENT_IDENTITY identity{peer.uid, peer.gid, peer.groups, peer.loginUid};
    // The open itself runs under the peer's identity. That identity is then moved into the handle,
    // so later controls and the close use it too.
    ClientIdentityScope scope(identity);
    PFILE_OBJECT file = nullptr;
    IO_STATUS_BLOCK status{};
    status.Status = kernel::OpenDeviceFile(u"\\??\\" + name.substr(kUserPrefix.size()), GENERIC_READ | GENERIC_WRITE,
                                           &file, &status);
    // On failure no handle is set, and the caller gets the failure status.
    if (NT_SUCCESS(status.Status)) *handle = std::make_unique<DeviceHandle>(file, std::move(identity));
    return status;
}
