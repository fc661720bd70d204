/*
 * Creates a new container file holding only a given header, and reads a container's volume
 * information record back with its key slots. WriteNewContainer runs create, mode, write, fsync,
 * close and folder fsync in order, stops at the first failure and lets CreatedFileGuard unlink the
 * half-made file. ReadContainerRecord reads the header area of a regular file, lets
 * ReadAnyVolumeInfoRecord judge the record and sorts the outcome into a ContainerRecordResult,
 * filling the caller's body and keys only when every check passes.
 */
#include "tools/nimbrelctl/container_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "crypto/secure_zero.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/whole_transfers.h"

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Writes from offset 0; a short count with no errno is reported as ENOSPC, so the caller has an
// error number to print.
bool WriteAll(int fd, const uint8_t* data, size_t length, int* error) {
    const ssize_t written = WriteWholeRange(fd, data, length, 0);
    if (written < 0) {
        *error = errno;
        return false;
    }
    if (static_cast<size_t>(written) < length) {
        *error = ENOSPC;
        return false;
    }
    return true;
}

// The new name must survive a crash as well as the bytes behind it.
bool SyncFolderOf(const std::string& path, int* error) {
    // fsync of the directory persists the entry naming the file; the file's own fsync does not.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    UniqueFd fd(open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || fsync(fd.get()) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Removes a file this process created when writing it did not finish.
class CreatedFileGuard {
public:
    explicit CreatedFileGuard(const std::string& path) : path_(path) {}
    ~CreatedFileGuard() {
        if (!kept_) {
            unlink(path_.c_str());
        }
    }
    CreatedFileGuard(const CreatedFileGuard&) = delete;
    CreatedFileGuard& operator=(const CreatedFileGuard&) = delete;
    void Keep() { kept_ = true; }

private:
    // A reference to the caller's string, which must outlive the guard; WriteNewContainer's path
    // parameter does.
    const std::string& path_;
    bool kept_ = false;
};

bool ReadAt(int fd, uint8_t* buffer, size_t length, int* error) {
    const ssize_t got = ReadWholeRange(fd, buffer, length, 0);
    if (got < 0) {
        *error = errno;
        return false;
    }
    if (static_cast<size_t>(got) < length) {
        *error = EIO;  // shorter than it was a moment ago
        return false;
    }
    return true;
}

}  // namespace

NewContainerResult WriteNewContainer(const std::string& path, const std::vector<uint8_t>& header,
                                     std::string* error) {
    // O_CREAT with O_EXCL fails with EEXIST when anything, even a dangling symbolic link, already
    // has the name, so nothing existing is opened.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const int failure = errno;
        *error = path + ": " + ErrnoText(failure);
        return failure == EEXIST ? NewContainerResult::AlreadyExists : NewContainerResult::Failed;
    }
    // Set up only once this call has created the file, so AlreadyExists never removes a file that
    // was there before.
    CreatedFileGuard guard(path);
    int failure = 0;
    std::string step;
    // The umask may only have taken bits away; the container is the owner's alone.
    if (fchmod(fd.get(), 0600) != 0) {
        failure = errno;
        step = "cannot set its mode";
    } else if (!WriteAll(fd.get(), header.data(), header.size(), &failure)) {
        step = "cannot write the header";
    } else if (fsync(fd.get()) != 0) {
        failure = errno;
        step = "cannot flush the header to disk";
    } else if (!fd.Close()) {
        failure = errno;
        step = "cannot close";
    } else if (!SyncFolderOf(path, &failure)) {
        step = "cannot flush its folder to disk";
    }
    if (!step.empty()) {
        *error = path + ": " + step + ": " + ErrnoText(failure);
        return NewContainerResult::Failed;
    }
    guard.Keep();
    return NewContainerResult::Written;
}

ContainerRecordResult ReadContainerRecord(const std::string& path, VOLUME_INFO_BODY* body, ContainerKeys* keys,
                                          std::string* error) {
    // Non-blocking, so that a FIFO given by mistake is refused instead of waited on.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!fd.valid() || fstat(fd.get(), &status) != 0) {
        *error = path + ": " + ErrnoText(errno);
        return ContainerRecordResult::Unreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = path + ": not a regular file";
        return ContainerRecordResult::Unreadable;
    }
    // Shorter than the record's end cannot hold a record at all; the key slot area is required
    // only once the record proves strong.
    if (static_cast<uint64_t>(status.st_size) < kRecordEnd) {
        *error = path + ": too short to hold a container header";
        return ContainerRecordResult::TooShort;
    }
    // The record, and the key slots behind it where the file is long enough for them.
    uint8_t header[kKeySlotAreaEnd] = {};
    // Bytes past the end of a shorter file stay zero in header.
    const size_t headerBytes = std::min<uint64_t>(sizeof(header), static_cast<uint64_t>(status.st_size));
    int failure = 0;
    if (!ReadAt(fd.get(), header, headerBytes, &failure)) {
        *error = path + ": cannot read: " + ErrnoText(failure);
        return ContainerRecordResult::Unreadable;
    }
    VOLUME_INFO_BODY read{};
    bool strong = false;
    const int result = ReadAnyVolumeInfoRecord(header, &read, &strong);
    if (result == kVolumeInfoMagicMissing) {
        *error = path + ": no volume information record: not an encrypted container";
        return ContainerRecordResult::NoRecord;
    }
    if (result != kVolumeInfoValid) {
        *error = path + ": the volume information record is damaged (checksum mismatch)";
        return ContainerRecordResult::Damaged;
    }
    // The checks below run in order, so a device header is reported as such before its chunk
    // numbers are looked at.
    ContainerRecordResult verdict = ContainerRecordResult::Valid;
    if (read.ChunkSize == 0) {
        *error = path + ": holds the header of an encrypted device, not of a container";
        verdict = ContainerRecordResult::DeviceHeader;
    } else if (!ChunkMapCoversVolume(read.VolumeSize, read.ChunkSize)) {
        *error = path + ": the volume information record is inconsistent (volume size " +
                 std::to_string(read.VolumeSize) + ", chunk size " +
                 std::to_string(read.ChunkSize) + " MiB)";
        verdict = ContainerRecordResult::Inconsistent;
    } else if (strong && headerBytes < sizeof(header)) {
        *error = path + ": too short to hold a strong container's key slots";
        verdict = ContainerRecordResult::TooShort;
    } else {
        *body = read;
        keys->strong = strong;
        keys->keySlots = LoadKeySlots(header);
    }
    // The local copy holds the password digest and is wiped on every path that reaches here,
    // whether or not it was copied out.
    SecureZero(read);
    return verdict;
}
