/*
 * Implements the shared test helpers. SetUp builds a temporary directory with a scratch folder,
 * starts a kernel session rooted inside it, optionally loads the mount manager, and then loads the
 * driver. TearDown undoes these steps in reverse. Every request helper opens the device by name,
 * builds one request packet, sends it and waits, and closes the file when its reference drops.
 * Containers are written as a bare header, and mount requests are filled in from the same
 * TestContainer record.
 */
#include "tests/driver/driver_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "driver/kernel/driver_entry.h"
#include "formats/control_codes.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "platform/kernel/nt_names.h"

namespace {

// mkdtemp replaces the trailing X characters in place. An empty path reports failure, which SetUp
// asserts against.
std::filesystem::path MakeTemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-driver-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    // Searchable by everyone: impersonated callers must reach the containers inside.
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

}  // namespace

std::u16string DiskName(uint16_t device) {
    std::u16string name = u"\\Device\\Nimbrel\\Disk";
    // Appends the decimal digits widened to UTF-16, so device 12 gives "\Device\Nimbrel\Disk12".
    for (char digit : std::to_string(device)) name.push_back(static_cast<char16_t>(digit));
    return name;
}

std::u16string NtPathOf(const std::filesystem::path& path) {
    std::u16string utf16;
    kernel::Utf8ToUtf16(path.string(), &utf16);
    return u"\\??\\" + utf16;
}

int OpenDescriptorsTo(const std::filesystem::path& path) {
    int count = 0;
    std::error_code error;
    // Each entry is a symlink to what that descriptor has open. Error codes keep unreadable
    // entries from throwing, and those entries simply do not match.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) ++count;
    }
    return count;
}

// The seed is multiplied into a starting state, which then advances by a multiply-and-add step for
// each byte. Each byte takes the top 8 bits, so equal seeds always give equal bytes.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed * 2654435761u + 7;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// Failures only record expectations, so on a failed open or short read the missing bytes stay
// zero.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    ::close(fd);
    return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, uint64_t offset, const void* bytes, size_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes, length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    ::close(fd);
}

void DriverTest::SetUp() {
    directory_ = MakeTemporaryDirectory();
    ASSERT_FALSE(directory_.empty()) << "no temporary directory";
    root_ = directory_ / "root";
    // Opened up like the temporary directory, for the same impersonated callers.
    std::filesystem::create_directory(scratch());
    ::chmod(scratch().c_str(), 0755);

    kernel::KernelSessionOptions options;
    options.root = root_;
    ASSERT_STATUS(STATUS_SUCCESS, kernel::KernelSession::Start(options, &session_));
    // Created before the driver loads, so the driver finds the mount manager already present at
    // load.
    if (WithMountManager()) {
        mountManager_ = std::make_unique<FakeMountManager>();
        ASSERT_STATUS(STATUS_SUCCESS, mountManager_->status());
    }
    ASSERT_STATUS(STATUS_SUCCESS, kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", u"", &driver_));
}

// The driver unloads first, with its leak checks, while the session and files still exist. The
// mount manager and session go next, and the directory is removed last.
void DriverTest::TearDown() {
    if (driver_) UnloadDriver();
    mountManager_.reset();
    session_.reset();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

// Resetting the pointer unloads the driver. The checks then look for the device directory, device
// 0's link under the root, and any descriptor still open on a scratch file.
void DriverTest::UnloadDriver() {
    driver_.reset();
    kernel::ObjectRef<OBJECT_HEADER> object;
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, session_->Objects().Lookup(u"\\Device\\Nimbrel", &object))
        << "the directory and its devices are gone";
    EXPECT_FALSE(std::filesystem::is_symlink(root_ / "dosdevices" / "nimbrela")) << "device 0's link is gone";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scratch(), error)) {
        EXPECT_EQ(OpenDescriptorsTo(entry.path()), 0) << entry.path() << " is still open";
    }
}

