/*
 * Tests of the Zw file calls over host files and block devices. Each test opens the ten-byte file
 * "0123456789" written by SetUp through Open, which builds OBJECT_ATTRIBUTES for an NT-style name
 * and calls ZwCreateFile. It then reads, writes or queries through that handle and closes it. Read
 * and Write always pass an explicit byte offset and return the IO_STATUS_BLOCK, so a test checks
 * both the status and the byte count. The cases cover refused dispositions and names, a
 * device-path resolver installed on the session, share-mode conflicts, unbuffered requests served
 * buffered when O_DIRECT refuses them, and, when running as root, a ramfs mount and loop devices
 * with a chosen logical block size.
 */
#include "platform/kernel/zw_file.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kernel/kernel_fixture.h"

namespace {

constexpr ACCESS_MASK kReadOnly = GENERIC_READ | SYNCHRONIZE;                                // 0x80100000
constexpr ACCESS_MASK kReadWrite = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE | FILE_EXECUTE;  // 0xC0100020
// These options ask for synchronous, unbuffered, write-through I/O on something that must not be a
// directory. The unbuffered part is what puts O_DIRECT in force where the file system accepts it.
constexpr ULONG kUnbuffered =
    FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING | FILE_WRITE_THROUGH;

class ZwFileTest : public KernelTest {
protected:
    // The file is rewritten for every test, so byte n always holds the digit n and offsets in the
    // tests can be read off directly.
    void SetUp() override {
        KernelTest::SetUp();
        file_ = scratch() / "container.kvx";
        WriteFile(file_, "0123456789");
    }

    // The disposition defaults to FILE_OPEN, the only one accepted. That is why a successful open
    // must report FILE_OPENED in Information.
    NTSTATUS Open(const std::u16string& name, ACCESS_MASK access, ULONG share, ULONG options, HANDLE* handle,
                  ULONG disposition = FILE_OPEN) {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK ioStatus;
        const NTSTATUS status = ZwCreateFile(handle, access, &attributes, &ioStatus, nullptr,
                                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NORMAL, share, disposition,
                                             options, nullptr, 0);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(ioStatus.Information, FILE_OPENED);
        }
        return status;
    }
    NTSTATUS OpenPath(const std::filesystem::path& path, ACCESS_MASK access, ULONG share, ULONG options,
                      HANDLE* handle) {
        return Open(NtPathOf(path), access, share, options, handle);
    }

    // ZwReadFile's own return value is dropped here; callers judge the transfer by the block's
    // Status and Information.
    static IO_STATUS_BLOCK Read(HANDLE handle, void* buffer, ULONG length, LONGLONG offset) {
        IO_STATUS_BLOCK ioStatus{};
        LARGE_INTEGER at;
        at.QuadPart = offset;
        ZwReadFile(handle, nullptr, nullptr, nullptr, &ioStatus, buffer, length, &at, nullptr);
        return ioStatus;
    }
    static IO_STATUS_BLOCK Write(HANDLE handle, const void* buffer, ULONG length, LONGLONG offset) {
        IO_STATUS_BLOCK ioStatus{};
        LARGE_INTEGER at;
        at.QuadPart = offset;
        ZwWriteFile(handle, nullptr, nullptr, nullptr, &ioStatus, const_cast<void*>(buffer), length, &at, nullptr);
        return ioStatus;
    }
    // The result is 0 when no alignment is required. Under O_DIRECT it is the block size less one,
    // for example 4095 for 4096-byte blocks.
    static ULONG Alignment(HANDLE handle) {
        FILE_ALIGNMENT_INFORMATION information{};
        IO_STATUS_BLOCK ioStatus;
        EXPECT_STATUS(STATUS_SUCCESS, ZwQueryInformationFile(handle, &ioStatus, &information, sizeof(information),
                                                             FileAlignmentInformation));
        return information.AlignmentRequirement;
    }
    static FILE_STANDARD_INFORMATION Standard(HANDLE handle) {
        FILE_STANDARD_INFORMATION information{};
        IO_STATUS_BLOCK ioStatus;
        EXPECT_STATUS(STATUS_SUCCESS, ZwQueryInformationFile(handle, &ioStatus, &information, sizeof(information),
                                                             FileStandardInformation));
        EXPECT_EQ(ioStatus.Information, sizeof(information));
        return information;
    }

    std::filesystem::path file_;
};

