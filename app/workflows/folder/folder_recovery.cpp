#include "app/workflows/folder/folder_recovery.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "app/volume/volume_places.h"
#include "app/workflows/folder/encryption_lock.h"
#include "app/workflows/folder/folder_move_texts.h"
#include "formats/layout.h"
#include "formats/text_field.h"
#include "formats/volume_info_record.h"
#include "platform/posix/unique_fd.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"
#include "platform/system/volume_device.h"

using folder_walk::LocalPath;

namespace {

// What the user is told. The procedure's own words where it has them.
const char16_t kNothingText[] = u"文件夹 %1 没有需要恢复的内容";
const char16_t kRunningText[] = u"文件夹 %1 的加密仍在进行中,不能恢复";
const char16_t kFinishedText[] = u"已完成加密:文件夹 %1 已加载动态加密文件 %2";
const char16_t kRestoredText[] = u"已恢复原状:文件夹 %1 未加密";
const char16_t kLoadFirstText[] =
    u"动态加密文件 %1 未加载,其中可能已有文件夹的数据。请先把它加载到另一个空文件夹,再恢复";
const char16_t kNotForFolderText[] = u"动态加密文件 %1 不属于文件夹 %2";
const char16_t kUnreachableText[] = u"无法访问动态加密文件 %1 中的文件系统,未做任何更改";
const char16_t kBusyText[] = u"加密卷正在被使用,请关闭使用它的程序后再恢复";
const char16_t kFolderTakenText[] = u"文件夹 %1 已存在,临时文件夹 %2 中的数据保持不动";
const char16_t kLeftOnDriveText[] = u"文件夹 %1 已存在,加密卷仍然加载在 %2 上";
const char16_t kKeptCopiesText[] = u"加密卷中保留了 %1 个找不到原文件的临时文件(.tessaline-move-*)";
const char16_t kTakenOffText[] = u"加密卷已从 %1 卸下";
const char16_t kKeptContainerText[] = u"动态加密文件 %1 已保留";
const char16_t kNotFinishedText[] = u"文件夹 %1 尚未加密完成,加密卷仍然加载在 %2 上;留下的文件可以移动后,请再恢复一次";
const char16_t kHeldOpenText[] = u"文件 %1 正被其他程序写入,未能移入加密卷";
const char16_t kLateFolderKeptText[] = u"文件夹 %1 中仍有未能移入加密卷的文件";

const QRegularExpression& LeftoverCopyName() {
    static const QRegularExpression pattern(QStringLiteral("^\\.tessaline-move-(\\d+)-\\d+$"));
    return pattern;
}

bool Lstat(const QString& path, struct stat* info) { return lstat(LocalPath(path).c_str(), info) == 0; }

bool ReadExactly(int fd, char* data, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t got = pread(fd, data, length, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        length -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// Buffers shared by every comparison of one recovery: most files are small.
struct CompareBuffers {
    std::vector<char> left = std::vector<char>(1 << 20);
    std::vector<char> right = std::vector<char>(1 << 20);
};

// True when the first `length` bytes of both files are the same.
bool SamePrefix(const std::string& copy, const std::string& original, off_t length, CompareBuffers& buffers) {
    UniqueFd a(open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd b(open(original.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!a.valid() || !b.valid()) return false;
    std::vector<char>& left = buffers.left;
    std::vector<char>& right = buffers.right;
    for (off_t offset = 0; offset < length;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(length - offset, static_cast<off_t>(left.size())));
        if (!ReadExactly(a.get(), left.data(), want, offset) || !ReadExactly(b.get(), right.data(), want, offset) ||
            !std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(want), right.begin())) {
            return false;
        }
        offset += static_cast<off_t>(want);
    }
    return true;
}

// A 64-bit digest (FNV-1a) of the first length bytes of a file, to find equal files
// without comparing every pair; a match is confirmed byte by byte. False when unreadable.
bool DigestOf(const std::string& path, off_t length, CompareBuffers& buffers, uint64_t* digest) {
    UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return false;
    uint64_t hash = 14695981039346656037ull;
    for (off_t offset = 0; offset < length;) {
        const size_t want =
            static_cast<size_t>(std::min<off_t>(length - offset, static_cast<off_t>(buffers.left.size())));
        if (!ReadExactly(file.get(), buffers.left.data(), want, offset)) return false;
        for (size_t i = 0; i < want; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffers.left[i])) * 1099511628211ull;
        }
        offset += static_cast<off_t>(want);
    }
    *digest = hash;
    return true;
}

std::string LinkText(const std::string& path) {
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<size_t>(length) >= text.size()) return {};
    return std::string(text.data(), static_cast<size_t>(length));
}

