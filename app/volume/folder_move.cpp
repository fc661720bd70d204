// MoveFolderContents: the move of a folder's files onto a new volume.
//
// The promise: whatever happens part-way (a full disk, an I/O error, the process killed,
// the power cut), every file is whole in the source or whole in the destination. It may
// be in both; it is never in neither, and never cut short under its own name.
//
// Within one file system an entry is renamed, which is atomic. Between file systems
// files are copied in batches. Each file is copied under a temporary name beside its
// final place (".tessaline-move-<pid>-<n>"). When a batch is full, the destination's
// file system is synced once, the copies are renamed to their final names, the file
// system is synced again, and only then are their sources removed. So a temporary name
// always stands for a copy whose source still exists, and a final name always holds a
// whole file. Syncing once a batch instead of once a file, and removing the sources on
// a few threads while the next batch is copied, is what makes a folder of many small
// files move at the speed of the disk.
//
// A copy keeps owner and group, mode, times, extended attributes and ACLs (see
// file_attributes.h); symbolic links stay links, hard links within the folder stay
// linked, and the holes of a sparse file stay holes. Folders, the destination itself
// included, end with the mode and times their source had before the move.
//
// Taking an entry out of a source folder changes the folder's times. They are put back
// after each removal, so that a move cut short (killed, or stopped by a file it cannot
// take) leaves every source folder with its own times, and the move that finishes the
// job later gives them to the destination as this one would have.
//
// Other programs may still write in the folder while it moves. A file that changed
// while it was copied, or before its source was removed, stays in the source; so does
// one that appeared after its folder was listed, and one that a program holds open for
// writing when its batch is put in place, whatever path it opened it by: its next write
// would go to the removed source and be lost. Further passes over the source move
// what is left, until a pass finds nothing more to move.
//
// The move never leaves the source's file system: whatever is mounted below the folder
// (another device, or a bind mount) stays where it is, untouched.
//
// The user who owns both trees may swap a folder for a symbolic link at any moment,
// while the move runs as root. So the move never acts by a full path: it walks from
// open folder to open folder and names each entry within its folder; the steps it
// takes after leaving a folder (a batch put in place, a source removed) reopen the
// folder below the tree's top with no link, ".." or mount on the way (folder_walk.h).
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/volume/file_attributes.h"
#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "platform/posix/unique_fd.h"
#include "platform/system/path_users.h"

using folder_walk::DisplayPath;
using folder_walk::PathAt;

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;
// Passes over the source: the first moves nearly everything, the next ones what changed
// or appeared meanwhile. A file written without pause is left after the last one.
constexpr int kMaxPasses = 4;

// Paths below a tree's top, as the walk builds them: "" is the top itself, "a/b" the
// entry b of its folder a.
std::string Below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string ParentOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string NameOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// A folder's access and modification times, as futimens takes them.
struct FolderTimes {
    struct timespec times[2]{};

    static FolderTimes Of(const struct stat& info) { return {{info.st_atim, info.st_mtim}}; }
    void PutBack(int folder) const { futimens(folder, times); }
};

// An entry below a tree's top, reached afresh: its folder opened beneath the top.
struct EntryBeneath {
    UniqueFd folder;
    std::string name;

    EntryBeneath(int top, const std::string& relative)
        : folder(folder_walk::OpenBeneath(top, ParentOf(relative))), name(NameOf(relative)) {}
    bool valid() const { return folder.valid(); }
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a file was when it was copied. Any write changes its size or its modification
// time; a change of mode, owner or attributes changes its status time.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified{};
    struct timespec changed{};
    bool manyNames = false;  // a hard link: removing one name changes the others' status time

    static FileVersion Of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, info.st_nlink > 1};
    }
    bool SameContent(const FileVersion& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               SameTime(modified, other.modified);
    }
    // True when the file is still what was copied.
    bool StillIs(const struct stat& now) const {
        const FileVersion current = Of(now);
        return SameContent(current) && (manyNames || SameTime(changed, current.changed));
    }
};