// The open's status block reaches the caller even when the open fails. Adopt takes over the open's
// reference, so the file closes when the returned reference is dropped.
kernel::ObjectRef<FILE_OBJECT> DriverTest::Open(std::u16string_view name, IO_STATUS_BLOCK* ioStatus) {
    PFILE_OBJECT file = nullptr;
    IO_STATUS_BLOCK opened{};
    const NTSTATUS status = kernel::OpenDeviceFile(name, FILE_READ_DATA | FILE_WRITE_DATA, &file, &opened);
    if (ioStatus) *ioStatus = opened;
    if (!NT_SUCCESS(status)) return {};
    return kernel::ObjectRef<FILE_OBJECT>::Adopt(file);
}

// If the open or the packet build fails, the result keeps STATUS_UNSUCCESSFUL with no output.
ControlResult DriverTest::Control(std::u16string_view deviceName, ULONG code, std::span<const uint8_t> input,
                                  ULONG outputLength) {
    ControlResult result;
    auto file = Open(deviceName);
    if (!file) return result;
    kernel::IrpPtr irp =
        kernel::BuildDeviceControlIrp(file->DeviceObject, code, std::as_bytes(input), outputLength, file.get());
    if (!irp) return result;
    result.status = kernel::SendIrpAndWait(file->DeviceObject, irp.get());
    result.information = irp->IoStatus.Information;
    // Only the bytes the driver returned to the output buffer are copied into the result.
    std::span<const std::byte> output = kernel::DeviceControlOutput(*irp);
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.data());
    result.output.assign(bytes, bytes + output.size());
    return result;
}

ControlResult DriverTest::ControlDevice0(ULONG code, std::span<const uint8_t> input, ULONG outputLength) {
    return Control(u"\\??\\NimbrelA", code, input, outputLength);
}

NTSTATUS DriverTest::Read(uint16_t device, int64_t offset, std::span<uint8_t> buffer, uint64_t* information) {
    auto file = Open(DiskName(device));
    if (!file) return STATUS_UNSUCCESSFUL;
    kernel::IrpPtr irp = kernel::BuildReadWriteIrp(IRP_MJ_READ, file->DeviceObject, buffer.data(),
                                                   static_cast<ULONG>(buffer.size()), offset, file.get());
    const NTSTATUS status = kernel::SendIrpAndWait(file->DeviceObject, irp.get());
    if (information) *information = irp->IoStatus.Information;
    return status;
}

NTSTATUS DriverTest::Write(uint16_t device, int64_t offset, std::span<const uint8_t> buffer, uint64_t* information) {
    auto file = Open(DiskName(device));
    if (!file) return STATUS_UNSUCCESSFUL;
    // A write only reads the buffer.
    kernel::IrpPtr irp =
        kernel::BuildReadWriteIrp(IRP_MJ_WRITE, file->DeviceObject, const_cast<uint8_t*>(buffer.data()),
                                  static_cast<ULONG>(buffer.size()), offset, file.get());
    const NTSTATUS status = kernel::SendIrpAndWait(file->DeviceObject, irp.get());
    if (information) *information = irp->IoStatus.Information;
    return status;
}

// Input 1 asks for a read-only device and 0 for a writable one. The reply must be exactly two
// bytes holding the number, or the function returns 0.
uint16_t DriverTest::Allocate(bool readOnly) {
    const uint16_t wanted = readOnly ? 1 : 0;
    ControlResult result = ControlDevice0(IOCTL_VDISK_ALLOCATE_DEVICE, BytesOf(wanted), sizeof(uint16_t));
    if (!NT_SUCCESS(result.status) || result.output.size() != sizeof(uint16_t)) return 0;
    uint16_t number;
    std::memcpy(&number, result.output.data(), sizeof(number));
    return number;
}

// The same two-byte reply, holding the count.
uint16_t DriverTest::DeviceCount() {
    ControlResult result = ControlDevice0(IOCTL_VDISK_DEVICE_COUNT, {}, sizeof(uint16_t));
    if (!NT_SUCCESS(result.status) || result.output.size() != sizeof(uint16_t)) return 0;
    uint16_t count;
    std::memcpy(&count, result.output.data(), sizeof(count));
    return count;
}