struct LeftoverCopy {
    std::string path;
    struct stat info;
};

// Which of the leftover copies of one destination folder were made from a file the
// source folder still holds (the same bytes as far as the copy got; for a link the same
// link text). Each file is read once or twice, whatever the number of copies: whole
// copies are found by size and digest; only a copy that matches none (the one a cut left
// short, or one whose source changed since) is compared with the larger files.
std::vector<bool> SourcesStillThere(const std::vector<LeftoverCopy>& copies, const std::string& sourceFolder,
                                    CompareBuffers& buffers) {
    std::vector<bool> found(copies.size(), false);
    std::vector<std::string> names;
    if (copies.empty() || !folder_walk::ListFolder(sourceFolder, &names)) return found;
    std::set<std::string> linkTexts;
    std::vector<std::pair<std::string, off_t>> files;  // the source's regular files and sizes
    for (const std::string& name : names) {
        const std::string path = sourceFolder + "/" + name;
        struct stat info{};
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            if (const std::string text = LinkText(path); !text.empty()) linkTexts.insert(text);
        } else if (S_ISREG(info.st_mode)) {
            files.emplace_back(path, info.st_size);
        }
    }

    std::map<std::pair<off_t, uint64_t>, std::vector<size_t>> wanted;  // (size, digest) -> copies
    std::set<off_t> sizes;
    for (size_t i = 0; i < copies.size(); ++i) {
        const LeftoverCopy& copy = copies[i];
        if (S_ISLNK(copy.info.st_mode)) {
            const std::string text = LinkText(copy.path);
            found[i] = !text.empty() && linkTexts.count(text) != 0;
            continue;
        }
        uint64_t digest = 0;
        if (DigestOf(copy.path, copy.info.st_size, buffers, &digest)) {
            wanted[{copy.info.st_size, digest}].push_back(i);
            sizes.insert(copy.info.st_size);
        }
    }
    for (const auto& [path, size] : files) {
        uint64_t digest = 0;
        if (sizes.count(size) == 0 || !DigestOf(path, size, buffers, &digest)) continue;
        const auto match = wanted.find({size, digest});
        if (match == wanted.end()) continue;
        for (const size_t i : match->second) {
            if (!found[i] && SamePrefix(copies[i].path, path, size, buffers)) found[i] = true;
        }
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        if (found[i] || !S_ISREG(copies[i].info.st_mode)) continue;
        for (const auto& [path, size] : files) {
            if (size > copies[i].info.st_size && SamePrefix(copies[i].path, path, copies[i].info.st_size, buffers)) {
                found[i] = true;
                break;
            }
        }
    }
    return found;
}