TEST_F(ZwFileTest, MissingFileAndDirectoriesGiveTheirStatuses) {
    HANDLE handle = nullptr;
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, OpenPath(scratch() / "missing.kvx", kReadOnly, 0, kUnbuffered, &handle));
    for (ACCESS_MASK access : {kReadOnly, kReadWrite}) {
        // Opening the scratch folder fails whatever the access, because kUnbuffered includes
        // FILE_NON_DIRECTORY_FILE.
        EXPECT_STATUS(STATUS_FILE_IS_A_DIRECTORY, OpenPath(scratch(), access, 0, kUnbuffered, &handle)) << std::hex << access;
    }
    // The reverse case: asking for a directory and getting a regular file is also refused.
    EXPECT_STATUS(STATUS_NOT_A_DIRECTORY, OpenPath(file_, kReadOnly, 0, FILE_DIRECTORY_FILE, &handle));
}

TEST_F(ZwFileTest, OnlyOpeningAnExistingFileIsSupported) {
    HANDLE handle = nullptr;
    const std::filesystem::path fresh = scratch() / "fresh";
    // Every disposition other than FILE_OPEN is refused, for a missing name and for an existing
    // file alike. The checks after the loop show that no refused call created or truncated
    // anything.
    for (ULONG disposition : {FILE_SUPERSEDE, FILE_CREATE, FILE_OPEN_IF, FILE_OVERWRITE, FILE_OVERWRITE_IF}) {
        EXPECT_STATUS(STATUS_INVALID_PARAMETER, Open(NtPathOf(fresh), kReadWrite, 0, 0, &handle, disposition));
        EXPECT_STATUS(STATUS_INVALID_PARAMETER, Open(NtPathOf(file_), kReadWrite, 0, 0, &handle, disposition));
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(std::filesystem::file_size(file_), 10u) << "nothing overwritten";
}

TEST_F(ZwFileTest, NamesThatAreNotPlainPathsAreRefusedOrResolved) {
    HANDLE handle = nullptr;
    // The bad names are: empty, relative, one with an embedded NUL (the length of 12 keeps the NUL
    // and the "b" after it), and one ending in an unpaired UTF-16 high surrogate.
    const std::u16string badNames[] = {u"", u"relative", std::u16string(u"\\??\\/tmp/a\0b", 12), u"\\??\\/tmp/\xD800"};
    for (const std::u16string& name : badNames) {
        EXPECT_STATUS(STATUS_OBJECT_NAME_INVALID, Open(name, kReadOnly, 0, 0, &handle));
    }
    const std::u16string partition = u"\\Device\\Harddisk7\\Partition1";
    // With no resolver installed, device names and drive-letter names find no host path.
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, Open(partition, kReadOnly, 0, 0, &handle)) << "no resolver";
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, Open(u"\\??\\C:\\data.kvx", kReadOnly, 0, 0, &handle));

    // The resolver maps only this one partition name onto the scratch file; every other name keeps
    // the not-found status.
    session_->SetDevicePathResolver([this, partition](std::u16string_view name, std::string* path) {
        if (name != partition) return STATUS_OBJECT_PATH_NOT_FOUND;
        *path = file_.string();
        return STATUS_SUCCESS;
    });
    ASSERT_STATUS(STATUS_SUCCESS, Open(partition, kReadOnly, FILE_SHARE_READ, 0, &handle));
    char data[4] = {};
    // Reading four bytes at offset 6 gives the last four digits, "6789".
    EXPECT_EQ(Read(handle, data, 4, 6).Information, 4u);
    EXPECT_EQ(std::string(data, 4), "6789");
    ZwClose(handle);
}

TEST_F(ZwFileTest, WrittenBytesReadBackAndTheEndOfFileIsReported) {
    HANDLE handle = nullptr;
    // A share mode of 0 makes this open exclusive, which is enough because nothing else opens the
    // file here.
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, kReadWrite, 0, FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH, &handle));
    const std::string text = "written";
    // Writing seven bytes at offset 8 overwrites "89" and grows the file to 15 bytes:
    // "01234567written".
    IO_STATUS_BLOCK ioStatus = Write(handle, text.data(), static_cast<ULONG>(text.size()), 8);
    EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
    EXPECT_EQ(ioStatus.Information, text.size());

    char data[32] = {};
    ioStatus = Read(handle, data, sizeof(data), 4);
    EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
    // A 32-byte read from offset 4 returns only the 11 bytes left before the end, 15 - 4.
    ASSERT_EQ(ioStatus.Information, 11u) << "short only at the end";
    EXPECT_EQ(std::string(data, 11), "4567written");
    // A read that starts at the end (15) or beyond it fails with STATUS_END_OF_FILE instead of
    // succeeding with zero bytes.
    EXPECT_STATUS(STATUS_END_OF_FILE, Read(handle, data, sizeof(data), 15).Status);
    EXPECT_STATUS(STATUS_END_OF_FILE, Read(handle, data, sizeof(data), 1000).Status);

    const FILE_STANDARD_INFORMATION standard = Standard(handle);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 15);
    EXPECT_FALSE(standard.Directory);
    EXPECT_EQ(Alignment(handle), 0u) << "buffered handles need no alignment";
    ZwClose(handle);
}

