#include "app/workflows/device/lock_volume_create.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "app/workflows/common/beside_user.h"
#include "app/workflows/common/format_with_retries.h"
#include "app/workflows/common/open_for_user.h"
#include "app/workflows/device/device_mount.h"
#include "app/workflows/device/partition_header.h"
#include "app/workflows/device/partition_refusals.h"
#include "formats/header.h"
#include "formats/strong_header.h"
#include "formats/layout.h"
#include "platform/system/desktop_user.h"
#include "platform/system/disks.h"
#include "platform/system/drive_roots.h"
#include "platform/system/device_handle.h"
#include "platform/system/volume_lock.h"
#include "res/string_table.h"

namespace {

constexpr int kDevicePathLimit = 64;  // characters kept of a device path
constexpr int kHintLimit = 63;
constexpr int kDismountAttempts = 8;

// Status texts of the progress display.
const char16_t kCreatingText[] = u"创建动态加密信息...";
const char16_t kFormattingText[] = u"格式化设备...";
const char16_t kDoneText[] = u"动态加密设备成功...";

// The new file system goes onto its drive root now, so that the list can say where the
// files are even where no file manager opens it. Its top folder belongs to root, who
// made it; the drive is the person's who asked for it (behind pkexec or sudo): they get
// its top folder, so the file manager opened for them can put files there.
void MountDriveRootForDesktopUser(uint8_t letter) {
    std::string driveRoot;
    if (!DriveRootPath(NamespaceRoot(), static_cast<char>(letter), true, &driveRoot)) return;
    DesktopUser person;
    if (!FindDesktopUser(&person) || person.uid == 0) return;
    if (chown(driveRoot.c_str(), person.uid, person.gid) != 0) {
        return;  // the drive works without it, only the person cannot write at its top
    }
}

}  // namespace

CLockVolumeCreate::CLockVolumeCreate(CDriverControl& driver, IWorkflowUser& user, bool openPath,
                                     const HeaderKey& headerKey)
    : driver_(driver), user_(user), openPath_(openPath), headerKey_(headerKey) {}

CLockVolumeCreate::~CLockVolumeCreate() = default;

bool CLockVolumeCreate::SetStrongPassword(std::string_view password, const KdfParameters& kdf) {
    return strongPassword_.Set(password, kdf);
}

void CLockVolumeCreate::SetParameters(uint8_t ownLetter, uint8_t accessLetter, uint64_t partitionLength,
                                      const QString& devicePath, const PASSWORD_KEY& key, int32_t hintFlag,
                                      const QString& hint) {
    ownLetter_ = ownLetter;
    accessLetter_ = accessLetter;
    partitionLength_ = partitionLength;
    devicePath_ = devicePath.left(kDevicePathLimit);
    if (key_) *key_ = key;
    hintFlag_ = hintFlag;
    hint_ = hintFlag != 0 ? hint.left(kHintLimit) : QString();
}

void CLockVolumeCreate::SetChosenPartition(const PartitionIdentity& identity, const QString& displayName) {
    chosen_ = identity;
    displayName_ = displayName;
}

QString CLockVolumeCreate::DeviceLabel() const { return DeviceLabelOf(ownLetter_, devicePath_); }

QString CLockVolumeCreate::DeviceName() const { return displayName_.isEmpty() ? DeviceLabel() : displayName_; }

void CLockVolumeCreate::OnFormatProgress(int32_t percent) {
    user_.ShowProgress(QString::fromUtf16(kFormattingText), percent * 85 / 100 + 10);
}

int CLockVolumeCreate::EncryptDevice() {
    Run run;
    // A strong volume whose password was refused is made of no kind at all.
    if (const int refusal = strongPassword_.Refusal(); refusal != 0) {
        user_.ShowMessage(refusal);
        return IDCANCEL;
    }
    user_.ShowProgress(QString::fromUtf16(kCreatingText), 1);

    // Nothing is written to a partition the system stands on or whose file system is in use.
    if (!PreparePartition() || !WriteHeader()) {
        return IDCANCEL;
    }

    // Served by the driver behind the header, on the letter the user chose.
    run.deviceNumber = driver_.GetFreeDeviceNumber(0);
    if (run.deviceNumber == 0) {
        return Fail(run, kStringNoDevice);
    }
    // The header went to the partition chosen; the volume is served from it only while
    // its name still leads there.
    if (!StillTheChosenPartition(devicePath_, chosen_)) {
        return Fail(run, PartitionMovedText(DeviceName(), true));
    }
    if (!MountDevice(run)) {
        return Fail(run, kStringMountFailed);
    }
    // A letter refused to the device may be another volume's: only a letter given to
    // this device is undone later.
    if (!driver_.AssignDriveLetter(run.deviceNumber, accessLetter_)) {
        return Fail(run, kStringNoDriveLetter);
    }
    run.accessLetter = accessLetter_;

    const QString formatting = QString::fromUtf16(kFormattingText);
    user_.ShowProgress(formatting, 24);
    if (!FormatWithRetries(driver_, user_, this, run.accessLetter, u"NTFS", formatting, 80, 88)) {
        return Fail(run, DeviceFormatFailedText(DeviceName()));
    }

    user_.ShowProgress(formatting, 96);
    MountDriveRootForDesktopUser(run.accessLetter);
    for (int round = 0; round < 4; ++round) {
        user_.ShowProgress(QString::fromUtf16(kDoneText), 100);
        user_.Wait(500);
    }
    if (openPath_) {
        OpenDriveForUser(driver_, run.accessLetter, user_);
    }
    return IDOK;
}

