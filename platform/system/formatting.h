// Formatting a volume: the file system's own mkfs run on the volume's block device,
// quick, with 4096-byte clusters and an empty label, its progress output turned into
// percentages and its exit status into the result.
#pragma once

#include <string>

// Receives the progress of one format, as percentages from 0 to 100 in order.
class FormatProgress {
public:
    virtual ~FormatProgress() = default;
    virtual void OnFormatProgress(int percent) = 0;
};

// Formats blockDevice ("/dev/loop3") with the file system fileSystemName names
// ("NTFS", "ext4", "FAT32", "vfat", ...; see FormatCommandFor for the choice).
// progress may be null. True only when the tool ran and ended with exit status 0;
// false when it is missing, cannot be started, fails or is killed. Runs on the
// calling thread and returns when the tool has ended.
bool FormatBlockDevice(const std::string& blockDevice, const std::u16string& fileSystemName,
                       FormatProgress* progress);
