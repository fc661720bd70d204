#include "app/workflows/folder/lock_folder_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "app/volume/volume_places.h"
#include "app/workflows/common/open_for_user.h"
#include "app/workflows/common/password_rules.h"
#include "crypto/secure_memory.h"
#include "crypto/secure_zero.h"
#include "formats/layout.h"
#include "formats/mount_request.h"
#include "formats/text_field.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/whole_transfers.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"
#include "platform/system/shell_links.h"
#include "res/string_table.h"

namespace {

// Message ids this procedure shares with the other workflows.

constexpr int kShortPathLimit = 3;
constexpr uint8_t kFirstDriveLetter = 'T';
constexpr int kDismountAttempts = 8;

using folder_walk::LocalPath;

// Absolute, with "." and ".." and doubled separators removed; symbolic links stay.
QString AbsolutePath(const QString& path) {
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// An entry of that name, whatever it is; a symbolic link counts as itself.
bool EntryExists(const QString& path) {
    struct stat info{};
    return lstat(LocalPath(path).c_str(), &info) == 0;
}

// Reads exactly buffer.size() bytes from the start of the file; false on a short read.
bool ReadWhole(int fd, std::vector<uint8_t>& buffer) {
    return ReadWholeRange(fd, buffer.data(), buffer.size(), 0) == static_cast<ssize_t>(buffer.size());
}

// The folder a record names is only a suggestion from the file: the header key is
// public, so anyone can write any path there. It is proposed only when it is an
// absolute, normalised path outside the system's folders and the namespace root.
bool IsPlausibleRecordFolder(const QString& folder) {
    return folder.size() > 1 && folder.startsWith(u'/') && folder == QDir::cleanPath(folder) &&
           IsOutsideWindowsFolder(folder);
}

// Whether the driver already serves a volume from the open container file: the same
// file (device and inode), however its path is spelt.
bool IsServedByDriver(const struct stat& container, const MountedVolumeList& served) {
    for (const MOUNTED_VOLUME& volume : served) {
        struct stat backing{};
        if (volume.Volume.DeviceBacked == 0 && stat(LocalPath(ContainerPathOf(volume.Volume)).c_str(), &backing) == 0 &&
            backing.st_dev == container.st_dev && backing.st_ino == container.st_ino) {
            return true;
        }
    }
    return false;
}

// Whether name is one the encryption procedure gives a folder while it works on it
// ("<folder>_tmp", then more '_' while taken): a recovery of that folder takes whatever
// lies under such a name for the folder's own files.
bool IsTemporaryFolderName(QStringView name) {
    while (name.endsWith(u'_')) {
        name.chop(1);
    }
    return name.size() > 4 && name.endsWith(u"_tmp");
}

// Whether path lies inside such a folder; with itself, whether it is one, too.
bool IsInTemporaryFolder(const QString& path, bool itself) {
    const QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype index = 0; index < names.size(); ++index) {
        if ((itself || index + 1 < names.size()) && IsTemporaryFolderName(names[index])) {
            return true;
        }
    }
    return false;
}

// path + "_1", "_2", ...: the first name no entry has.
QString MakeFreeFolderName(const QString& path) {
    for (int number = 1;; ++number) {
        const QString name = path + QStringLiteral("_%1").arg(number);
        if (!EntryExists(name)) {
            return name;
        }
    }
}

// An access path folder made for a mount goes again when the mount does not happen, so
// that a failure leaves nothing behind. Only an empty folder is removed.
class FolderMadeForMount {
public:
    explicit FolderMadeForMount(QString path) : path_(std::move(path)) {}
    ~FolderMadeForMount() {
        if (!path_.isEmpty()) {
            rmdir(LocalPath(path_).c_str());
        }
    }
    FolderMadeForMount(const FolderMadeForMount&) = delete;
    FolderMadeForMount& operator=(const FolderMadeForMount&) = delete;
    void Keep() { path_.clear(); }

private:
    QString path_;
};

}  // namespace

CLockFolderOpen::CLockFolderOpen(CDriverControl& driver, IWorkflowUser& user,
                                 const MountedVolumeList& mountedVolumes, bool openPath, QString iconSource,
                                 const HeaderKey& headerKey, PasswordCodePage codePage)
    : driver_(driver),
      user_(user),
      mountedVolumes_(mountedVolumes),
      openPath_(openPath),
      iconSource_(std::move(iconSource)),
      headerKey_(headerKey),
      codePage_(std::move(codePage)) {}

CLockFolderOpen::~CLockFolderOpen() { SecureZero(record_); }