// Refuses (with its reason) a partition that must not be encrypted, and takes every
// mount of its file system off, all or none: a file system in use is not ours to take.
bool CLockVolumeCreate::PreparePartition() {
    // Disk numbers follow the disks attached: the name chosen must still lead to the
    // partition chosen, or nothing is written.
    if (!chosen_.known()) {
        chosen_ = IdentityOfPartition(devicePath_);  // not chosen from a list: as it is now
    }
    if (!StillTheChosenPartition(devicePath_, chosen_)) {
        user_.ShowText(PartitionMovedText(DeviceName(), false));
        return false;
    }
    if (const QString refusal = RefusalToEncrypt(driver_, devicePath_, DeviceName()); !refusal.isEmpty()) {
        user_.ShowText(refusal);
        return false;
    }
    std::string blockDevice;
    if (!ResolveDiskNtPath(devicePath_.toStdU16String(), &blockDevice)) {
        user_.ShowText(DeviceHeaderFailedText(DeviceName()));
        return false;
    }
    const std::vector<std::string> mountPoints = MountPointsOfBlockDevice(blockDevice);
    switch (DismountBlockDevice(blockDevice)) {
    case VolumeLockResult::Dismounted:
        return true;
    case VolumeLockResult::AccessDenied:
        user_.ShowText(PartitionInUseText(mountPoints));
        return false;
    case VolumeLockResult::NotFound:
    case VolumeLockResult::Failed:
        break;
    }
    user_.ShowText(DeviceHeaderFailedText(DeviceName()));
    return false;
}

// The fresh header at the start of the partition, written through its own letter or a
// temporary one that is gone again before the volume is mounted.
bool CLockVolumeCreate::WriteHeader() {
    const QString creating = QString::fromUtf16(kCreatingText);
    PartitionHeader partition(driver_);
    if (!partition.Reach(ownLetter_, devicePath_.toStdU16String(), chosen_)) {
        if (partition.moved()) {
            user_.ShowText(PartitionMovedText(DeviceName(), false));
        } else {
            user_.ShowMessage(kStringNoDriveLetter);
        }
        return false;
    }

    if (!key_ || !volumeKey_) {
        user_.ShowText(DeviceHeaderFailedText(DeviceName()));
        return false;
    }
    user_.ShowProgress(creating, 8);
    const std::u16string path = devicePath_.toStdU16String();
    const std::u16string hint = hint_.toStdU16String();
    std::vector<uint8_t> header;
    if (strongPassword_.Requested()) {
        // Slot 0 under the password; the master key stays for the mount that follows.
        const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
        if (master && strongPassword_.Ready()) {
            // Calibration and Argon2id take seconds: the window keeps painting meanwhile.
            header = RunBesideUser(user_, [&] {
                return BuildStrongDeviceHeader(strongPassword_.Bytes(), strongPassword_.SlotParameters(),
                                               partitionLength_, path.c_str(), static_cast<uint8_t>(hintFlag_ != 0),
                                               hint.c_str(), headerKey_, master.get());
            });
            volumeKey_->Kind = kVolumeKindStrong;
            std::memcpy(volumeKey_->Bytes, master->Bytes, sizeof(volumeKey_->Bytes));
        }
    } else {
        header = BuildDeviceHeader(*key_, partitionLength_, path.c_str(), static_cast<uint8_t>(hintFlag_ != 0),
                                   hint.c_str(), headerKey_);
        SetCompatibleKey(volumeKey_.get(), *key_);
    }
    user_.ShowProgress(creating, 12);

    // The record keeps the partition's length: one that changed since it was listed
    // would give a record the mount refuses as damaged, and a volume beyond its end.
    uint64_t length = 0;
    const bool opened = !header.empty() && partition.Open(true);
    if (!opened && partition.moved()) {
        user_.ShowText(PartitionMovedText(DeviceName(), false));
        return false;
    }
    if (!opened || !partition.Length(&length) || length != partitionLength_ || !partition.Write(header)) {
        user_.ShowText(DeviceHeaderFailedText(DeviceName()));
        return false;
    }
    partition.Release();
    user_.ShowProgress(creating, 20);
    return true;
}

bool CLockVolumeCreate::MountDevice(Run& run) {
    run.mounted = volumeKey_ && MountDeviceVolume(driver_, run.deviceNumber, devicePath_, partitionLength_,
                                                  *volumeKey_, ownLetter_, accessLetter_);
    return run.mounted;
}

// The undo path: nothing mounted, no letter of this run left.
int CLockVolumeCreate::Fail(Run& run, int stringId) {
    user_.ShowMessage(stringId);
    Undo(run);
    return IDCANCEL;
}

int CLockVolumeCreate::Fail(Run& run, const QString& text) {
    user_.ShowText(text);
    Undo(run);
    return IDCANCEL;
}

void CLockVolumeCreate::Undo(Run& run) {
    if (run.accessLetter != 0) {
        driver_.LockAndDismount(run.accessLetter, kDismountAttempts);
        driver_.RemoveDriveLetter(run.accessLetter);
    }
    if (run.mounted) {
        driver_.UnmountVolume(run.deviceNumber);
    }
}