TEST_F(ZwFileTest, ReadOnlyHandleCannotWriteOrResize) {
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, kReadOnly, FILE_SHARE_READ, 0, &handle));
    // Both the write and the resize are refused for lack of write access, and the file keeps its
    // ten bytes.
    EXPECT_STATUS(STATUS_ACCESS_DENIED, Write(handle, "x", 1, 0).Status);
    FILE_END_OF_FILE_INFORMATION end{};
    end.EndOfFile.QuadPart = 100;
    IO_STATUS_BLOCK ioStatus;
    EXPECT_STATUS(STATUS_ACCESS_DENIED,
                  ZwSetInformationFile(handle, &ioStatus, &end, sizeof(end), FileEndOfFileInformation));
    EXPECT_EQ(std::filesystem::file_size(file_), 10u);
    ZwClose(handle);
}

TEST_F(ZwFileTest, GrowingTheFileLeavesTheNewRangeUnwritten) {
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, kReadWrite, 0, kUnbuffered, &handle));
    struct stat before;
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    FILE_END_OF_FILE_INFORMATION end{};
    // 4 GiB is past any 32-bit size, so the full 64-bit value has to come through.
    end.EndOfFile.QuadPart = 1LL << 32;
    IO_STATUS_BLOCK ioStatus;
    ASSERT_STATUS(STATUS_SUCCESS, ZwSetInformationFile(handle, &ioStatus, &end, sizeof(end), FileEndOfFileInformation));
    struct stat after;
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 1LL << 32);
    EXPECT_EQ(after.st_blocks, before.st_blocks) << "no block written for the new range";
    EXPECT_EQ(Standard(handle).EndOfFile.QuadPart, 1LL << 32);

    // A negative size is refused outright.
    end.EndOfFile.QuadPart = -1;
    EXPECT_STATUS(STATUS_INVALID_PARAMETER,
                  ZwSetInformationFile(handle, &ioStatus, &end, sizeof(end), FileEndOfFileInformation));
    // With the same negative value but a buffer one byte short, the length check reports
    // STATUS_INFO_LENGTH_MISMATCH instead.
    EXPECT_STATUS(STATUS_INFO_LENGTH_MISMATCH,
                  ZwSetInformationFile(handle, &ioStatus, &end, sizeof(end) - 1, FileEndOfFileInformation));
    ZwClose(handle);
}

TEST_F(ZwFileTest, UnbufferedTransferTheKernelRefusesIsDoneBuffered) {
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, kReadWrite, 0, kUnbuffered, &handle));
    const ULONG alignment = Alignment(handle);
    if (alignment != 0) {  // O_DIRECT is in force: the requirement is a block size less one
        EXPECT_GE(alignment, 511u);
        // (alignment + 1) & alignment is zero only when alignment + 1 is a power of two; for
        // example 512 & 511 == 0.
        EXPECT_EQ((alignment + 1) & alignment, 0u);
    }
    // Odd memory, offset and length: refused by O_DIRECT, so served by the buffered twin.
    std::vector<char> buffer(64);
    // Starting at buffer.data() + 1 gives an odd memory address, which O_DIRECT cannot take.
    std::memcpy(buffer.data() + 1, "abc", 3);
    // Writing "abc" at offset 3 turns the file into "012abc6789".
    IO_STATUS_BLOCK ioStatus = Write(handle, buffer.data() + 1, 3, 3);
    EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
    EXPECT_EQ(ioStatus.Information, 3u);
    // Seven bytes from offset 1 of "012abc6789" are "12abc67", which shows the buffered write was
    // seen by the buffered read.
    ioStatus = Read(handle, buffer.data() + 5, 7, 1);
    EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
    EXPECT_EQ(std::string(buffer.data() + 5, 7), "12abc67");
    ZwClose(handle);
}