int CLockFolderOpen::ReadContainer(const QString& containerPath) {
    containerPath_ = AbsolutePath(containerPath);
    SecureZero(record_);
    recordRead_ = false;
    readOnly_ = false;

    const std::string local = LocalPath(containerPath_);
    UniqueFd file(open(local.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        file = UniqueFd(open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!file) {
            user_.ShowMessage(kStringContainerUnreadable);
            return kStringContainerUnreadable;
        }
        readOnly_ = true;
    }

    struct stat info{};
    std::vector<uint8_t> header(kContainerHeaderSize);
    if (fstat(file.get(), &info) != 0 || static_cast<uint64_t>(info.st_size) < kContainerHeaderSize ||
        !ReadWhole(file.get(), header) ||
        ReadAnyVolumeInfoRecord(header.data(), &record_, &strong_, headerKey_) != kVolumeInfoValid) {
        user_.ShowMessage(kStringNotAContainer);
        return kStringNotAContainer;
    }
    // Mounting it twice would take the live folder from its user; the driver would
    // refuse the second mount anyway.
    MountedVolumeList served;
    if (driver_.GetVolumeList(&served) && IsServedByDriver(info, served)) {
        SecureZero(record_);
        user_.ShowMessage(kStringFolderEncrypted);
        return kStringFolderEncrypted;
    }
    slots_ = LoadKeySlots(header.data());
    recordRead_ = true;
    return 0;
}

QString CLockFolderOpen::Hint() const {
    if (!recordRead_ || record_.HintFlag == 0) {
        return {};
    }
    return QString::fromStdU16String(LoadTextField(record_.Hint));
}

QString CLockFolderOpen::RecordFolder() const {
    if (!recordRead_) {
        return {};
    }
    return QString::fromStdU16String(LoadTextField(record_.Path));
}

// A folder left with a mount of one of our volumes that is gone is proposed again once
// that mount is off. Any other mount stays, and the folder is then no proposal.
bool CLockFolderOpen::TakeOffStaleMount(const QString& place) {
    MountedVolumeList served;
    return driver_.GetVolumeList(&served) && DeleteStaleMountPoint(place, served);
}

QString CLockFolderOpen::ProposeOnPlace(const QString& place) {
    TakeOffStaleMount(place);
    return IsEmptyFolder(place) && !IsVolumeRoot(place) ? place : QString();
}

QString CLockFolderOpen::ProposeAccessPath() {
    // The record names the folder the user encrypted, whatever its own name; a folder
    // above it that has a temporary name may hold another folder's files.
    const QString folder = RecordFolder();
    if (IsPlausibleRecordFolder(folder) && !IsInTemporaryFolder(folder, false)) {
        if (EntryExists(folder)) {
            if (const QString proposal = ProposeOnPlace(folder); !proposal.isEmpty()) {
                return proposal;
            }
        } else if (mkdir(LocalPath(folder).c_str(), 0777) == 0) {
            rmdir(LocalPath(folder).c_str());
            return folder;
        }
    }

    // Beside the container, named after it.
    QString path = containerPath_;
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot > path.lastIndexOf(u'/')) {
        path.truncate(dot);
    }
    if (IsInTemporaryFolder(path, true)) {
        return {};  // the user chooses
    }
    if (!EntryExists(path)) {
        return path;
    }
    if (const QString proposal = ProposeOnPlace(path); !proposal.isEmpty()) {
        return proposal;
    }
    // Not the encryption's temporary name: a recovery of the folder would take a volume
    // mounted there for the folder's own files.
    return MakeFreeFolderName(path);
}

bool CLockFolderOpen::Accept(const QString& accessPathText, const QString& passwordText) {
    if (!recordRead_) {
        return false;  // nothing read to mount
    }
    auto refuse = [&](int stringId) {
        user_.ShowMessage(stringId);
        return false;
    };

    // The access path: an empty folder, made here when missing.
    if (accessPathText.size() <= kShortPathLimit) {
        return refuse(kStringChooseFolder);
    }
    const QString accessPath = AbsolutePath(accessPathText);
    std::optional<FolderMadeForMount> madeHere;
    if (EntryExists(accessPath)) {
        if (!IsEmptyFolder(accessPath)) {
            return refuse(kStringChooseEmptyFolder);
        }
    } else if (mkdir(LocalPath(accessPath).c_str(), 0777) != 0) {
        return refuse(kStringFolderNotCreated);
    } else {
        madeHere.emplace(accessPath);  // removed again on every refusal below
    }

    // The same places a folder to encrypt may not be.
    if (IsVolumeRoot(accessPath)) {
        return refuse(kStringFolderMounted);
    }
    if (!IsOutsideWindowsFolder(accessPath)) {
        return refuse(kStringFolderInSystem);
    }
    if (!IsOutsideMountedVolumes(accessPath, mountedVolumes_)) {
        return refuse(kStringFolderEncrypted);
    }

    // The password, checked against the record before the driver is asked.
    // The key made from what the user typed, in secure memory, wiped on every way out.
    if (strong_) {
        // A strong volume: the key slots' tags tell a wrong password.
        const SecurePointer<VOLUME_KEY> volumeKey = MakeSecure<VOLUME_KEY>();
        const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
        if (!volumeKey || !master) return refuse(kStringMountFailed);
        const TypedPassword typed(passwordText, codePage_, kVolumeKindStrong);
        if (const int refusal = typed.Refusal(); refusal != 0) {
            return refuse(refusal);
        }
        if (UnlockKeySlots(typed.Bytes(), slots_, master.get()) < 0) {
            return refuse(kStringWrongPassword);
        }
        volumeKey->Kind = kVolumeKindStrong;
        std::memcpy(volumeKey->Bytes, master->Bytes, sizeof(volumeKey->Bytes));
        return MountFolder(accessPath, *volumeKey);
    }
    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    if (!key) return refuse(kStringMountFailed);
    if (const int refusal = TypedPassword(passwordText, codePage_).MakeKey(key.get()); refusal != 0) {
        return refuse(refusal);
    }
    if (!CheckPassword(record_, *key)) {
        return refuse(kStringWrongPassword);
    }
    if (!MountFolder(accessPath, *key)) {
        return false;
    }
    if (madeHere) {
        madeHere->Keep();
    }
    return true;
}

