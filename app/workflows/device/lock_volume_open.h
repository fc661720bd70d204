// Mounting an encrypted device again: the partition's volume information record is read
// and checked (valid, and made for the partition's present length), its hint shown, the
// password checked against the record's digest, and the volume mounted on the drive
// letter the user chose.
//
// The front end (the mount dialog, the command line) sets the partition, loads the
// record once, shows the hint, then calls Accept with what the user chose and typed as
// often as the user tries. Every message goes through IWorkflowUser.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/workflows/common/workflow_user.h"
#include "app/volume/volume_key.h"
#include "formats/header_key.h"
#include "formats/key_slots.h"
#include "formats/password_code_page.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"
#include "platform/system/disks.h"

class CLockVolumeOpen {
public:
    // openPath: open the mounted drive in the desktop shell (the OpenPath setting).
    // headerKey: the key of volume information records (a setting).
    // codePage: what a typed password is converted to (the PasswordCodePage setting).
    CLockVolumeOpen(CDriverControl& driver, IWorkflowUser& user, bool openPath,
                    const HeaderKey& headerKey = DefaultHeaderKey(), PasswordCodePage codePage = PasswordCodePage());
    ~CLockVolumeOpen();  // wipes the record, which holds the password digest
    CLockVolumeOpen(const CLockVolumeOpen&) = delete;
    CLockVolumeOpen& operator=(const CLockVolumeOpen&) = delete;

    // The chosen partition: its own letter (0 for none), its NT device path (at most 63
    // characters kept) and its length in bytes, as the partition list gives them.
    void SetPartition(uint8_t ownLetter, const QString& devicePath, uint64_t partitionLength);
    // The partition as it was chosen from the list: what it is (nothing is read or
    // mounted once the device path leads elsewhere) and how the system names it, for
    // messages. Without it the partition is taken as the path names it when the record
    // is read.
    void SetChosenPartition(const PartitionIdentity& identity, const QString& displayName);
    // "[X:] \Device\HarddiskD\PartitionP", or the path alone without an own letter.
    QString DeviceLabel() const;

    // Reads the partition's first 64 KiB through its own letter or a temporary one
    // (removed again) into the record; true when read whole and the record is valid.
    bool ReadDeviceRecord();
    // What the dialog does when it opens: the record read, and made for the partition's
    // present length. Otherwise "设备 <label> 动态加密信息被损坏" is shown and the
    // result is false: the front end gives up.
    bool LoadRecord();

    // The hint to show: empty when the record's hint flag is unset or its hint empty.
    QString Hint() const;

    // The user accepts: the access letter (0 for none) and the password as typed. In this
    // order: 115/116 password empty or too long, 134 wrong password, then MountDevice.
    // Each refusal is shown; true when the volume was mounted.
    bool Accept(uint8_t accessLetter, const QString& passwordText);

    // Mounts the device volume with key and gives it the access letter. Failures show
    // that the name leads elsewhere now, 123 (no device), 127 (the driver refused) or
    // 124 (the letter cannot be given; the volume is unmounted again) and leave nothing
    // mounted. True when mounted.
    bool MountDevice(uint8_t accessLetter, const PASSWORD_KEY& key);
    // The same with a key of either kind (a strong volume's master key).
    bool MountDevice(uint8_t accessLetter, const VOLUME_KEY& key);
    // True when the device read is a strong volume: its password opens a key slot.
    bool IsStrong() const { return strong_; }

private:
    CDriverControl& driver_;
    IWorkflowUser& user_;
    bool openPath_;
    HeaderKey headerKey_;
    PasswordCodePage codePage_;

    VOLUME_INFO_BODY record_{};
    bool strong_ = false;
    std::array<KEY_SLOT, kKeySlotCount> keySlots_{};  // a strong volume's key slots
    bool recordRead_ = false;
    uint8_t ownLetter_ = 0;
    QString devicePath_;
    uint64_t partitionLength_ = 0;
    PartitionIdentity chosen_;
    QString displayName_;
};