TEST_F(ZwFileTest, PositionMovesWhenNoOffsetIsGiven) {
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, kReadOnly, FILE_SHARE_READ, 0, &handle));
    char data[4] = {};
    IO_STATUS_BLOCK ioStatus;
    // With no offset, each read starts at the handle's current position. The first read takes
    // "0123" and moves the position to 4, so the second reads "4567" and leaves it at 8.
    ASSERT_STATUS(STATUS_SUCCESS, ZwReadFile(handle, nullptr, nullptr, nullptr, &ioStatus, data, 4, nullptr, nullptr));
    ASSERT_STATUS(STATUS_SUCCESS, ZwReadFile(handle, nullptr, nullptr, nullptr, &ioStatus, data, 4, nullptr, nullptr));
    EXPECT_EQ(std::string(data, 4), "4567");
    FILE_POSITION_INFORMATION position{};
    ASSERT_STATUS(STATUS_SUCCESS,
                  ZwQueryInformationFile(handle, &ioStatus, &position, sizeof(position), FilePositionInformation));
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 8);
    ZwClose(handle);
}

TEST_F(ZwFileTest, PipeIsRefusedInsteadOfBlocking) {
    const std::filesystem::path pipe = scratch() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    HANDLE handle = nullptr;
    // Opening a FIFO for reading would block until a writer appears, so the open is refused with a
    // type mismatch instead.
    EXPECT_STATUS(STATUS_OBJECT_TYPE_MISMATCH, OpenPath(pipe, kReadOnly, 0, 0, &handle));
}

TEST_F(ZwFileTest, BadHandlesAndClassesAreRefused) {
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, kReadOnly, FILE_SHARE_READ, 0, &handle));
    IO_STATUS_BLOCK ioStatus;
    FILE_STANDARD_INFORMATION standard{};
    EXPECT_STATUS(STATUS_INFO_LENGTH_MISMATCH,
                  ZwQueryInformationFile(handle, &ioStatus, &standard, sizeof(standard) - 1, FileStandardInformation));
    // Class 9 is one this layer does not serve, so the call fails with STATUS_INVALID_INFO_CLASS
    // even though the buffer is the right size.
    EXPECT_STATUS(STATUS_INVALID_INFO_CLASS, ZwQueryInformationFile(handle, &ioStatus, &standard, sizeof(standard),
                                                                     static_cast<FILE_INFORMATION_CLASS>(9)));
    ASSERT_STATUS(STATUS_SUCCESS, ZwClose(handle));
    char data[1];
    EXPECT_STATUS(STATUS_INVALID_HANDLE,
                  ZwReadFile(handle, nullptr, nullptr, nullptr, &ioStatus, data, 1, nullptr, nullptr));
    // Closing an already closed handle a second time is also refused.
    EXPECT_STATUS(STATUS_INVALID_HANDLE, ZwClose(handle));
}

// One share-mode case: the access and share mode of a first open, then of a second open on the
// same file, and the status expected from the second open.
struct SharingCase {
    const char* name;
    ACCESS_MASK firstAccess;
    ULONG firstShare;
    ACCESS_MASK secondAccess;
    ULONG secondShare;
    NTSTATUS expected;
};

class ZwFileSharingTest : public ZwFileTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(ZwFileSharingTest, SecondOpenMeetsTheFirstOnesShareMode) {
    const SharingCase& testCase = GetParam();
    HANDLE first = nullptr, second = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, testCase.firstAccess, testCase.firstShare, 0, &first));
    EXPECT_STATUS(testCase.expected, OpenPath(file_, testCase.secondAccess, testCase.secondShare, 0, &second));
    // The second handle exists only when its open was expected to succeed.
    if (NT_SUCCESS(testCase.expected)) ZwClose(second);
    // The refusal lasts only as long as the first open.
    ZwClose(first);
    // With the first handle closed, the second open's parameters succeed in every case, so any
    // refusal came from the first open alone.
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file_, testCase.secondAccess, testCase.secondShare, 0, &second));
    ZwClose(second);
}