int RemoveLeftoverCopiesIn(const std::string& source, const std::string& destination,
                           const folder_walk::WalkEntry& top, folder_walk::AncestorFolders* ancestors,
                           CompareBuffers& buffers) {
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(destination, &names)) return 0;
    int kept = 0;
    std::vector<LeftoverCopy> copies;
    for (const std::string& name : names) {
        const std::string path = destination + "/" + name;
        folder_walk::WalkEntry entry;
        if (!folder_walk::StatEntry(path, &entry) || !folder_walk::OnSameMount(top, entry)) continue;
        if (S_ISDIR(entry.info.st_mode)) {
            if (ancestors->Enter(entry.info)) {
                kept += RemoveLeftoverCopiesIn(source + "/" + name, path, top, ancestors, buffers);
                ancestors->Leave();
            }
            continue;
        }
        const QRegularExpressionMatch match = LeftoverCopyName().match(QString::fromStdString(name));
        if (!match.hasMatch() || match.captured(1).toLongLong() == getpid()) continue;
        if (!S_ISREG(entry.info.st_mode) && !S_ISLNK(entry.info.st_mode)) continue;
        copies.push_back({path, entry.info});
    }
    if (copies.empty()) return kept;
    // Removing copies changes the folder's times, which the move gave it: they are put back.
    struct stat folder{};
    const bool timesKnown = lstat(destination.c_str(), &folder) == 0;
    const std::vector<bool> found = SourcesStillThere(copies, source, buffers);
    for (size_t i = 0; i < copies.size(); ++i) {
        if (found[i] && unlink(copies[i].path.c_str()) == 0) continue;
        ++kept;
    }
    if (timesKnown) {
        const struct timespec times[2] = {folder.st_atim, folder.st_mtim};
        utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return kept;
}

}  // namespace

int RemoveLeftoverCopies(const QString& source, const QString& destination) {
    const std::string to = LocalPath(destination);
    folder_walk::WalkEntry top;
    if (!folder_walk::StatEntry(to, &top) || !S_ISDIR(top.info.st_mode)) return 0;
    folder_walk::AncestorFolders ancestors;
    ancestors.Enter(top.info);
    CompareBuffers buffers;
    return RemoveLeftoverCopiesIn(LocalPath(source), to, top, &ancestors, buffers);
}

// Everything the survey learnt, and what the recovery holds while it works.
struct CFolderRecovery::Findings {
    enum class Folder {
        kMissing,           // renamed away and not made again
        kEmptyPlaceholder,  // an empty folder of root's: the procedure made it to mount on
        kMountedByVolume,   // the volume is mounted on it
        kTaken,             // anything else: the user's, or another file system's
    };
    Folder folder = Folder::kTaken;
    QString temporaryPath;  // empty when there is none to take care of
    QString containerPath;  // empty when none was found
    bool containerHasData = false;  // the driver wrote to it: a file system, maybe files
    bool served = false;            // the driver serves a volume of the container
    uint16_t device = 0;
    uint8_t letter = 0;
    bool letterGiven = false;   // by this recovery, to reach the volume
    QString driveRoot;          // where the volume's file system is mounted; empty when unreachable
    bool volumeHasUserFiles = false;
    bool volumeBlank = false;   // no file system at all: the run was cut before formatting ended
    bool halfWritten = false;   // a container whose header the cut run never finished
    QString accessPath;         // the folder the driver's record of the volume names
    EncryptionLock lock;
};

CFolderRecovery::CFolderRecovery(CDriverControl& driver, IWorkflowUser& user, const HeaderKey& headerKey)
    : driver_(driver), user_(user), headerKey_(headerKey) {}

void CFolderRecovery::OnCopyProgress(const QString& path, uint64_t bytesDone) {
    uint64_t percent = bytesToMove_ > 0 ? bytesDone * 100 / bytesToMove_ : 100;
    user_.ShowProgress(QString::fromUtf16(kCopyingText).arg(path), static_cast<int>(std::min<uint64_t>(percent, 100)));
}