NTSTATUS DriverTest::Unmount(uint16_t device) { return ControlDevice0(IOCTL_VDISK_UNMOUNT, BytesOf(device), 0).status; }

ControlResult DriverTest::Query(uint16_t device) {
    return ControlDevice0(IOCTL_VDISK_QUERY_VOLUME, BytesOf(device), sizeof(OPEN_VOLUME_INFORMATION));
}

// The key is 32 bytes of Pattern for the seed, and the chunk size is the one chosen for
// volumeSize. Only the header is written, so the new file is exactly kContainerHeaderSize long.
TestContainer DriverTest::MakeContainer(const std::string& name, uint64_t volumeSize, uint8_t seed) {
    TestContainer container;
    container.path = scratch() / name;
    container.volumeSize = volumeSize;
    container.chunkSize = ChooseChunkSize(volumeSize);
    const std::vector<uint8_t> key = Pattern(sizeof(container.key), seed);
    std::memcpy(container.key, key.data(), sizeof(container.key));

    PASSWORD_KEY passwordKey;
    std::memcpy(passwordKey.Bytes, container.key, sizeof(passwordKey.Bytes));
    const std::vector<uint8_t> header =
        BuildContainerHeader(passwordKey, volumeSize, container.chunkSize, u"/home/ann/Folder", 0, nullptr);
    EXPECT_EQ(header.size(), kContainerHeaderSize);
    const int fd = ::open(container.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << container.path;
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        ::close(fd);
    }
    return container;
}

// The request is zeroed first, so the path characters copied without a terminator are followed by
// zero bytes. DeviceBacked 0 marks the backing as a file, given by its NT path.
MOUNT_REQUEST DriverTest::MountRequestFor(uint16_t device, const TestContainer& container) {
    MOUNT_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.DeviceNumber = device;
    request.Volume.ChunkSize = container.chunkSize;
    request.Volume.DeviceBacked = 0;
    request.Volume.VolumeSize = static_cast<int64_t>(container.volumeSize);
    std::memcpy(request.Volume.Key, container.key, sizeof(container.key));
    const std::u16string backingPath = NtPathOf(container.path);
    std::memcpy(request.Volume.BackingPath, backingPath.data(), backingPath.size() * sizeof(char16_t));
    const std::u16string accessPath = u"/home/ann/Folder";
    std::memcpy(request.Volume.AccessPath, accessPath.data(), accessPath.size() * sizeof(char16_t));
    return request;
}

NTSTATUS DriverTest::Mount(const MOUNT_REQUEST& request) { return MountBytes(BytesOf(request)); }

NTSTATUS DriverTest::MountBytes(std::span<const uint8_t> request) {
    return ControlDevice0(IOCTL_VDISK_MOUNT, request, 0).status;
}

// Starts from the ordinary request and switches its kind to strong. The 64-byte master key is
// split: bytes 0 to 31 go in Key, and bytes 32 to 63 go in KeyTail.
STRONG_MOUNT_REQUEST DriverTest::StrongMountRequestFor(uint16_t device, const TestContainer& container,
                                                       std::span<const uint8_t, 64> masterKey) {
    STRONG_MOUNT_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.Request = MountRequestFor(device, container);
    request.Request.Volume.VolumeKind = kVolumeKindStrong;
    std::memcpy(request.Request.Volume.Key, masterKey.data(), 32);
    std::memcpy(request.KeyTail, masterKey.data() + 32, 32);
    return request;
}

// Returns 0 if either the allocation or the mount fails, so callers check one value.
uint16_t DriverTest::MountNewStrong(const TestContainer& container, std::span<const uint8_t, 64> masterKey) {
    const uint16_t device = Allocate(false);
    if (device == 0) return 0;
    return NT_SUCCESS(MountBytes(BytesOf(StrongMountRequestFor(device, container, masterKey)))) ? device : 0;
}

// The same two steps as MountNewStrong, with an ordinary mount request.
uint16_t DriverTest::MountNew(const TestContainer& container) {
    const uint16_t device = Allocate(false);
    if (device == 0) return 0;
    return NT_SUCCESS(Mount(device, container)) ? device : 0;
}
