#include "app/workflows/folder/lock_folder_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>
#include <string>

#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "app/volume/volume_places.h"
#include "app/workflows/common/beside_user.h"
#include "app/workflows/common/format_with_retries.h"
#include "app/workflows/common/open_for_user.h"
#include "app/workflows/folder/folder_move_texts.h"
#include "app/workflows/folder/folder_refusals.h"
#include "formats/header.h"
#include "formats/strong_header.h"
#include "formats/layout.h"
#include "formats/mount_request.h"
#include "formats/text_field.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"
#include "platform/system/shell_links.h"
#include "res/string_table.h"

namespace {

constexpr int kHintLimit = 63;
// Times a folder made again by a program at the folder's path is emptied into the volume
// before the procedure gives up mounting there.
constexpr int kLinkAttempts = 3;

// Status texts of the progress display.
const char16_t kSizingText[] = u"获取文件夹所在分区大小...";
const char16_t kCreatingText[] = u"创建动态加密文件...";
const char16_t kFormattingText[] = u"格式化动态加密文件...";
const char16_t kFormatProgressText[] = u"正在格式加密文件...";
const char16_t kLinkingText[] = u"加载动态加密文件...";
const char16_t kDoneText[] = u"动态加密文件夹成功...";
const char16_t kMoveFailedText[] = u"移动文件夹内的数据失败,请完成后从临时文件夹\r\n %1 移动数据";
// Said after a failed link once files lie in the new volume: where they are now.
const char16_t kKeptOnVolumeText[] =
    u"文件夹的数据已保存在加密卷中,加密卷仍然加载在 %1 上,动态加密文件 %2 已保留";
// Said after a move that left files in the temporary folder: the folder is not
// encrypted yet, and a recovery finishes it once they can move.
const char16_t kRecoverLaterText[] = u"文件夹 %1 尚未加密完成;这些文件可以移动后,恢复这个文件夹即可完成加密";
// Said when a program made the folder again during the procedure and what it wrote
// there could not all join the volume.
const char16_t kLateFolderText[] = u"加密期间其他程序重新创建了文件夹 %1,其中的文件未能全部移入加密卷";
// Above the files other programs held open for writing, which stayed behind.
const char16_t kHeldOpenText[] = u"以下文件正被其他程序写入,未能移入加密卷:";
// Said when the user stopped the procedure before any file moved.
const char16_t kStoppedText[] = u"操作已中断,文件夹已恢复原状";


using folder_walk::LocalPath;

// A folder (not a link, not a mount) at path.
bool IsPlainFolder(const std::string& path) {
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !folder_walk::IsMountRoot(path);
}

std::u16string Utf16(const QString& text) { return text.toStdU16String(); }

// X:\ with the volume's file system mounted there, mounting it when it is not yet; an
// empty text when it cannot be.
QString MountedDriveRootOf(uint8_t letter) {
    std::string path;
    if (!DriveRootPath(NamespaceRoot(), static_cast<char>(letter), true, &path)) return {};
    return QFile::decodeName(path.c_str());
}

}  // namespace

uint64_t ContainerSizeForPartition(uint64_t partitionBytes) {
    if (partitionBytes < kMinContainerMiB * kMiB) return kMinContainerMiB * kMiB;
    if (partitionBytes > kMaxContainerMiB * kMiB) return kMaxContainerMiB * kMiB;
    return partitionBytes;
}

CLockFolderCreate::CLockFolderCreate(CDriverControl& driver, IWorkflowUser& user, bool openPath,
                                     QString iconSource, const HeaderKey& headerKey)
    : driver_(driver),
      user_(user),
      openPath_(openPath),
      iconSource_(std::move(iconSource)),
      headerKey_(headerKey) {}

CLockFolderCreate::~CLockFolderCreate() = default;

bool CLockFolderCreate::SetStrongPassword(std::string_view password, const KdfParameters& kdf) {
    return strongPassword_.Set(password, kdf);
}

void CLockFolderCreate::SetParameters(const QString& folderPath, const QString& containerPath,
                                      const PASSWORD_KEY& key, int32_t hintFlag, const QString& hint) {
    // Paths are kept whole: one too long for the request is refused before anything
    // changes, since a cut path names another file.
    folderPath_ = folderPath;
    containerPath_ = containerPath;
    if (key_) *key_ = key;
    hintFlag_ = hintFlag;
    hint_ = hintFlag != 0 ? hint.left(kHintLimit) : QString();
}