// True when the container's record (read with the header key) was written for this folder.
bool CFolderRecovery::ContainerIsFor(const QString& containerPath) const {
    UniqueFd file(open(LocalPath(containerPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (!file.valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::vector<uint8_t> header(kRecordEnd);
    VOLUME_INFO_BODY body{};
    bool strong = false;  // either kind: the record's path is what counts here
    if (!ReadExactly(file.get(), reinterpret_cast<char*>(header.data()), header.size(), 0) ||
        ReadAnyVolumeInfoRecord(header.data(), &body, &strong, headerKey_) != kVolumeInfoValid) {
        return false;
    }
    const QString recorded = QDir::cleanPath(QString::fromStdU16String(LoadTextField(body.Path)));
    return recorded == folderPath_ || recorded == givenPath_;
}

bool CFolderRecovery::Survey(Findings& found) {
    MountedVolumeList served;
    driver_.GetVolumeList(&served);
    // The volume the driver serves for this folder: the procedure's mount request names
    // the folder as the access path; a container loaded since (to recover it) is known by
    // its file, however its path is spelt.
    const auto findServed = [&](const QString& containerFile) {
        struct stat wanted{};
        if (!containerFile.isEmpty() && !Lstat(containerFile, &wanted)) return;
        for (const MOUNTED_VOLUME& volume : served) {
            if (volume.Volume.DeviceBacked != 0) continue;
            const QString container = ContainerPathOf(volume.Volume);
            const QString accessPath = QDir::cleanPath(WireText(volume.Volume.AccessPath));
            struct stat backing{};
            const bool matches = containerFile.isEmpty()
                                     ? accessPath == folderPath_ || accessPath == givenPath_
                                     : Lstat(container, &backing) && backing.st_dev == wanted.st_dev &&
                                           backing.st_ino == wanted.st_ino;
            if (!matches) continue;
            found.served = true;
            found.device = volume.DeviceNumber;
            found.containerPath = container;
            found.accessPath = accessPath;
            // A volume mounted on the folder is a finished encryption; one that is not is
            // the one a cut run left, and wins.
            if (!IsVolumeMountedOn(volume.DeviceNumber, folderPath_)) break;
        }
    };
    const QString namedContainer = found.containerPath;
    findServed(namedContainer);

    // The container when the driver does not serve it by the folder's name: the last of
    // the names the procedure chooses from whose record names this folder (the procedure
    // takes the first free name, so an older container of the folder comes before it).
    QString lastCandidate;
    if (found.containerPath.isEmpty()) {
        QString candidate = folderPath_ + QStringLiteral(".kvx");
        struct stat info{};
        for (int number = 1; Lstat(candidate, &info) && number < 1000; ++number) {
            if (S_ISREG(info.st_mode) && ContainerIsFor(candidate)) found.containerPath = candidate;
            lastCandidate = candidate;
            candidate = folderPath_ + QString::number(number) + QStringLiteral(".kvx");
        }
        if (!found.containerPath.isEmpty()) findServed(found.containerPath);
    } else if (!namedContainer.isEmpty() && !ContainerIsFor(namedContainer)) {
        user_.ShowText(QString::fromUtf16(kNotForFolderText).arg(namedContainer, folderPath_));
        return false;
    }
    if (found.served) found.letter = DriveLetterOfVolume(found.device);
    if (!found.containerPath.isEmpty()) {
        struct stat info{};
        found.containerHasData = Lstat(found.containerPath, &info) &&
                                 static_cast<uint64_t>(info.st_size) > kContainerHeaderSize;
    }

    // The folder's own path.
    struct stat folder{};
    const std::string folderLocal = LocalPath(folderPath_);
    if (lstat(folderLocal.c_str(), &folder) != 0) {
        found.folder = errno == ENOENT ? Findings::Folder::kMissing : Findings::Folder::kTaken;
    } else if (found.served && IsVolumeMountedOn(found.device, folderPath_)) {
        found.folder = Findings::Folder::kMountedByVolume;
    } else if (S_ISDIR(folder.st_mode) && folder.st_uid == 0 && !folder_walk::IsMountRoot(folderLocal) &&
               IsEmptyFolder(folderPath_)) {
        found.folder = Findings::Folder::kEmptyPlaceholder;
    }

    // The temporary folder, only while the folder's path is free for it, or taken by a
    // folder a program made again while the volume made for it waits on its drive letter
    // (a move that left files behind, then a late "mkdir -p"): the last of "<folder>_tmp",
    // "<folder>_tmp_", ... (the procedure takes the first free name). It must be a real
    // folder beside the folder, on the same file system.
    const bool madeAgainBesideItsVolume = found.folder == Findings::Folder::kTaken && found.served &&
                                          (found.accessPath == folderPath_ || found.accessPath == givenPath_);
    if (found.folder == Findings::Folder::kMissing || found.folder == Findings::Folder::kEmptyPlaceholder ||
        (found.folder == Findings::Folder::kMountedByVolume && loadedForRecovery_) || madeAgainBesideItsVolume) {
        QString last;
        struct stat info{};
        for (QString name = folderPath_ + QStringLiteral("_tmp"); Lstat(name, &info); name += u'_') last = name;
        struct stat parent{};
        if (!last.isEmpty() && Lstat(last, &info) && S_ISDIR(info.st_mode) &&
            stat(LocalPath(QFileInfo(folderPath_).absolutePath()).c_str(), &parent) == 0 &&
            parent.st_dev == info.st_dev && !folder_walk::IsMountRoot(LocalPath(last))) {
            found.temporaryPath = last;
        }
    }

    // The run may have been cut while it wrote the container's header: a file of root's,
    // shorter than a header, made as the procedure makes it, after the folder was renamed.
    // It holds random bytes and at most part of a record, nothing of the user's.
    if (found.containerPath.isEmpty() && !found.temporaryPath.isEmpty() && !lastCandidate.isEmpty()) {
        struct stat container{};
        struct stat temporary{};
        if (Lstat(lastCandidate, &container) && Lstat(found.temporaryPath, &temporary) &&
            S_ISREG(container.st_mode) && container.st_uid == 0 && (container.st_mode & 07777) == 0600 &&
            static_cast<uint64_t>(container.st_size) < kContainerHeaderSize &&
            (container.st_ctim.tv_sec > temporary.st_ctim.tv_sec ||
             (container.st_ctim.tv_sec == temporary.st_ctim.tv_sec &&
              container.st_ctim.tv_nsec >= temporary.st_ctim.tv_nsec))) {
            found.containerPath = lastCandidate;
            found.halfWritten = true;
        }
    }

    // Nobody else may work here meanwhile: a procedure still running holds these locks.
    for (const QString& path : {found.temporaryPath, found.containerPath}) {
        if (path.isEmpty()) continue;
        if (!found.lock.Hold(path) && errno == EWOULDBLOCK) {
            user_.ShowText(QString::fromUtf16(kRunningText).arg(folderPath_));
            return false;
        }
    }
    return true;
}

// True when "<folder>.lnk" leads to the volume's drive root: the procedure's ending for a
// folder that cannot carry a mount.
bool CFolderRecovery::IsShortcutToVolume(const Findings& found) const {
    QString target;
    if (found.letter == 0 || !ResolveShortcut(folderPath_ + QStringLiteral(".lnk"), &target)) return false;
    return QDir::cleanPath(target) ==
           QDir::cleanPath(QFile::decodeName(DriveRootFolder(NamespaceRoot(), static_cast<char>(found.letter)).c_str()));
}

// Gives the served volume a letter (its own, or a free one) and mounts its file system
// on the drive root; notes whether any of the user's files lie in it.
bool CFolderRecovery::ReachVolume(Findings& found) {
    if (found.letter == 0) {
        const uint8_t letter = driver_.FindFreeDriveLetter('T');
        if (letter == 0 || !driver_.AssignDriveLetter(found.device, letter)) return false;
        found.letter = letter;
        found.letterGiven = true;
    }
    std::string root;
    if (!DriveRootPath(NamespaceRoot(), static_cast<char>(found.letter), true, &root)) return false;
    found.driveRoot = QFile::decodeName(root.c_str());
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(root, &names)) return false;
    // The formatter's lost+found is removed before the first file moves in; one that
    // holds anything is the user's.
    found.volumeHasUserFiles = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name != "lost+found" || !IsEmptyFolder(found.driveRoot + QStringLiteral("/lost+found"));
    });
    return true;
}

RecoveryResult CFolderRecovery::Recover(const QString& folderPath, const QString& containerPath) {
    // The folder as the procedure saw it: its parent's real path, its own name.
    QFileInfo given(QDir::cleanPath(folderPath));
    givenPath_ = given.absoluteFilePath();
    // A folder given by a symbolic link is the folder the link leads to, even while that
    // is renamed away and the link leads nowhere: the procedure worked there.
    for (int hops = 0; hops < 8 && given.isSymLink(); ++hops) {
        given = QFileInfo(QDir::cleanPath(given.symLinkTarget()));
    }
    char* parent = realpath(LocalPath(given.absolutePath()).c_str(), nullptr);
    folderPath_ = parent != nullptr ? QDir::cleanPath(QFile::decodeName(parent) + u'/' + given.fileName())
                                    : given.absoluteFilePath();
    std::free(parent);

    Findings found;
    found.containerPath = containerPath.isEmpty() ? QString() : QDir::cleanPath(containerPath);
    const bool surveyed = Survey(found);
    containerPath_ = found.containerPath;
    if (!surveyed) return RecoveryResult::kNotDone;

    if (found.served) {
        if (found.folder == Findings::Folder::kMountedByVolume && loadedForRecovery_) {
            // Loaded on the folder just now: its root is where the files go, if any are there.
            found.driveRoot = folderPath_;
            std::vector<std::string> names;
            folder_walk::ListFolder(LocalPath(folderPath_), &names);
            found.volumeHasUserFiles = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return name != "lost+found" || !IsEmptyFolder(folderPath_ + QStringLiteral("/lost+found"));
            });
            return found.volumeHasUserFiles ? Finish(found) : Restore(found);
        }
        if (found.folder == Findings::Folder::kMountedByVolume) {
            if (found.letter == 0) {  // a finished encryption, as the procedure leaves it
                user_.ShowText(QString::fromUtf16(kNothingText).arg(folderPath_));
                return RecoveryResult::kNothingToRecover;
            }
            return Finish(found);
        }
        // Finished with a shortcut, where the folder could not carry a mount; or a folder in
        // its place and the volume loaded elsewhere, as its user chose.
        const bool namedForFolder = found.accessPath == folderPath_ || found.accessPath == givenPath_;
        if ((found.folder == Findings::Folder::kMissing && IsShortcutToVolume(found)) ||
            (found.folder == Findings::Folder::kTaken && !namedForFolder)) {
            user_.ShowText(QString::fromUtf16(kNothingText).arg(folderPath_));
            return RecoveryResult::kNothingToRecover;
        }
        if (!ReachVolume(found)) {
            std::string blockDevice;
            found.volumeBlank = found.letter != 0 &&
                                BlockDeviceOfDriveLetter(NamespaceRoot(), static_cast<char>(found.letter), &blockDevice) &&
                                ProbeFileSystemType(blockDevice).empty();
            if (!found.volumeBlank) {
                if (found.letterGiven) driver_.RemoveDriveLetter(found.letter);
                user_.ShowText(QString::fromUtf16(kUnreachableText).arg(found.containerPath));
                return RecoveryResult::kNotDone;
            }
        }
        return found.volumeHasUserFiles ? Finish(found) : Restore(found);
    }
    // A folder in its place has nothing to do with a container that was written to: only
    // one a cut undo left, never written, is taken care of.
    if (found.folder == Findings::Folder::kTaken && found.containerHasData) {
        user_.ShowText(QString::fromUtf16(kNothingText).arg(folderPath_));
        return RecoveryResult::kNothingToRecover;
    }
    if (!found.containerPath.isEmpty() && found.containerHasData) {
        // Written to, and not served: without the password nobody can look inside.
        user_.ShowText(QString::fromUtf16(kLoadFirstText).arg(found.containerPath));
        return RecoveryResult::kLoadFirst;
    }
    if (!found.temporaryPath.isEmpty() || !found.containerPath.isEmpty()) return Restore(found);
    user_.ShowText(QString::fromUtf16(kNothingText).arg(folderPath_));
    return RecoveryResult::kNothingToRecover;
}

