// Creating a container file and reading back its volume information record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/key_slots.h"
#include "formats/volume_info_record.h"

enum class NewContainerResult {
    Written,
    AlreadyExists,  // nothing was touched
    Failed,         // nothing is left behind
};

// Creates path (never replacing anything), writes the header as its only content
// with mode 0600, and makes file and name durable (fsync of both). A file this call
// created is removed again when a later step fails.
NewContainerResult WriteNewContainer(const std::string& path, const std::vector<uint8_t>& header,
                                     std::string* error);

enum class ContainerRecordResult {
    Valid,         // body filled
    Unreadable,    // cannot be opened or read, or is not a regular file
    TooShort,      // shorter than the place of the record
    NoRecord,      // no record at its place: not a container
    Damaged,       // a record whose checksum is wrong
    DeviceHeader,  // a valid record of an encrypted device (chunk size 0)
    Inconsistent,  // a valid record whose chunk size does not cover its volume size
};

// The kind of a container and, for a strong one, the key slots its password opens.
struct ContainerKeys {
    bool strong = false;
    std::array<KEY_SLOT, kKeySlotCount> keySlots{};
};

// Reads and checks the record of the container at path, of either kind. The body (and
// *keys) are filled only for Valid; the body holds the password digest, so the caller
// wipes it.
ContainerRecordResult ReadContainerRecord(const std::string& path, VOLUME_INFO_BODY* body, ContainerKeys* keys,
                                          std::string* error);