bool CLockFolderOpen::MountFolder(const QString& accessPath, const PASSWORD_KEY& key) {
    const SecurePointer<VOLUME_KEY> volumeKey = MakeSecure<VOLUME_KEY>();
    if (!volumeKey) {
        user_.ShowMessage(kStringMountFailed);
        return false;
    }
    SetCompatibleKey(volumeKey.get(), key);
    return MountFolder(accessPath, *volumeKey);
}

bool CLockFolderOpen::MountFolder(const QString& accessPath, const VOLUME_KEY& key) {
    const uint16_t device = driver_.GetFreeDeviceNumber(readOnly_ ? 1 : 0);
    if (device == 0) {
        user_.ShowMessage(kStringNoDevice);
        return false;
    }

    bool mounted = false;
    uint8_t letter = 0;  // set once the letter is the device's
    // Takes back what this run made. A letter that was found but not given to the
    // device belongs to someone else and is left alone.
    auto undo = [&](int stringId) {
        user_.ShowMessage(stringId);
        if (letter != 0) {
            driver_.LockAndDismount(letter, kDismountAttempts);
            driver_.RemoveDriveLetter(letter);
        }
        if (mounted) {
            driver_.UnmountVolume(device);
        }
        return false;
    };

    // The request carries the key: it lives in secure memory and is wiped when it goes.
    const SecurePointer<STRONG_MOUNT_REQUEST> strongRequest = MakeSecure<STRONG_MOUNT_REQUEST>();
    if (!strongRequest) return undo(kStringMountFailed);
    MOUNT_REQUEST* request = &strongRequest->Request;
    request->DeviceNumber = device;
    request->Volume.ChunkSize = record_.ChunkSize;
    request->Volume.DeviceBacked = 0;
    request->Volume.VolumeSize = static_cast<int64_t>(record_.VolumeSize);
    SetMountKey(strongRequest.get(), key);
    const bool fits = StoreWholeTextField(request->Volume.BackingPath, u"\\??\\" + containerPath_.toStdU16String()) &&
                      StoreWholeTextField(request->Volume.AccessPath, accessPath.toStdU16String());
    mounted = fits && driver_.MountVolume(*strongRequest);
    if (!mounted) {
        return undo(kStringMountFailed);
    }

    const uint8_t freeLetter = driver_.FindFreeDriveLetter(kFirstDriveLetter);
    if (freeLetter == 0 || !driver_.AssignDriveLetter(device, freeLetter)) {
        return undo(kStringNoDriveLetter);
    }
    letter = freeLetter;

    // On the folder: the letter was only the way there.
    TakeOffStaleMount(accessPath);
    if (SetMountPoint(letter, accessPath)) {
        driver_.RemoveDriveLetter(letter);
        if (openPath_) {
            OpenFolderForUser(accessPath, user_);
        }
        return true;
    }

    // No mount point here: the folder gives way to a shortcut to the drive root, and
    // the volume keeps its letter.
    rmdir(LocalPath(accessPath).c_str());
    const QString shortcut = accessPath + QStringLiteral(".lnk");
    unlink(LocalPath(shortcut).c_str());
    std::string driveRoot;
    if (!DriveRootPath(NamespaceRoot(), static_cast<char>(letter), true, &driveRoot) ||
        !CreateShortcut(shortcut, QFile::decodeName(driveRoot.c_str()), iconSource_)) {
        return undo(kStringLinkFailed);
    }
    if (openPath_) {
        OpenDriveForUser(driver_, letter, user_);
    }
    return true;
}