// Files already lie in the volume: the rest follow, and the volume goes on the folder.
RecoveryResult CFolderRecovery::Finish(Findings& found) {
    QStringList notes;
    if (!found.temporaryPath.isEmpty()) {
        if (found.driveRoot.isEmpty()) {
            user_.ShowText(QString::fromUtf16(kUnreachableText).arg(found.containerPath));
            return RecoveryResult::kNotDone;
        }
        if (const int kept = RemoveLeftoverCopies(found.temporaryPath, found.driveRoot); kept > 0) {
            notes << QString::fromUtf16(kKeptCopiesText).arg(kept);
        }
        bytesToMove_ = GetFolderSize(found.temporaryPath);
        std::vector<QString> heldOpen;
        const bool moved = MoveFolderContents(found.temporaryPath, found.driveRoot, this, {}, &heldOpen) &&
                           RemoveEmptyFolders(found.temporaryPath);
        if (!moved) {
            // Not finished while files lie elsewhere: the volume stays on its drive letter
            // and the folder's path free, for another recovery once they can move.
            notes << QString::fromUtf16(kKeptTemporaryText).arg(found.temporaryPath);
            for (const QString& path : heldOpen) notes << QString::fromUtf16(kHeldOpenText).arg(path);
            notes.prepend(QString::fromUtf16(kNotFinishedText).arg(folderPath_, found.driveRoot));
            user_.ShowText(notes.join(QStringLiteral("\r\n")));
            return RecoveryResult::kNotDone;
        }
    }

    if (found.folder == Findings::Folder::kTaken && !found.driveRoot.isEmpty() && !TakeInLateFolder(found, &notes)) {
        notes.prepend(QString::fromUtf16(kNotFinishedText).arg(folderPath_, found.driveRoot));
        user_.ShowText(notes.join(QStringLiteral("\r\n")));
        return RecoveryResult::kNotDone;
    }

    bool linked = found.folder == Findings::Folder::kMountedByVolume;
    if (!linked && (found.folder == Findings::Folder::kEmptyPlaceholder ||
                    (found.folder == Findings::Folder::kMissing && QDir().mkdir(folderPath_)))) {
        linked = SetMountPoint(found.letter, folderPath_);
        if (!linked && found.folder == Findings::Folder::kMissing) QDir().rmdir(folderPath_);
    }
    if (!linked) {
        notes.prepend(QString::fromUtf16(kLeftOnDriveText).arg(folderPath_, found.driveRoot));
        user_.ShowText(notes.join(QStringLiteral("\r\n")));
        return RecoveryResult::kNotDone;
    }
    if (found.letter != 0) driver_.RemoveDriveLetter(found.letter);  // reached through the folder alone
    // Loaded on another folder to be recovered: from now on it belongs on the folder.
    if (found.accessPath != folderPath_ && found.accessPath != givenPath_ && !found.accessPath.isEmpty() &&
        IsVolumeMountedOn(found.device, found.accessPath)) {
        if (DeleteMountPoint(found.accessPath)) notes << QString::fromUtf16(kTakenOffText).arg(found.accessPath);
    }
    notes.prepend(QString::fromUtf16(kFinishedText).arg(folderPath_, found.containerPath));
    user_.ShowText(notes.join(QStringLiteral("\r\n")));
    return RecoveryResult::kFinished;
}