void CLockFolderCreate::ShowProgress(const QString& text, int percent) { user_.ShowProgress(text, percent); }

void CLockFolderCreate::OnFormatProgress(int32_t percent) {
    ShowProgress(QString::fromUtf16(kFormatProgressText), 24 + percent * 44 / 100);
}

void CLockFolderCreate::OnCopyProgress(const QString& path, uint64_t bytesDone) {
    uint64_t points = folderSize_ > 0 ? bytesDone * 30 / folderSize_ : 0;
    if (points > 30) points = 30;  // files that grew, or were copied again, during the move
    const int percent = 68 + static_cast<int>(points);
    // A folder of small files names thousands of files a second, and every display
    // repaints: a new name is shown at most every kCopyDisplayInterval, a new
    // percentage at once.
    const auto now = std::chrono::steady_clock::now();
    if (percent == lastCopyPercent_ && now - lastCopyShown_ < kCopyDisplayInterval) return;
    lastCopyPercent_ = percent;
    lastCopyShown_ = now;
    ShowProgress(QString::fromUtf16(kCopyingText).arg(path), percent);
}

// Before anything changes: the folder and the container are settled on their real
// paths, which every check, the volume's record and the final mount then use, and the
// folder is refused when it must not be encrypted now.
bool CLockFolderCreate::SettlePaths() {
    const QString realFolder = RealFolderPath(folderPath_);
    if (realFolder.isEmpty()) {
        user_.ShowMessage(kStringFolderNotWritable);
        return false;
    }
    MountedVolumeList mounted;
    driver_.GetVolumeList(&mounted);
    if (const FolderRefusal refusal = RefuseFolder(realFolder, mounted)) {
        ShowRefusal(user_, refusal);
        return false;
    }
    // The container's folder resolved; the file itself is made new (never through a link).
    const QFileInfo container(containerPath_);
    const QString containerFolder = container.absoluteDir().canonicalPath();
    if (containerFolder.isEmpty()) {
        user_.ShowMessage(kStringContainerNoParent);
        return false;
    }
    const QString realContainer = QDir(containerFolder).filePath(container.fileName());
    if (realContainer.size() > kMountedContainerPathLimit) {
        ShowRefusal(user_, {kStringContainerPathLong, PathTooLongText(realContainer, kMountedContainerPathLimit)});
        return false;
    }
    folderPath_ = realFolder;
    containerPath_ = realContainer;
    return true;
}

