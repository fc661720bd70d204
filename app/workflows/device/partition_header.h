// The 64 KiB header at the start of a partition, read or written as both device
// procedures do: through "\\.\X:" with the partition's own drive letter or, when it has
// none, a temporary letter from T on, defined for its NT device path and removed again
// on every way out.
//
// A letter is used only while it leads to that very partition: an implicit letter of a
// mounted file system goes with its mount, and another file system can take it over, so
// the block device behind the letter is checked against the device path before any byte
// moves. And the device path itself is checked against the partition that was chosen
// (its identity, when the caller holds one): disk numbers follow the disks attached, so
// the same name can lead to another partition by now.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/temporary_drive_letter.h"
#include "platform/system/disks.h"
#include "platform/system/volume_device.h"

class PartitionHeader {
public:
    explicit PartitionHeader(CDriverControl& driver);
    ~PartitionHeader();  // the handle closes before a temporary letter goes
    PartitionHeader(const PartitionHeader&) = delete;
    PartitionHeader& operator=(const PartitionHeader&) = delete;

    // The letter to go through: ownLetter when it leads to the partition named by
    // devicePath, else a temporary one. False when neither can be had, or when
    // devicePath no longer leads to the partition chosen (chosen, when known; then
    // moved() is true).
    bool Reach(uint8_t ownLetter, const std::u16string& devicePath, const PartitionIdentity& chosen = {});
    // Whether the last Reach or Open failed because the name leads elsewhere now.
    bool moved() const { return moved_; }
    // Opens the partition behind the letter without buffering. exclusive (for writing)
    // claims it, so that it fails while anything has it mounted and nothing can mount it
    // meanwhile. False when it cannot be opened or is not the partition named.
    bool Open(bool exclusive);

    // The partition's length in bytes; false when it cannot be read.
    bool Length(uint64_t* length);
    // Reads or writes the whole header at offset 0 in one transfer.
    bool Read(std::vector<uint8_t>* header);
    bool Write(const std::vector<uint8_t>& header);

    // Closes the partition and removes a temporary letter now.
    void Release();

    uint8_t letter() const { return letter_; }
    bool usesTemporaryLetter() const { return temporary_.letter() != 0; }

private:
    CDriverControl& driver_;
    const std::string root_;
    TemporaryDriveLetter temporary_;
    uint8_t letter_ = 0;
    std::string partition_;  // the block device the device path names
    PartitionIdentity chosen_;
    bool moved_ = false;
    std::unique_ptr<VolumeHandle> handle_;
};