// For example, ExclusiveWriterBlocksReader fails because the first open shares nothing.
// NewOpenDenyingWriteMeetsWriter fails because the second open denies writing to a file already
// open for writing. AttributeOpenTakesNoPart succeeds even though both opens share nothing. The
// last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    ShareModes, ZwFileSharingTest,
    ::testing::Values(
        SharingCase{"ExclusiveWriterBlocksReader", kReadWrite, 0, kReadOnly, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
        SharingCase{"ReadersSharingReadMeet", kReadOnly, FILE_SHARE_READ, kReadOnly, FILE_SHARE_READ, STATUS_SUCCESS},
        SharingCase{"ReaderDenyingWriteBlocksWriter", kReadOnly, FILE_SHARE_READ, kReadWrite,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, STATUS_SHARING_VIOLATION},
        SharingCase{"ReaderSharingWriteAdmitsWriter", kReadOnly, FILE_SHARE_READ | FILE_SHARE_WRITE, kReadWrite,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, STATUS_SUCCESS},
        SharingCase{"NewOpenDenyingWriteMeetsWriter", kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, kReadOnly,
                    FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
        SharingCase{"AttributeOpenTakesNoPart", FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, kReadOnly, 0, STATUS_SUCCESS},
        SharingCase{"DeleteNeedsShareDelete", kReadOnly | DELETE, FILE_SHARE_READ, kReadOnly, FILE_SHARE_READ,
                    STATUS_SHARING_VIOLATION}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

// A file system without O_DIRECT (ramfs here; tmpfs before Linux 6.6) still opens.
TEST_F(ZwFileTest, FileSystemRefusingUnbufferedIoIsOpenedBuffered) {
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting ramfs needs root";
    const std::filesystem::path mountPoint = scratch() / "ramfs";
    std::filesystem::create_directory(mountPoint);
    if (::mount("tessaline-test", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount ramfs: " << std::strerror(errno);
    }
    // The destructor detaches the mount however the test ends, including an ASSERT that returns
    // early. MNT_DETACH unmounts lazily even while the mount is busy.
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::filesystem::path file = mountPoint / "container.kvx";
    WriteFile(file, std::string(1024, 'r'));
    // The test means something only if ramfs really does refuse O_DIRECT.
    ASSERT_LT(::open(file.c_str(), O_RDONLY | O_DIRECT), 0) << "ramfs took O_DIRECT after all";

    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, OpenPath(file, kReadWrite, 0, kUnbuffered, &handle));
    // An alignment of 0 shows the handle was opened buffered despite the unbuffered options, so
    // the odd three-byte transfers that follow succeed.
    EXPECT_EQ(Alignment(handle), 0u);
    char data[3] = {};
    EXPECT_EQ(Write(handle, "xyz", 3, 5).Information, 3u);
    EXPECT_EQ(Read(handle, data, 3, 5).Information, 3u);
    EXPECT_EQ(std::string(data, 3), "xyz");
    ZwClose(handle);
}

// A loop device over a file, with the given logical block size, detached at the end.
class TestLoopDevice {
public:
    // Each attempt asks loop-control for a free device number, opens that device and binds the
    // backing file to it with the given block size through LOOP_CONFIGURE. Up to eight attempts
    // are made, because another process can take a free device between the query and the
    // configure. If none succeeds, path_ stays empty, and callers test for that to skip. The
    // backing and control descriptors are closed either way.
    TestLoopDevice(const std::filesystem::path& backing, uint32_t blockSize) {
        const int backingFd = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        for (int attempt = 0; attempt < 8 && backingFd >= 0 && control >= 0 && fd_ < 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            const std::string path = "/dev/loop" + std::to_string(number);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            // A device that cannot be opened uses up an attempt, and the loop asks for the next
            // free device.
            if (fd < 0) continue;
            loop_config config{};
            config.fd = static_cast<uint32_t>(backingFd);
            config.block_size = blockSize;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                fd_ = fd;
                path_ = path;
            } else {
                ::close(fd);  // taken by someone else meanwhile: try the next free one
            }
        }
        if (control >= 0) ::close(control);
        if (backingFd >= 0) ::close(backingFd);
    }
    // LOOP_CLR_FD unbinds the backing file, so the device is free again for other tests.
    ~TestLoopDevice() {
        if (fd_ < 0) return;
        ::ioctl(fd_, LOOP_CLR_FD, 0);
        ::close(fd_);
    }
    // Copying is deleted because two copies would each detach and close the same device.
    TestLoopDevice(const TestLoopDevice&) = delete;
    TestLoopDevice& operator=(const TestLoopDevice&) = delete;

    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A partition is a block device: its size comes from the device, its alignment from its
// logical block size, and a transfer aligned to less is done through the buffered twin.
TEST_F(ZwFileTest, BlockDeviceReportsItsSizeAndSectorAlignment) {
    if (!RunningAsRoot()) GTEST_SKIP() << "loop devices need root";
    const std::filesystem::path image = scratch() / "disk.img";
    WriteFile(image, "");
    // The image is 8 MiB (8 << 20 = 8388608 bytes), and this is the size the device must report.
    std::filesystem::resize_file(image, 8 << 20);
    TestLoopDevice loop(image, 4096);
    if (loop.path().empty()) GTEST_SKIP() << "no loop device available";

    session_->SetDevicePathResolver([&loop](std::u16string_view name, std::string* path) {
        if (name != u"\\Device\\Harddisk1\\Partition1") return STATUS_OBJECT_PATH_NOT_FOUND;
        *path = loop.path();
        return STATUS_SUCCESS;
    });
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, Open(u"\\Device\\Harddisk1\\Partition1", kReadWrite, 0, kUnbuffered, &handle));
    EXPECT_EQ(Standard(handle).EndOfFile.QuadPart, 8 << 20);
    // With 4096-byte logical blocks the requirement is 4096 - 1 = 4095.
    EXPECT_EQ(Alignment(handle), 4095u);

    // The buffer is static and aligned to 4096, and the write covers one whole block at offset
    // 8192. Address, offset and length are all block-aligned, so O_DIRECT can take the transfer
    // directly.
    alignas(4096) static uint8_t sector[4096];
    std::memset(sector, 0x5C, sizeof(sector));
    EXPECT_EQ(Write(handle, sector, 4096, 8192).Information, 4096u);
    // 512-byte aligned is not enough for this device's O_DIRECT.
    uint8_t part[512];
    // Offset 8704 and length 512 are aligned only to 512, not to 4096, so the read goes through
    // the buffered path. It must still see the 0x5C bytes written directly to the block at offset
    // 8192.
    const IO_STATUS_BLOCK ioStatus = Read(handle, part, 512, 8192 + 512);
    EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
    EXPECT_EQ(ioStatus.Information, 512u);
    EXPECT_EQ(part[0], 0x5C);
    EXPECT_EQ(part[511], 0x5C);
    ZwClose(handle);
}

// Not sharing writes claims a block device for this open alone, against the rest of the
// machine too: nothing else may claim it meanwhile (a mount, a mapping), and a device
// claimed elsewhere (mounted) cannot be opened so. Sharing writes claims nothing.
TEST_F(ZwFileTest, BlockDeviceOpenedWithoutSharingWritesIsClaimedExclusively) {
    if (!RunningAsRoot()) GTEST_SKIP() << "loop devices need root";
    const std::filesystem::path image = scratch() / "disk.img";
    WriteFile(image, "");
    std::filesystem::resize_file(image, 8 << 20);
    TestLoopDevice loop(image, 512);
    if (loop.path().empty()) GTEST_SKIP() << "no loop device available";
    // Every name resolves to the loop device here, so the partition name used below always
    // succeeds.
    session_->SetDevicePathResolver([&loop](std::u16string_view, std::string* path) {
        *path = loop.path();
        return STATUS_SUCCESS;
    });
    const std::u16string name = u"\\Device\\Harddisk1\\Partition1";
    // Opening a block device with O_EXCL fails with EBUSY while someone else holds an exclusive
    // claim on it. A probe that succeeds is closed at once so it leaves no claim of its own.
    auto claimedElsewhere = [&] {
        const int fd = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd < 0 && errno == EBUSY;
    };

    // Neither share mode includes FILE_SHARE_WRITE, so both must claim the device for as long as
    // the handle stays open.
    for (const ULONG share : {ULONG{0}, ULONG{FILE_SHARE_READ}}) {
        HANDLE handle = nullptr;
        ASSERT_STATUS(STATUS_SUCCESS, Open(name, kReadWrite, share, kUnbuffered, &handle));
        EXPECT_TRUE(claimedElsewhere()) << "share " << share;
        ZwClose(handle);
        EXPECT_FALSE(claimedElsewhere()) << "the claim goes with the handle";
    }
    HANDLE shared = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, Open(name, kReadOnly, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &shared));
    EXPECT_FALSE(claimedElsewhere());
    ZwClose(shared);

    // An outside exclusive holder now stands in for a mount. An open that denies sharing writes
    // cannot claim the device and fails, while an open that shares writes needs no claim and
    // succeeds.
    const int elsewhere = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(elsewhere, 0);
    HANDLE handle = nullptr;
    EXPECT_STATUS(STATUS_SHARING_VIOLATION, Open(name, kReadWrite, 0, kUnbuffered, &handle));
    EXPECT_STATUS(STATUS_SUCCESS, Open(name, kReadOnly, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &handle));
    ZwClose(handle);
    ::close(elsewhere);
}

}  // namespace