int CLockFolderCreate::EncryptFolder() {
    Run run;
    // A strong volume whose password was refused is made of no kind at all.
    if (const int refusal = strongPassword_.Refusal(); refusal != 0) {
        user_.ShowMessage(refusal);
        return IDCANCEL;
    }
    if (!SettlePaths()) {
        return IDCANCEL;
    }

    // Out of the way: the folder's own path becomes the volume's place at the end.
    run.temporaryPath = MakeTempFolderName(folderPath_);
    // Locked before the rename (the lock goes with the folder), so a recovery never finds
    // the temporary folder unlocked while this run still works in it.
    run.lock.Hold(folderPath_);
    if (run.temporaryPath.isEmpty() ||
        ::rename(LocalPath(folderPath_).c_str(), LocalPath(run.temporaryPath).c_str()) != 0) {
        user_.ShowMessage(kStringFolderNotWritable);
        return IDCANCEL;
    }
    run.folderRenamed = true;
    if (user_.StopRequested()) return Stop(run);

    // Sizes: the partition must hold the folder twice over, plus a margin.
    ShowProgress(QString::fromUtf16(kSizingText), 1);
    const uint64_t folderSize = GetFolderSize(run.temporaryPath);
    ShowProgress(QString::fromUtf16(kSizingText), 5);
    uint64_t partitionTotal = 0;
    uint64_t partitionFree = 0;
    QString fileSystemName;
    if (!GetPartitionSpace(run.temporaryPath, &partitionTotal, &partitionFree, &fileSystemName)) {
        return Fail(run, kStringNoPartitionInfo);
    }
    if (partitionFree < 2 * folderSize + kEncryptionSpareBytes) {
        return Fail(run, kStringTooLittleSpace);
    }
    if (user_.StopRequested()) return Stop(run);

    // The volume is as large as the partition, within bounds.
    const uint64_t containerSize = ContainerSizeForPartition(partitionTotal);
    const uint8_t chunkSize = ChooseChunkSize(containerSize);
    if (chunkSize == 0) {
        return Fail(run, kStringPartitionTooLarge);
    }

    // The container: its 1 MiB header, nothing more until the driver writes.
    ShowProgress(QString::fromUtf16(kCreatingText), 8);
    if (!CreateContainer(containerSize, chunkSize)) {
        return Fail(run, kStringCreateContainerFailed);
    }
    run.containerCreated = true;
    run.lock.Hold(containerPath_);
    if (user_.StopRequested()) return Stop(run);

    // Served by the driver and reachable through a drive letter.
    run.deviceNumber = driver_.GetFreeDeviceNumber(0);
    if (run.deviceNumber == 0) {
        return Fail(run, kStringNoDevice);
    }
    if (!MountContainer(run, containerSize, chunkSize)) {
        return Fail(run, kStringMountFailed);
    }
    if (user_.StopRequested()) return Stop(run);
    // A letter found but refused to the device may be another volume's by now: only
    // a letter given to this device is undone later.
    const uint8_t letter = driver_.FindFreeDriveLetter('T');
    if (letter == 0 || !driver_.AssignDriveLetter(run.deviceNumber, letter)) {
        return Fail(run, kStringNoDriveLetter);
    }
    run.driveLetter = letter;
    if (user_.StopRequested()) return Stop(run);

    // Formatted with the same file system as the folder's partition.
    ShowProgress(QString::fromUtf16(kFormattingText), 24);
    if (!FormatWithRetries(driver_, user_, this, run.driveLetter, Utf16(fileSystemName),
                           QString::fromUtf16(kFormattingText), 64, 68)) {
        return Fail(run, kStringFormatFailed);
    }
    // The last point where stopping undoes everything: from here on the files move, and
    // a stop asked meanwhile lets the procedure finish.
    if (user_.StopRequested()) return Stop(run);

    // The files move into the volume, whose root becomes the folder.
    MoveFiles(run, folderSize);
    if (run.moveFailed) {
        return KeepAfterHalfMove(run);
    }

    // The folder made again at its path with the volume mounted on it, or where that
    // cannot be, a shortcut "<folder>.lnk" to the volume's drive root.
    return LinkFolder(run);
}

bool CLockFolderCreate::CreateContainer(uint64_t containerSize, uint8_t chunkSize) {
    // A new file only: an existing one is never overwritten, so the undo path never
    // deletes a file this run did not make. Only its owner may read the container.
    const std::string path = LocalPath(containerPath_);
    if (!key_) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;

    ShowProgress(QString::fromUtf16(kCreatingText), 12);
    const std::u16string folder = Utf16(folderPath_);
    const std::u16string hint = Utf16(hint_);
    std::vector<uint8_t> header;
    if (!volumeKey_) {
        // no memory for the key: nothing is written
    } else if (strongPassword_.Requested()) {
        // Slot 0 under the password; the master key stays for the mount that follows.
        const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
        if (master && strongPassword_.Ready()) {
            // Calibration and Argon2id take seconds: the window keeps painting meanwhile.
            header = RunBesideUser(user_, [&] {
                return BuildStrongContainerHeader(strongPassword_.Bytes(), strongPassword_.SlotParameters(),
                                                  containerSize, chunkSize, folder.c_str(),
                                                  static_cast<uint8_t>(hintFlag_ != 0), hint.c_str(), headerKey_,
                                                  master.get());
            });
            volumeKey_->Kind = kVolumeKindStrong;
            std::memcpy(volumeKey_->Bytes, master->Bytes, sizeof(volumeKey_->Bytes));
        }
    } else {
        header = BuildContainerHeader(*key_, containerSize, chunkSize, folder.c_str(),
                                      static_cast<uint8_t>(hintFlag_ != 0), hint.c_str(), headerKey_);
        SetCompatibleKey(volumeKey_.get(), *key_);
    }
    ShowProgress(QString::fromUtf16(kCreatingText), 16);

    // One write of the whole header; the driver lengthens the file chunk by chunk.
    const bool written = header.size() == kContainerHeaderSize &&
                         ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
                         ::fdatasync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
    }
    return written;
}

