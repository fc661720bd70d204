/*
 * Opens an encrypted device. SetPartition, and SetChosenPartition if a list gave one, come first.
 * LoadRecord then reads the header's record and key slots, and its success (recordRead_) gates
 * Hint and Accept. Accept turns the typed password into a key of the record's kind: a strong key
 * through the key slots, a compatible key through the record's own check. Both kinds end in the
 * VOLUME_KEY MountDevice, which checks the partition again, mounts it, then gives it its letter.
 */
#include "app/workflows/device/lock_volume_open.h"

#include <utility>

#include <vector>

#include "app/workflows/common/open_for_user.h"
#include "app/workflows/common/password_rules.h"
#include "app/workflows/device/device_mount.h"
#include "app/workflows/device/partition_header.h"
#include "app/workflows/device/partition_refusals.h"
#include "crypto/secure_zero.h"
#include "formats/text_field.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"
#include "res/string_table.h"

namespace {

constexpr int kDevicePathLimit = 63;
const char16_t kDamagedText[] = u"设备 %1 动态加密信息被损坏";

}  // namespace

CLockVolumeOpen::CLockVolumeOpen(CDriverControl& driver, IWorkflowUser& user, bool openPath,
                                 const HeaderKey& headerKey, PasswordCodePage codePage)
    : driver_(driver), user_(user), openPath_(openPath), headerKey_(headerKey), codePage_(std::move(codePage)) {}

// The record read from the header is zeroed so it does not outlive the object.
CLockVolumeOpen::~CLockVolumeOpen() { SecureZero(record_); }

void CLockVolumeOpen::SetPartition(uint8_t ownLetter, const QString& devicePath, uint64_t partitionLength) {
    ownLetter_ = ownLetter;
    devicePath_ = devicePath.left(kDevicePathLimit);
    partitionLength_ = partitionLength;
}

void CLockVolumeOpen::SetChosenPartition(const PartitionIdentity& identity, const QString& displayName) {
    chosen_ = identity;
    displayName_ = displayName;
}

QString CLockVolumeOpen::DeviceLabel() const { return DeviceLabelOf(ownLetter_, devicePath_); }

bool CLockVolumeOpen::ReadDeviceRecord() {
    // Each read starts from a zeroed record with recordRead_ false, so a failed read leaves
    // nothing of an earlier one usable.
    SecureZero(record_);
    recordRead_ = false;
    if (!chosen_.known()) {
        chosen_ = IdentityOfPartition(devicePath_);  // not chosen from a list: as it is now
    }
    PartitionHeader partition(driver_);
    std::vector<uint8_t> header;
    // The chain stops at the first failing step. The partition must be reached under its identity,
    // opened for reading and read. It must hold a valid record of either kind (strong_ says which)
    // and be long enough to hold the whole key-slot area before the slots are loaded.
    recordRead_ = partition.Reach(ownLetter_, devicePath_.toStdU16String(), chosen_) && partition.Open(false) &&
                  partition.Read(&header) &&
                  ReadAnyVolumeInfoRecord(header.data(), &record_, &strong_, headerKey_) == kVolumeInfoValid &&
                  header.size() >= kKeySlotAreaEnd;
    if (recordRead_) keySlots_ = LoadKeySlots(header.data());
    return recordRead_;
}

bool CLockVolumeOpen::LoadRecord() {
    // Only a known identity is checked here; an unknown one is fixed by ReadDeviceRecord as the
    // path leads now.
    if (chosen_.known() && !StillTheChosenPartition(devicePath_, chosen_)) {
        recordRead_ = false;
        user_.ShowText(PartitionMovedText(displayName_.isEmpty() ? DeviceLabel() : displayName_, true));
        return false;
    }
    // The record keeps the partition's length, so a length that differs counts as damage, the same
    // as a failed read.
    if (ReadDeviceRecord() && record_.VolumeSize == partitionLength_) {
        return true;
    }
    recordRead_ = false;
    user_.ShowText(QString::fromUtf16(kDamagedText).arg(DeviceLabel()));
    return false;
}

