/*
 * Reaches a partition through a drive letter and moves its header in one whole transfer. Reach
 * picks the letter and checks that the path still names the chosen partition. Open takes the
 * handle and checks both the block device and the identity again. Length, Read and Write need that
 * handle. Release closes the handle before it removes a temporary letter, and runs from Reach and
 * from the destructor. moved_ records that a check failed because the name now leads elsewhere.
 */
#include "app/workflows/device/partition_header.h"

#include <sys/stat.h>

#include <cstring>

#include "formats/layout.h"
#include "platform/system/device_handle.h"
#include "platform/system/disks.h"

namespace {

// Both paths must stat as block devices with equal st_rdev (major:minor); a path that cannot be
// stat'ed never matches.
bool SameBlockDevice(const std::string& a, const std::string& b) {
    struct stat first{};
    struct stat second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISBLK(first.st_mode) &&
           S_ISBLK(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

PartitionHeader::PartitionHeader(CDriverControl& driver)
    : driver_(driver), root_(NamespaceRoot()), temporary_(driver, root_) {}

PartitionHeader::~PartitionHeader() { Release(); }

bool PartitionHeader::Reach(uint8_t ownLetter, const std::u16string& devicePath, const PartitionIdentity& chosen) {
    // Release runs first, so the handle and the temporary letter of an earlier Reach are gone
    // before the new state is set.
    Release();
    letter_ = 0;
    moved_ = false;
    chosen_ = chosen;
    if (!ResolveDiskNtPath(devicePath, &partition_)) {
        // Without a chosen identity, a path that resolves to nothing is a plain failure, not a
        // move.
        moved_ = chosen_.known();  // the chosen partition's name leads nowhere now
        return false;
    }
    PartitionIdentity now;
    if (chosen_.known() && !(IdentifyBlockDevice(partition_, &now) && now == chosen_)) {
        moved_ = true;
        return false;
    }
    std::string behindOwnLetter;
    // The own letter is used only when the device behind it is the very block device the path
    // names; otherwise a temporary letter is defined.
    if (ownLetter != 0 && BlockDeviceOfDriveLetter(root_, static_cast<char>(ownLetter), &behindOwnLetter) &&
        SameBlockDevice(behindOwnLetter, partition_)) {
        letter_ = ownLetter;
        return true;
    }
    if (!temporary_.Define(devicePath)) {
        return false;
    }
    letter_ = temporary_.letter();
    return true;
}

bool PartitionHeader::Open(bool exclusive) {
    handle_.reset();
    std::unique_ptr<VolumeHandle> handle;
    if (letter_ == 0 || !VolumeHandle::Open(root_, static_cast<char>(letter_), true, &handle, exclusive) ||
        !SameBlockDevice(handle->BlockDevice(), partition_)) {
        return false;
    }
    // What is open now is what was chosen: checked on the open device itself, which
    // keeps its number and its disk while it is held.
    PartitionIdentity opened;
    // The device number of the open handle is checked, not the name, so a disk renumbered between
    // Reach and Open is caught.
    if (chosen_.known() && !(IdentifyBlockDeviceNumber(handle->DeviceNumber(), &opened) && opened == chosen_)) {
        moved_ = true;
        return false;
    }
    handle_ = std::move(handle);
    return true;
}

bool PartitionHeader::Length(uint64_t* length) {
    int64_t bytes = 0;
    if (!handle_ || !handle_->GetLengthInfo(&bytes)) {
        return false;
    }
    *length = static_cast<uint64_t>(bytes);
    return true;
}

bool PartitionHeader::Read(std::vector<uint8_t>* header) {
    // A null buffer means the allocation failed; Read then returns false and leaves header
    // untouched.
    AlignedBuffer buffer(kDeviceHeaderSize);
    if (!handle_ || !buffer.data() || !handle_->ReadAt(0, buffer.data(), kDeviceHeaderSize)) {
        return false;
    }
    header->assign(buffer.data(), buffer.data() + kDeviceHeaderSize);
    return true;
}

bool PartitionHeader::Write(const std::vector<uint8_t>& header) {
    AlignedBuffer buffer(kDeviceHeaderSize);
    // A header of any size other than kDeviceHeaderSize is refused before any byte is written.
    if (!handle_ || !buffer.data() || header.size() != kDeviceHeaderSize) {
        return false;
    }
    std::memcpy(buffer.data(), header.data(), kDeviceHeaderSize);
    return handle_->WriteAt(0, buffer.data(), kDeviceHeaderSize);
}

void PartitionHeader::Release() {
    handle_.reset();
    temporary_.Remove();
}