// A copy of a file with several names, which later names of the same file link to.
// Paths here and in PendingCopy lie below the tops of source and destination.
struct LinkedCopy {
    std::string partial;      // its name until its batch is made durable
    std::string destination;  // its final name
    FileVersion copied;
    bool inPlace = false;  // renamed to destination
};

// One copy waiting for its batch to be made durable.
struct PendingCopy {
    std::string source;
    std::string partial;
    std::string destination;
    FileVersion copied;
    LinkedCopy* link = nullptr;  // when other names of the file may link to this copy
    bool inPlace = false;
};

bool WriteAll(int fd, const char* data, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// A name in an open folder, removed when its owner goes, unless kept.
class RemovedUnlessKept {
public:
    RemovedUnlessKept(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~RemovedUnlessKept() {
        if (!kept_) unlinkat(folder_, name_.c_str(), 0);
    }
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    void Keep() { kept_ = true; }

private:
    int folder_;
    std::string name_;
    bool kept_ = false;
};

bool SyncFile(int folder, const std::string& name) {
    UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) return fsync(fd.get()) == 0;
    // A symbolic link cannot be opened: its text is part of its folder's entry, which
    // the folder's own sync makes durable once the names are in place.
    struct stat info{};
    return errno == ELOOP && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Removes the sources of copies already durable in the destination, on threads of its
// own, while the copying goes on. One removal can wait milliseconds for the disk (a file
// system that discards freed blocks at once); several at a time share the wait.
class SourceRemover {
public:
    struct Item {
        std::string source;  // below the source's top
        FileVersion copied;
        FolderTimes folderTimes;  // of the source's folder, before the move took anything out
    };

    // sourceTop: the source's top folder, open for as long as this remover.
    explicit SourceRemover(int sourceTop) : sourceTop_(sourceTop) {}
    ~SourceRemover() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    SourceRemover(const SourceRemover&) = delete;
    SourceRemover& operator=(const SourceRemover&) = delete;

    // Queues sources; each is removed only when it is still what was copied.
    void Remove(std::vector<Item> items) {
        {
            std::lock_guard lock(mutex_);
            for (Item& item : items) queue_.push_back(std::move(item));
        }
        while (threads_.size() < kThreads) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: fewer do, or Finish does it all
            }
        }
        wake_.notify_all();
    }

    // Keeps sources without trying to remove them: Finish returns them with the others kept.
    void Keep(std::vector<Item> items) {
        std::lock_guard lock(mutex_);
        for (Item& item : items) kept_.push_back(std::move(item));
    }

    // Waits until every queued source is handled; returns those kept (changed since
    // they were copied, or not removable) and adds the number removed to removed.
    std::vector<Item> Finish(unsigned* removed) {
        std::unique_lock lock(mutex_);
        while (threads_.empty() && !queue_.empty()) HandleNext(lock);
        idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
        *removed += std::exchange(removed_, 0);
        return std::exchange(kept_, {});
    }

private:
    static constexpr size_t kThreads = 8;

    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, with nothing left to do
            HandleNext(lock);
        }
    }

    // Removes the first queued source; called and returning with the lock held.
    void HandleNext(std::unique_lock<std::mutex>& lock) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        const EntryBeneath source(sourceTop_, item.source);
        struct stat now{};
        const bool removed = source.valid() &&
                             fstatat(source.folder.get(), source.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                             item.copied.StillIs(now) && unlinkat(source.folder.get(), source.name.c_str(), 0) == 0;
        if (removed) item.folderTimes.PutBack(source.folder.get());
        lock.lock();
        --busy_;
        if (removed) {
            ++removed_;
        } else {
            kept_.push_back(std::move(item));
        }
        if (queue_.empty() && busy_ == 0) idle_.notify_all();
    }

    const int sourceTop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    unsigned removed_ = 0;
    std::vector<Item> kept_;
    std::vector<std::thread> threads_;  // started with the first removal
};

// A folder the move is in: open (or let go while the move is in one of its subfolders),
// its path below its tree's top, and its status when the move opened it.
struct OpenFolder {
    UniqueFd fd;
    std::string relative;
    struct stat self;
};