QString CLockVolumeOpen::Hint() const {
    if (!recordRead_ || record_.HintFlag == 0) {
        return {};
    }
    return QString::fromStdU16String(LoadTextField(record_.Hint));
}

bool CLockVolumeOpen::Accept(uint8_t accessLetter, const QString& passwordText) {
    if (!recordRead_) {
        return false;  // nothing read to mount
    }
    if (strong_) {
        // A strong volume: the key slots' tags tell a wrong password.
        const SecurePointer<VOLUME_KEY> volumeKey = MakeSecure<VOLUME_KEY>();
        const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
        const TypedPassword typed(passwordText, codePage_, kVolumeKindStrong);
        // Both keys must be allocated first: short memory is shown as a failed mount, ahead of any
        // password refusal.
        if (!volumeKey || !master) {
            user_.ShowMessage(kStringMountFailed);
            return false;
        }
        if (const int refusal = typed.Refusal(); refusal != 0) {
            user_.ShowMessage(refusal);
            return false;
        }
        // A negative result means no slot opened with these bytes. On success master holds the
        // volume's key.
        if (UnlockKeySlots(typed.Bytes(), keySlots_, master.get()) < 0) {
            user_.ShowMessage(kStringWrongPassword);
            return false;
        }
        volumeKey->Kind = kVolumeKindStrong;
        std::memcpy(volumeKey->Bytes, master->Bytes, sizeof(volumeKey->Bytes));
        return MountDevice(accessLetter, *volumeKey);
    }
    // The key made from what the user typed, in secure memory, wiped on every way out.
    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    if (!key) {
        user_.ShowMessage(kStringMountFailed);
        return false;
    }
    // MakeKey refuses an empty or over-long password with its message id and leaves the key
    // untouched.
    if (const int refusal = TypedPassword(passwordText, codePage_).MakeKey(key.get()); refusal != 0) {
        user_.ShowMessage(refusal);
        return false;
    }
    // The record itself tells whether this key is right, before the driver is asked.
    if (!CheckPassword(record_, *key)) {
        user_.ShowMessage(kStringWrongPassword);
        return false;
    }
    return MountDevice(accessLetter, *key);
}

bool CLockVolumeOpen::MountDevice(uint8_t accessLetter, const PASSWORD_KEY& key) {
    const SecurePointer<VOLUME_KEY> volumeKey = MakeSecure<VOLUME_KEY>();
    if (!volumeKey) {
        user_.ShowMessage(kStringMountFailed);
        return false;
    }
    SetCompatibleKey(volumeKey.get(), key);
    return MountDevice(accessLetter, *volumeKey);
}

bool CLockVolumeOpen::MountDevice(uint8_t accessLetter, const VOLUME_KEY& key) {
    // Disk numbers follow the disks attached: the driver opens the partition by its
    // name, so the name must still lead to the partition whose record was read.
    if (!StillTheChosenPartition(devicePath_, chosen_)) {
        user_.ShowText(PartitionMovedText(displayName_.isEmpty() ? DeviceLabel() : displayName_, true));
        return false;
    }
    // Device number 0 means none was free.
    const uint16_t device = driver_.GetFreeDeviceNumber(0);
    if (device == 0) {
        user_.ShowMessage(kStringNoDevice);
        return false;
    }

    const bool mounted =
        MountDeviceVolume(driver_, device, devicePath_, partitionLength_, key, ownLetter_, accessLetter);
    if (!mounted) {
        user_.ShowMessage(kStringMountFailed);
        return false;
    }

    if (!driver_.AssignDriveLetter(device, accessLetter)) {
        user_.ShowMessage(kStringNoDriveLetter);
        // A refused letter undoes the mount, so no volume stays served without its letter.
        driver_.UnmountVolume(device);
        return false;
    }
    // The file system goes onto its drive root now, so that the list can say where the
    // files are even where no file manager opens it.
    std::string driveRoot;
    DriveRootPath(NamespaceRoot(), static_cast<char>(accessLetter), true, &driveRoot);
    if (openPath_) {
        OpenDriveForUser(driver_, accessLetter, user_);
    }
    return true;
}