bool CLockFolderCreate::MountContainer(Run& run, uint64_t containerSize, uint8_t chunkSize) {
    // The request carries the key: it lives in secure memory and is wiped when it goes.
    const SecurePointer<STRONG_MOUNT_REQUEST> request = MakeSecure<STRONG_MOUNT_REQUEST>();
    if (!volumeKey_ || !request) return false;
    request->Request.DeviceNumber = run.deviceNumber;
    OPEN_VOLUME_INFORMATION& volume = request->Request.Volume;
    volume.ChunkSize = chunkSize;
    volume.DeviceBacked = 0;
    volume.VolumeSize = static_cast<int64_t>(containerSize);
    SetMountKey(request.get(), *volumeKey_);
    const bool fits = StoreWholeTextField(volume.BackingPath, u"\\??\\" + Utf16(containerPath_)) &&
                      StoreWholeTextField(volume.AccessPath, Utf16(folderPath_));
    run.mounted = fits && driver_.MountVolume(*request);
    return run.mounted;
}

void CLockFolderCreate::MoveFiles(Run& run, uint64_t folderSize) {
    folderSize_ = folderSize;
    run.moveStarted = true;
    const QString driveRoot = MountedDriveRootOf(run.driveLetter);
    bool everythingMoved = false;
    if (!driveRoot.isEmpty()) {
        // mke2fs leaves a root-only lost+found that the user never had in the folder.
        QDir().rmdir(driveRoot + QStringLiteral("/lost+found"));
        // The root takes the folder's owner, mode and attributes before anything moves
        // in; the move leaves it with the folder's times.
        KeepFolderAttributes(run.temporaryPath, driveRoot);
        everythingMoved = MoveFolderContents(run.temporaryPath, driveRoot, this, {}, &run.heldOpen);
        // Only folders emptied of everything go; whatever stayed is named below.
        everythingMoved = everythingMoved && RemoveEmptyFolders(run.temporaryPath);
    }
    run.moveFailed = !everythingMoved;
}

int CLockFolderCreate::LinkFolder(Run& run) {
    ShowProgress(QString::fromUtf16(kLinkingText), 98);
    bool mountPoint = false;
    bool made = false;
    for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
        if (QDir().mkdir(folderPath_)) {
            made = true;
            // Only on the folder made where the folder was: a folder above it that became
            // a symbolic link since the start would send the mount elsewhere. The mount
            // goes onto the folder checked, and only where it was meant to be: its owner
            // may swap names in the parent folder meanwhile (SetMountPoint).
            if (IsRealFolderPath(folderPath_)) {
                mountPoint = SetMountPoint(run.driveLetter, folderPath_);
            }
            break;
        }
        if (!TakeInLateFolder(run)) break;
    }
    // A program that keeps making the folder again may still have one standing there.
    if (!mountPoint && !made && IsPlainFolder(LocalPath(folderPath_))) {
        run.lateFolder = true;
    }
    if (!mountPoint && run.lateFolder) {
        // A plain folder stands where the encrypted one belongs: never reported as done.
        return KeepAfterHalfMove(run);
    }
    if (mountPoint) {
        driver_.RemoveDriveLetter(run.driveLetter);
    } else {
        QDir().rmdir(folderPath_);
        const QString shortcut = folderPath_ + QStringLiteral(".lnk");
        QFile::remove(shortcut);
        const QString driveRoot = MountedDriveRootOf(run.driveLetter);
        if (driveRoot.isEmpty() || !CreateShortcut(shortcut, driveRoot, iconSource_)) {
            user_.ShowMessage(kStringLinkFailed);
            if (!run.moveStarted) {
                return Fail(run, 0);  // nothing of the folder lies in the volume yet
            }
            KeepAfterLinkFailure(run);
            return IDCANCEL;
        }
    }

    for (int round = 0; round < 4; ++round) {
        ShowProgress(QString::fromUtf16(kDoneText), 100);
        user_.Wait(500);
    }
    if (openPath_) {
        if (mountPoint) {
            OpenFolderForUser(folderPath_, user_);
        } else {
            OpenDriveForUser(driver_, run.driveLetter, user_);
        }
    }
    return IDOK;
}

