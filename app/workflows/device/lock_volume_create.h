// Turning a partition into an encrypted device, in place: a fresh 64 KiB header with the
// volume information record is written at its start, the rest is mounted through the
// driver as an encrypted volume on the drive letter the user chose and formatted with
// NTFS. Everything the partition held is lost. The volume stays mounted on its letter.
//
// Before anything is written the partition is checked (partition_usage.h: never a whole
// disk, nothing the running system or a served volume stands on) and every mount of its
// file system is taken off; a file system in use stops the procedure with nothing
// written. After a failure nothing is mounted and no letter of this run remains; once
// the header is written the partition's former first 64 KiB stay overwritten.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "app/volume/driver_control.h"
#include "app/volume/progress_callbacks.h"
#include "app/workflows/common/strong_volume_password.h"
#include "app/workflows/common/workflow_user.h"
#include "platform/system/disks.h"
#include "crypto/secure_memory.h"
#include "formats/header_key.h"
#include "app/volume/volume_key.h"
#include "formats/key_slots.h"
#include "formats/password_key.h"

class CLockVolumeCreate : public IFormatExCallBack {
public:
    // openPath: open the new drive in the desktop shell when done (the OpenPath setting).
    // headerKey: the key of volume information records (a setting).
    CLockVolumeCreate(CDriverControl& driver, IWorkflowUser& user, bool openPath,
                      const HeaderKey& headerKey = DefaultHeaderKey());
    ~CLockVolumeCreate() override;  // wipes the key
    CLockVolumeCreate(const CLockVolumeCreate&) = delete;
    CLockVolumeCreate& operator=(const CLockVolumeCreate&) = delete;

    // The values the device wizard collected: the partition's own letter (0 for none),
    // the letter for the encrypted volume, the partition's length in bytes and its NT
    // device path (at most 63 characters kept), the key, and the hint (at most 63
    // characters, kept only when hintFlag is nonzero).
    void SetParameters(uint8_t ownLetter, uint8_t accessLetter, uint64_t partitionLength, const QString& devicePath,
                       const PASSWORD_KEY& key, int32_t hintFlag, const QString& hint);
    // Makes the volume a strong one (after SetParameters, whose key is then unused): a
    // random master key in a key slot under password (1 to 255 bytes), derived with kdf
    // (all zero: calibrated on this machine when the run makes the slot). False for an
    // empty or over-long password: EncryptDevice then shows 115 or 116 and writes
    // nothing.
    bool SetStrongPassword(std::string_view password, const KdfParameters& kdf);

    // The partition as it was chosen from the list: what it is (the procedure refuses
    // to write when the device path leads elsewhere by then) and how the system names
    // it, for messages. Without it the partition is taken as the path names it when
    // the procedure starts.
    void SetChosenPartition(const PartitionIdentity& identity, const QString& displayName);

    // "[X:] \Device\HarddiskD\PartitionP", or the path alone without an own letter.
    QString DeviceLabel() const;

    // Runs the procedure: IDOK when the device is encrypted and mounted on the access
    // letter, IDCANCEL after a failure (its message already shown).
    int EncryptDevice();

    // Progress of the formatter (0-100), shown from 10 to 95 percent.
    void OnFormatProgress(int32_t percent) override;

private:
    // What one run has made so far, for the undo path.
    struct Run {
        uint16_t deviceNumber = 0;
        bool mounted = false;
        uint8_t accessLetter = 0;  // set once the letter is the device's
    };

    bool PreparePartition();
    bool WriteHeader();
    bool MountDevice(Run& run);
    int Fail(Run& run, int stringId);
    int Fail(Run& run, const QString& text);
    void Undo(Run& run);
    // The name messages give the partition: how the system names it, else the label.
    QString DeviceName() const;

    CDriverControl& driver_;
    IWorkflowUser& user_;
    bool openPath_;
    HeaderKey headerKey_;

    uint8_t ownLetter_ = 0;
    uint8_t accessLetter_ = 0;
    uint64_t partitionLength_ = 0;
    QString devicePath_;
    PartitionIdentity chosen_;
    QString displayName_;
    SecurePointer<PASSWORD_KEY> key_ = MakeSecure<PASSWORD_KEY>();  // null when memory is short
    StrongVolumePassword strongPassword_;  // requested: the volume is a strong one
    SecurePointer<VOLUME_KEY> volumeKey_ = MakeSecure<VOLUME_KEY>();  // what the header was made with
    int32_t hintFlag_ = 0;
    QString hint_;
};