class FolderMove {
public:
    FolderMove(std::string source, std::string destination, ICopyCallBack* callback, MoveBatchLimits limits,
               bool keepExisting)
        : source_(std::move(source)),
          destination_(std::move(destination)),
          limits_(limits),
          keepExisting_(keepExisting),
          sourceTop_(open(source_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
          remover_(sourceTop_.get()) {
        context_.callback = callback;
    }
    // Temporary copies that never reached their final names go; their sources are whole.
    ~FolderMove() {
        for (const PendingCopy& copy : pending_) {
            if (copy.inPlace) continue;
            const EntryBeneath partial(destinationFd_.get(), copy.partial);
            if (partial.valid()) unlinkat(partial.folder.get(), partial.name.c_str(), 0);
        }
    }
    FolderMove(const FolderMove&) = delete;
    FolderMove& operator=(const FolderMove&) = delete;

    bool Run() {
        if (!sourceTop_.valid() || !folder_walk::StatEntry(sourceTop_.get(), "", &top_)) return false;
        // Owners and attributes are carried through paths to open folders (PathAt); without
        // /proc they would be lost, and copies left owned by root.
        struct stat throughProc{};
        if (stat(PathAt(sourceTop_.get(), ".").c_str(), &throughProc) != 0 || throughProc.st_ino != top_.info.st_ino) {
            return false;
        }
        destinationFd_ = UniqueFd(open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statfs fileSystem{};
        if (!destinationFd_.valid() || fstatfs(destinationFd_.get(), &fileSystem) != 0 ||
            fstat(destinationFd_.get(), &destinationTop_) != 0) {
            return false;
        }
        // A file system served by a user-space program (NTFS) may not pass a syncfs on
        // to it; each copy and folder is synced on its own there.
        syncEachFile_ = fileSystem.f_type == FUSE_SUPER_MAGIC;

        for (int pass = 0; pass < kMaxPasses; ++pass) {
            moved_ = 0;
            left_ = 0;
            heldOpen_.clear();
            ancestors_ = {};
            ancestors_.Enter(top_.info);
            // Folders of their own: the walk lets them go and takes them back.
            OpenFolder from{folder_walk::OpenBeneath(sourceTop_.get(), ""), "", top_.info};
            OpenFolder to{folder_walk::OpenBeneath(destinationFd_.get(), ""), "", destinationTop_};
            if (!from.fd.valid() || !to.fd.valid() || !MoveFolder(from, to)) {
                CommitBatch();  // what was copied whole before the failure stays moved
                CountRemovedSources();
                return false;
            }
            foldersToFinish_.emplace_back("", top_.info);  // the outermost, finished last
            const bool committed = CommitBatch();
            CountRemovedSources();
            if (!committed) return false;
            if (moved_ == 0) return left_ == 0;  // nothing more to move: done when nothing stayed
        }
        return false;
    }

    // The files the last pass left in the source because programs held them open for
    // writing, as paths in the source.
    std::vector<QString> HeldOpen() const {
        std::vector<QString> paths;
        for (const std::string& relative : heldOpen_) paths.push_back(SourcePath(relative));
        return paths;
    }

private:
    void Report(const QString& path, uint64_t bytesDone) {
        if (context_.callback != nullptr) context_.callback->OnCopyProgress(path, bytesDone);
    }

    QString SourcePath(const std::string& relative) const { return DisplayPath(source_ + "/" + relative); }

    // Moves the entries of one folder; false at a failure that stops the move.
    bool MoveFolder(OpenFolder& from, OpenFolder& to) {
        sourceFolderTimes_.try_emplace(from.relative, FolderTimes::Of(OriginalStatus(from.self)));
        std::vector<std::string> names;
        if (!folder_walk::ListFolder(from.fd.get(), &names)) return false;
        for (const std::string& name : names) {
            folder_walk::WalkEntry entry;
            if (!folder_walk::StatEntry(from.fd.get(), name, &entry)) {
                if (errno == ENOENT) continue;  // removed by another program meanwhile
                return false;
            }
            if (!folder_walk::OnSameMount(top_, entry)) {
                ++left_;  // another file system mounted here is not ours to empty
                continue;
            }
            if (S_ISDIR(entry.info.st_mode)) {
                if (!MoveSubfolder(from, to, name, entry.info)) return false;
                if (!from.fd.valid() || !to.fd.valid()) {
                    ++left_;  // the subfolder was moved away meanwhile: the next pass looks again
                    return true;
                }
                continue;
            }
            context_.currentName = DisplayPath(name);
            Report(SourcePath(Below(from.relative, name)), context_.bytesDone);
            if (!MoveEntry(from, to, name, entry.info)) return false;
        }
        return true;
    }

    // Moves a subfolder; from and to are let go meanwhile and taken back through the
    // subfolders' "..", left invalid when they cannot be.
    bool MoveSubfolder(OpenFolder& from, OpenFolder& to, const std::string& name, const struct stat& info) {
        if (!ancestors_.Enter(info)) return false;  // the tree contains itself
        // Made 0700 with its owner at once, so that a move cut short never leaves a
        // folder of the user's open to others or owned by root; the mode and times
        // follow once its entries are in place. A second pass finds it made.
        const bool madeNow = mkdirat(to.fd.get(), name.c_str(), 0700) == 0;
        struct stat made{};
        bool moved = (madeNow || errno == EEXIST) &&
                     fstatat(to.fd.get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode);
        bool replaced = false;
        if (moved) {
            const std::string relative = Below(from.relative, name);
            file_attributes::KeepOwnerAndExtendedAttributes(PathAt(from.fd.get(), name), info,
                                                            PathAt(to.fd.get(), name));
            Report(SourcePath(relative), context_.bytesDone);
            OpenFolder source{folder_walk::OpenSubfolder(from.fd.get(), name, info), relative, info};
            // A link, a file or another folder took its name since it was examined:
            // whatever it is now is for the next pass to see.
            replaced = !source.fd.valid() && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT || errno == ESTALE);
            if (replaced) {
                ++left_;
                if (madeNow) unlinkat(to.fd.get(), name.c_str(), AT_REMOVEDIR);
            } else {
                OpenFolder destination{folder_walk::OpenSubfolder(to.fd.get(), name, made), relative, made};
                moved = source.fd.valid() && destination.fd.valid();
                if (moved) {
                    // No descriptors held for the folders the move is inside: a deep tree
                    // would need two a level.
                    from.fd.Reset();
                    to.fd.Reset();
                    moved = MoveFolder(source, destination);
                    if (source.fd.valid()) {
                        from.fd = folder_walk::OpenSubfolder(source.fd.get(), "..", from.self);
                    }
                    if (destination.fd.valid()) {
                        to.fd = folder_walk::OpenSubfolder(destination.fd.get(), "..", to.self);
                    }
                }
            }
        }
        ancestors_.Leave();
        if (replaced) return true;
        // The times it had before this move took anything out of it.
        if (moved) foldersToFinish_.emplace_back(Below(to.relative, name), OriginalStatus(info));
        return moved;
    }

    // A source folder's status when the move first came to it: later passes find its
    // times changed by what the move took out.
    const struct stat& OriginalStatus(const struct stat& now) {
        return originalFolders_.try_emplace({now.st_dev, now.st_ino}, now).first->second;
    }

    // One file or symbolic link: a rename when both folders share a file system.
    bool MoveEntry(const OpenFolder& from, const OpenFolder& to, const std::string& name, const struct stat& info) {
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            ++left_;  // devices, pipes and sockets are not data to carry onto a volume
            return true;
        }
        if (keepExisting_ && placed_.count(Below(to.relative, name)) == 0) {
            struct stat existing{};
            if (fstatat(to.fd.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
                ++left_;  // a file of that name is in the destination already, and stays
                return true;
            }
        }
        if (renameat2(from.fd.get(), name.c_str(), to.fd.get(), name.c_str(), keepExisting_ ? RENAME_NOREPLACE : 0) ==
            0) {
            ++moved_;
            sourceFolderTimes_[from.relative].PutBack(from.fd.get());
            if (S_ISREG(info.st_mode)) context_.bytesDone += static_cast<uint64_t>(info.st_size);
            return true;
        }
        if (errno == ENOENT) return true;  // removed by another program meanwhile
        if (errno != EXDEV) return false;
        return S_ISREG(info.st_mode) ? CopyFile(from, to, name) : CopySymlink(from, to, name, info);
    }

    // A new temporary name, made by create in the destination folder (create fails
    // with EEXIST when the name is taken). Empty when none could be made.
    template <typename Create>
    std::string MakePartial(Create create) {
        const std::string prefix = ".tessaline-move-" + std::to_string(getpid()) + "-";
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string candidate = prefix + std::to_string(nextPartial_++);
            if (create(candidate)) return candidate;
            if (errno != EEXIST) break;
        }
        return {};
    }

    bool CopyFile(const OpenFolder& from, const OpenFolder& to, const std::string& name) {
        const std::string source = Below(from.relative, name);
        const std::string destination = Below(to.relative, name);
        UniqueFd in(openat(from.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat before{};
        if (!in.valid()) return errno == ENOENT;  // removed meanwhile: nothing to carry
        if (fstat(in.get(), &before) != 0) return false;
        if (!S_ISREG(before.st_mode)) {
            ++left_;
            return true;
        }
        const FileVersion version = FileVersion::Of(before);
        std::map<std::pair<dev_t, ino_t>, LinkedCopy>::iterator linked = linkedCopies_.end();
        // Looked up whatever its link count says now: the other names may have moved
        // in an earlier batch and their sources gone, leaving this one the last name.
        if (!linkedCopies_.empty()) {
            linked = linkedCopies_.find({before.st_dev, before.st_ino});
            if (linked != linkedCopies_.end() && linked->second.copied.SameContent(version)) {
                // Another name of a file already copied: linked to that copy. A file
                // system without hard links gets a copy of its own.
                const LinkedCopy& first = linked->second;
                const EntryBeneath existing(destinationFd_.get(), first.inPlace ? first.destination : first.partial);
                const std::string partial = MakePartial([&](const std::string& candidate) {
                    return existing.valid() &&
                           linkat(existing.folder.get(), existing.name.c_str(), to.fd.get(), candidate.c_str(), 0) == 0;
                });
                if (!partial.empty()) {
                    // Its status time changes as its other names go: not a change of its own.
                    FileVersion linkedVersion = version;
                    linkedVersion.manyNames = true;
                    pending_.push_back(
                        {source, Below(to.relative, partial), destination, linkedVersion, nullptr, false});
                    context_.bytesDone += static_cast<uint64_t>(before.st_size);
                    return CommitIfFull();
                }
            }
        }

        UniqueFd out;
        const std::string partial = MakePartial([&](const std::string& candidate) {
            out = UniqueFd(
                openat(to.fd.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return out.valid();
        });
        if (partial.empty()) return false;
        RemovedUnlessKept unfinished(to.fd.get(), partial);  // until the copy is whole and joins the batch

        Report(context_.currentName, context_.bytesDone);
        uint64_t copied = 0;
        if (!CopyData(in.get(), out.get(), before.st_size, &copied)) return false;
        file_attributes::KeepOwnerAndExtendedAttributes(in.get(), before, out.get());
        file_attributes::KeepModeAndTimes(before, out.get());
        struct stat after{};
        if (!out.Close() || fstat(in.get(), &after) != 0) return false;
        context_.bytesDone += static_cast<uint64_t>(before.st_size);  // holes count, as in the folder's size
        if (!version.StillIs(after)) {
            ++left_;  // written while it was copied: the copy goes, the file stays for the next pass
            return true;
        }
        unfinished.Keep();
        pending_.push_back({source, Below(to.relative, partial), destination, version, nullptr, false});
        if (before.st_nlink > 1) {
            LinkedCopy& entry = linkedCopies_[{before.st_dev, before.st_ino}];
            entry = {Below(to.relative, partial), destination, version, false};
            pending_.back().link = &entry;
        }
        pendingBytes_ += copied;
        return CommitIfFull();
    }

    // Copies size bytes of in to out at the same offsets, leaving holes as holes.
    bool CopyData(int in, int out, off_t size, uint64_t* copied) {
        if (buffer_.empty()) buffer_.resize(kCopyChunk);
        off_t offset = 0;
        while (offset < size) {
            off_t data = lseek(in, offset, SEEK_DATA);
            if (data < 0 && errno == ENXIO) break;      // only a hole is left
            if (data < 0) data = offset;                // no hole support: all of it is data
            off_t hole = lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
            for (offset = data; offset < hole;) {
                const size_t want = static_cast<size_t>(std::min<off_t>(hole - offset, kCopyChunk));
                const ssize_t got = pread(in, buffer_.data(), want, offset);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return false;
                if (got == 0) return true;  // it shrank: the version check sees it
                if (!WriteAll(out, buffer_.data(), static_cast<size_t>(got), offset)) return false;
                offset += got;
                *copied += static_cast<uint64_t>(got);
                Report(context_.currentName, context_.bytesDone + *copied);
            }
        }
        // A trailing hole, or an empty file: the length alone.
        return ftruncate(out, size) == 0;
    }

    // Recreates one symbolic link with the same link text.
    bool CopySymlink(const OpenFolder& from, const OpenFolder& to, const std::string& name, const struct stat& info) {
        std::vector<char> text(static_cast<size_t>(info.st_size) + 1 > PATH_MAX ? static_cast<size_t>(info.st_size) + 1
                                                                                   : PATH_MAX);
        const ssize_t length = readlinkat(from.fd.get(), name.c_str(), text.data(), text.size());
        if (length < 0) return errno == ENOENT;
        if (static_cast<size_t>(length) >= text.size()) return false;
        const std::string target(text.data(), static_cast<size_t>(length));
        const std::string partial = MakePartial([&](const std::string& candidate) {
            return symlinkat(target.c_str(), to.fd.get(), candidate.c_str()) == 0;
        });
        if (partial.empty()) return false;
        pending_.push_back({Below(from.relative, name), Below(to.relative, partial), Below(to.relative, name),
                            FileVersion::Of(info), nullptr, false});
        file_attributes::KeepOwnerAndExtendedAttributes(PathAt(from.fd.get(), name), info,
                                                        PathAt(to.fd.get(), partial));
        file_attributes::KeepModeAndTimes(info, PathAt(to.fd.get(), partial));
        return CommitIfFull();
    }

    bool CommitIfFull() {
        if (pending_.size() < limits_.files && pendingBytes_ < limits_.bytes) return true;
        return CommitBatch();
    }

    // Makes the batch's copies durable, puts them in place, makes their names durable
    // and only then removes their sources; then gives finished folders their mode and
    // times (renames into a folder change its times).
    bool CommitBatch() {
        if (!pending_.empty()) {
            if (!MakeDurable(false)) return false;
            for (PendingCopy& copy : pending_) {
                // Partial and final name share their folder.
                const EntryBeneath partial(destinationFd_.get(), copy.partial);
                if (!partial.valid() || renameat(partial.folder.get(), partial.name.c_str(), partial.folder.get(),
                                                 NameOf(copy.destination).c_str()) != 0) {
                    return false;
                }
                copy.inPlace = true;
                if (copy.link != nullptr) copy.link->inPlace = true;
                if (keepExisting_) placed_.insert(copy.destination);
            }
        }
        for (const auto& [folder, info] : foldersToFinish_) {
            const UniqueFd finished = folder_walk::OpenBeneath(destinationFd_.get(), folder);
            if (finished.valid()) file_attributes::KeepModeAndTimes(info, finished.get());
        }
        if (!pending_.empty() && !MakeDurable(true)) return false;
        foldersToFinish_.clear();

        // Only now may the sources go. One that changed since it was copied stays for
        // the next pass, which replaces the copy; so does one a program holds open for
        // writing, whose next write would otherwise land in a removed file.
        const std::set<FileIdentity> writing =
            pending_.empty() ? std::set<FileIdentity>() : FilesOpenForWriting(top_.info.st_dev);
        std::vector<SourceRemover::Item> sources;
        std::vector<SourceRemover::Item> held;
        for (PendingCopy& copy : pending_) {
            SourceRemover::Item item{copy.source, copy.copied, sourceFolderTimes_[ParentOf(copy.source)]};
            if (writing.count({copy.copied.device, copy.copied.inode}) != 0) {
                heldOpen_.push_back(item.source);
                held.push_back(std::move(item));
            } else {
                sources.push_back(std::move(item));
            }
        }
        remover_.Keep(std::move(held));
        remover_.Remove(std::move(sources));
        pending_.clear();
        pendingBytes_ = 0;
        return true;
    }

    // Waits for the removal of the sources handed over so far and counts them.
    void CountRemovedSources() {
        for (const SourceRemover::Item& kept : remover_.Finish(&moved_)) {
            ++left_;
            linkedCopies_.erase({kept.copied.device, kept.copied.inode});  // its copy is out of date
        }
    }

    // Syncs the destination: the copies' data (names false), or their names (true).
    bool MakeDurable(bool names) {
        if (!syncEachFile_) return syncfs(destinationFd_.get()) == 0;
        std::string lastSynced;
        bool anySynced = false;  // "" is the top folder, a path like any other
        for (const PendingCopy& copy : pending_) {
            const std::string path = names ? ParentOf(copy.destination) : copy.partial;
            if (anySynced && path == lastSynced) continue;
            if (names) {
                const UniqueFd folder = folder_walk::OpenBeneath(destinationFd_.get(), path);
                if (!folder.valid() || fsync(folder.get()) != 0) return false;
            } else {
                const EntryBeneath file(destinationFd_.get(), path);
                if (!file.valid() || !SyncFile(file.folder.get(), file.name)) return false;
            }
            lastSynced = path;
            anySynced = true;
        }
        return true;
    }

    const std::string source_;
    const std::string destination_;
    const MoveBatchLimits limits_;
    const bool keepExisting_;          // never replace what the destination held before
    std::set<std::string> placed_;     // with keepExisting_: the names this move put in place
    MOVE_PROGRESS_CONTEXT context_;
    folder_walk::WalkEntry top_;
    folder_walk::AncestorFolders ancestors_;
    UniqueFd sourceTop_;
    UniqueFd destinationFd_;
    struct stat destinationTop_{};
    bool syncEachFile_ = false;
    std::vector<char> buffer_;  // one for the whole move: most files are small

    std::vector<PendingCopy> pending_;
    uint64_t pendingBytes_ = 0;
    std::vector<std::pair<std::string, struct stat>> foldersToFinish_;  // below the top, innermost first
    std::map<std::pair<dev_t, ino_t>, struct stat> originalFolders_;
    std::map<std::string, FolderTimes> sourceFolderTimes_;  // by path below the source's top
    std::map<std::pair<dev_t, ino_t>, LinkedCopy> linkedCopies_;
    unsigned long long nextPartial_ = 0;

    SourceRemover remover_;

    unsigned moved_ = 0;  // entries moved in this pass
    unsigned left_ = 0;   // entries this pass found and left in the source
    std::vector<std::string> heldOpen_;  // left in this pass: open for writing elsewhere
};

// True when destination is source or lies below it: the move would chase itself.
bool DestinationInsideSource(const std::string& source, const std::string& destination) {
    char* realSource = realpath(source.c_str(), nullptr);
    char* realDestination = realpath(destination.c_str(), nullptr);
    bool inside = true;  // unresolvable paths are refused
    if (realSource != nullptr && realDestination != nullptr) {
        inside = !IsPathOutside(QString::fromLocal8Bit(realDestination), QString::fromLocal8Bit(realSource), false);
    }
    std::free(realSource);
    std::free(realDestination);
    return inside;
}

}  // namespace

bool MoveFolderContents(const QString& source, const QString& destination, ICopyCallBack* callback,
                        MoveBatchLimits limits, std::vector<QString>* heldOpen, bool keepExisting) {
    const std::string from = folder_walk::LocalPath(source);
    const std::string to = folder_walk::LocalPath(destination);
    if (DestinationInsideSource(from, to)) {
        return false;
    }
    FolderMove move(from, to, callback, limits, keepExisting);
    const bool moved = move.Run();
    if (heldOpen != nullptr) *heldOpen = move.HeldOpen();
    return moved;
}