// A plain folder stands at the folder's path while the volume made for it waits on its
// drive letter: a program made it again after the files had moved, and wrote in it. Its
// files join the volume (none replacing one there) and the emptied folder makes way.
// True when the path is free now (found.folder says so); false, with notes saying why,
// when files stayed in it. Anything but a plain folder is left alone (true, unchanged).
bool CFolderRecovery::TakeInLateFolder(Findings& found, QStringList* notes) {
    const std::string path = LocalPath(folderPath_);
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || folder_walk::IsMountRoot(path)) return true;
    std::vector<QString> heldOpen;
    const bool moved = MoveFolderContents(folderPath_, found.driveRoot, this, {}, &heldOpen, true) &&
                       RemoveEmptyFolders(folderPath_);
    for (const QString& held : heldOpen) *notes << QString::fromUtf16(kHeldOpenText).arg(held);
    if (!moved) {
        *notes << QString::fromUtf16(kLateFolderKeptText).arg(folderPath_);
        return false;
    }
    found.folder = Findings::Folder::kMissing;
    return true;
}

// Nothing of the user's lies in the volume: the folder gets its name back first, then
// the volume and the container the cut run made go.
RecoveryResult CFolderRecovery::Restore(Findings& found) {
    QStringList notes;
    bool folderBack = found.temporaryPath.isEmpty();
    if (found.folder == Findings::Folder::kMountedByVolume) {
        // Loaded on the folder for this recovery: off it again, so the folder can come back.
        if (!DeleteMountPoint(folderPath_)) {
            user_.ShowText(QString::fromUtf16(kBusyText));
            return RecoveryResult::kNotDone;
        }
        QDir().rmdir(folderPath_);
    }
    if (!found.temporaryPath.isEmpty()) {
        if (found.folder == Findings::Folder::kEmptyPlaceholder) QDir().rmdir(folderPath_);
        folderBack = renameat2(AT_FDCWD, LocalPath(found.temporaryPath).c_str(), AT_FDCWD,
                               LocalPath(folderPath_).c_str(), RENAME_NOREPLACE) == 0;
        if (!folderBack) notes << QString::fromUtf16(kFolderTakenText).arg(folderPath_, found.temporaryPath);
    }

    // The container goes only when nothing of the user's can be in it: a file system
    // seen empty, or a container the driver never wrote to.
    bool containerMayGo = !found.containerPath.isEmpty() && (found.halfWritten || ContainerIsFor(found.containerPath)) &&
                          (found.served ? found.volumeBlank || (!found.driveRoot.isEmpty() && !found.volumeHasUserFiles)
                                        : !found.containerHasData);
    if (found.served) {
        const bool dismounted = found.letter == 0 || driver_.LockAndDismount(found.letter, 8);
        if (!dismounted) {
            notes << QString::fromUtf16(kBusyText);
            if (folderBack) notes.prepend(QString::fromUtf16(kRestoredText).arg(folderPath_));
            user_.ShowText(notes.join(QStringLiteral("\r\n")));
            return RecoveryResult::kNotDone;
        }
        if (found.letter != 0) driver_.RemoveDriveLetter(found.letter);
        if (!driver_.UnmountVolume(found.device)) {
            notes << QString::fromUtf16(kBusyText);
            containerMayGo = false;
        }
    }
    if (containerMayGo) {
        ::unlink(LocalPath(found.containerPath).c_str());
    } else if (!found.containerPath.isEmpty()) {
        notes << QString::fromUtf16(kKeptContainerText).arg(found.containerPath);
    }
    if (!folderBack) {
        user_.ShowText(notes.join(QStringLiteral("\r\n")));
        return RecoveryResult::kNotDone;
    }
    notes.prepend(QString::fromUtf16(kRestoredText).arg(folderPath_));
    user_.ShowText(notes.join(QStringLiteral("\r\n")));
    return RecoveryResult::kRestored;
}