// The folder could not be linked after its files went into the volume: undoing would
// delete the container that now holds them. The volume stays mounted on its drive
// letter, the container stays, and the user is told where the data is.
void CLockFolderCreate::KeepAfterLinkFailure(const Run& run) {
    QString text = QString::fromUtf16(kKeptOnVolumeText)
                       .arg(QDir::toNativeSeparators(MountedDriveRootOf(run.driveLetter)),
                            QDir::toNativeSeparators(containerPath_));
    if (QFileInfo::exists(run.temporaryPath)) {
        text += QStringLiteral("\r\n") +
                QString::fromUtf16(kKeptTemporaryText).arg(QDir::toNativeSeparators(run.temporaryPath));
    }
    user_.ShowText(text);
}

// A program made the folder again after its files had moved (a log writer's "mkdir -p",
// say) and may have written in it: its files join the others in the volume, none
// replacing one already there, and the emptied folder makes way for the mount. True
// when the folder's path is free again; false when nothing like it stands there, or
// when it still holds files (run.lateFolder then says so).
bool CLockFolderCreate::TakeInLateFolder(Run& run) {
    const QString driveRoot = MountedDriveRootOf(run.driveLetter);
    if (!IsPlainFolder(LocalPath(folderPath_)) || driveRoot.isEmpty()) {
        return false;
    }
    run.lateFolder = true;
    std::vector<QString> heldOpen;
    const bool moved = MoveFolderContents(folderPath_, driveRoot, this, {}, &heldOpen, true);
    run.heldOpen.insert(run.heldOpen.end(), heldOpen.begin(), heldOpen.end());
    if (!moved || !RemoveEmptyFolders(folderPath_)) return false;
    run.lateFolder = false;
    return true;
}

// Files stayed in the temporary folder: mounting the volume on the folder now would
// report an encryption that holds only part of it. The folder's path stays free, the
// volume stays on its drive letter and the container stays: the state a recovery
// finishes once the files left behind can move. The user is told what stayed and why.
int CLockFolderCreate::KeepAfterHalfMove(const Run& run) {
    QStringList lines;
    if (run.moveFailed) {
        lines << QString::fromUtf16(kMoveFailedText).arg(QDir::toNativeSeparators(run.temporaryPath));
    }
    if (run.lateFolder) {
        lines << QString::fromUtf16(kLateFolderText).arg(QDir::toNativeSeparators(folderPath_));
    }
    if (!run.heldOpen.empty()) {
        lines << QString::fromUtf16(kHeldOpenText);
        for (const QString& path : run.heldOpen) lines << QDir::toNativeSeparators(path);
    }
    const QString driveRoot = MountedDriveRootOf(run.driveLetter);
    lines << QString::fromUtf16(kKeptOnVolumeText)
                 .arg(QDir::toNativeSeparators(driveRoot), QDir::toNativeSeparators(containerPath_));
    lines << QString::fromUtf16(kRecoverLaterText).arg(QDir::toNativeSeparators(folderPath_));
    user_.ShowText(lines.join(QStringLiteral("\r\n")));
    return IDCANCEL;
}

// A stop asked before any file moved: undone as after a failure.
int CLockFolderCreate::Stop(Run& run) {
    user_.ShowText(QString::fromUtf16(kStoppedText));
    return Fail(run, 0);
}

// The undo path: the folder back under its own name, nothing else left. stringId 0
// when the message was already shown.
int CLockFolderCreate::Fail(Run& run, int stringId) {
    if (stringId != 0) {
        user_.ShowMessage(stringId);
    }
    if (run.folderRenamed) {
        ::rename(LocalPath(run.temporaryPath).c_str(), LocalPath(folderPath_).c_str());
    }
    if (run.driveLetter != 0) {
        driver_.LockAndDismount(run.driveLetter, 8);
        driver_.RemoveDriveLetter(run.driveLetter);
    }
    if (run.mounted) {
        driver_.UnmountVolume(run.deviceNumber);
    }
    if (run.containerCreated) {
        ::unlink(LocalPath(containerPath_).c_str());
    }
    return IDCANCEL;
}
