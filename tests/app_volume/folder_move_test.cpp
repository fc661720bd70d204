// MoveFolderContents: the tree arrives whole, progress comes in order, and a move that
// fails part-way loses nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QString>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/volume/folder_utilities.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/path_holder.h"

namespace {

namespace fs = std::filesystem;

class ProgressRecorder : public ICopyCallBack {
public:
    void OnCopyProgress(const QString& path, uint64_t bytesDone) override {
        calls.emplace_back(path.toStdString(), bytesDone);
    }
    std::vector<std::pair<std::string, uint64_t>> calls;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

std::string Pattern(size_t length, char seed) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(seed + i * 7 + i / 4096);
    }
    return text;
}

// What a tree holds, by relative path: a file's mode, times, bytes, link count and
// extended attributes, a folder's mode, a link's text.
struct Entry {
    char kind;  // 'f', 'd', 'l'
    std::string content;
    mode_t mode = 0;
    int64_t mtime = 0;
    uid_t uid = 0;
    nlink_t links = 0;
    std::string attributes;
    bool operator==(const Entry&) const = default;
};

// "name=value;" for every extended attribute of the file.
std::string AttributesOf(const std::string& path) {
    char names[4096];
    const ssize_t length = llistxattr(path.c_str(), names, sizeof(names));
    std::string text;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[1024];
        const ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof(value));
        text += std::string(names + at) + "=" + std::string(value, size > 0 ? static_cast<size_t>(size) : 0) + ";";
    }
    return text;
}

std::map<std::string, Entry> Snapshot(const std::string& root) {
    std::map<std::string, Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string path = item.path().string();
        struct stat info{};
        lstat(path.c_str(), &info);
        Entry entry;
        entry.uid = info.st_uid;
        if (S_ISLNK(info.st_mode)) {
            entry.kind = 'l';
            entry.content = fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(info.st_mode)) {
            entry.kind = 'd';
            entry.mode = info.st_mode & 07777;
        } else {
            entry.kind = 'f';
            entry.content = ReadAll(path);
            entry.mode = info.st_mode & 07777;
            entry.mtime = info.st_mtim.tv_sec;
            entry.links = info.st_nlink;
            entry.attributes = AttributesOf(path);
        }
        entries[path.substr(root.size() + 1)] = entry;
    }
    return entries;
}

// Nested folders, empty files, non-ASCII names, symbolic links (one would loop, one
// leads out of the tree), unusual modes, an old modification time, a hard-link pair,
// an extended attribute and a sparse file (8 MiB with 4 KiB of data in the middle).
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/a/b/empty folder");
    fs::create_directories(root + "/文件夹");
    WriteFile(root + "/Überprüfung.txt", Pattern(1000, 'u'), 0640);
    WriteFile(root + "/empty", "");
    WriteFile(root + "/a/b/c/deep.txt", "deep", 0600);
    WriteFile(root + "/a/b/c/empty", "");
    WriteFile(root + "/文件夹/数据.bin", Pattern(5 * 1024 * 1024 / 2, 'd'), 0755);
    chmod((root + "/a/b").c_str(), 0750);
    fs::create_symlink("a/b", root + "/link to b");
    fs::create_symlink("..", root + "/a/up");
    fs::create_symlink("/etc/passwd", root + "/a/outside");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (root + "/Überprüfung.txt").c_str(), old, 0);
    if (geteuid() == 0) {
        chown((root + "/a/b/c/deep.txt").c_str(), 1234, 5678);
    }
    WriteFile(root + "/a/linked", "one file, two names");
    link((root + "/a/linked").c_str(), (root + "/a/b/linked too").c_str());
    setxattr((root + "/Überprüfung.txt").c_str(), "user.origin", "scanner", 7, 0);
    const int sparse = open((root + "/sparse.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pwrite(sparse, Pattern(4096, 's').data(), 4096, 4 << 20);
    ftruncate(sparse, 8 << 20);
    close(sparse);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first{};
    struct stat second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int64_t AllocatedBytes(const std::string& path) {
    struct stat info{};
    stat(path.c_str(), &info);
    return static_cast<int64_t>(info.st_blocks) * 512;
}

// Every call that names a source entry carries the bytes of the files completed
// before it; a file's size counts once the next entry is reported.
void ExpectProgressInOrder(const ProgressRecorder& progress, const std::string& source,
                           const std::map<std::string, Entry>& tree) {
    uint64_t expected = 0;
    uint64_t pending = 0;
    uint64_t last = 0;
    for (const auto& [path, bytes] : progress.calls) {
        EXPECT_GE(bytes, last) << path;
        last = bytes;
        if (path.rfind(source + "/", 0) != 0) {
            continue;  // a chunk of a copy, reported by name
        }
        expected += pending;
        const auto entry = tree.find(path.substr(source.size() + 1));
        ASSERT_NE(entry, tree.end()) << path;
        pending = entry->second.kind == 'f' ? entry->second.content.size() : 0;
        EXPECT_EQ(bytes, expected) << path;
    }
    EXPECT_EQ(progress.calls.empty(), tree.empty());
}

void ExpectOnlyFoldersLeft(const std::string& source) {
    for (const auto& item : fs::recursive_directory_iterator(source)) {
        EXPECT_TRUE(item.is_directory() && !item.is_symlink()) << item.path() << " stayed behind";
    }
}

TEST(MoveFolderContents, EmptyFolderCallsNoCallback) {
    ScratchFolder source;
    ScratchFolder destination;
    ProgressRecorder progress;
    EXPECT_TRUE(MoveFolderContents(QString::fromStdString(source.path()),
                                   QString::fromStdString(destination.path()), &progress));
    EXPECT_TRUE(progress.calls.empty());
}

TEST(MoveFolderContents, TreeWithinOneFileSystemArrivesWhole) {
    ScratchFolder source;
    ScratchFolder destination;
    MakeTree(source.path());
    const auto before = Snapshot(source.path());
    ProgressRecorder progress;
    ASSERT_TRUE(MoveFolderContents(QString::fromStdString(source.path()),
                                   QString::fromStdString(destination.path()), &progress));
    EXPECT_EQ(Snapshot(destination.path()), before);
    ExpectOnlyFoldersLeft(source.path());
    ExpectProgressInOrder(progress, source.path(), before);
}

TEST(MoveFolderContents, TreeAcrossFileSystemsArrivesWholeWithChunkProgress) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs source(64ull << 20);
    ScratchTmpfs destination(64ull << 20);
    ASSERT_TRUE(source.mounted() && destination.mounted());
    MakeTree(source.path());
    const auto before = Snapshot(source.path());
    ProgressRecorder progress;
    ASSERT_TRUE(MoveFolderContents(QString::fromStdString(source.path()),
                                   QString::fromStdString(destination.path()), &progress));
    EXPECT_EQ(Snapshot(destination.path()), before);  // bytes, modes, times, owners, links, attributes
    ExpectOnlyFoldersLeft(source.path());
    ExpectProgressInOrder(progress, source.path(), before);
    EXPECT_TRUE(SameFile(destination.path() + "/a/linked", destination.path() + "/a/b/linked too"));
    EXPECT_LE(AllocatedBytes(destination.path() + "/sparse.img"), 64 * 1024);

    // The 2.5 MiB file is copied in 1 MiB chunks, reported by its name alone.
    const std::string bigPath = source.path() + "/文件夹/数据.bin";
    auto start = progress.calls.begin();
    while (start != progress.calls.end() && start->first != bigPath) {
        ++start;
    }
    ASSERT_NE(start, progress.calls.end());
    const uint64_t base = start->second;
    std::vector<uint64_t> chunks;
    for (auto call = start + 1; call != progress.calls.end() && call->first == "数据.bin"; ++call) {
        chunks.push_back(call->second - base);
    }
    EXPECT_EQ(chunks, (std::vector<uint64_t>{0, 1 << 20, 2 << 20, 5 << 19}));
}

TEST(MoveFolderContents, FullDestinationLosesNoFile) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs source(64ull << 20);
    ScratchTmpfs destination(1ull << 20);
    ASSERT_TRUE(source.mounted() && destination.mounted());
    fs::create_directories(source.path() + "/sub");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i) {
        const std::string name = (i % 2 ? "sub/file" : "file") + std::to_string(i);
        files[name] = Pattern(300 * 1024, static_cast<char>('a' + i));
        WriteFile(source.path() + "/" + name, files[name]);
    }

    EXPECT_FALSE(MoveFolderContents(QString::fromStdString(source.path()),
                                    QString::fromStdString(destination.path()), nullptr));

    int arrived = 0;
    for (const auto& [name, content] : files) {
        const bool inSource = fs::exists(source.path() + "/" + name);
        const bool inDestination = fs::exists(destination.path() + "/" + name);
        EXPECT_NE(inSource, inDestination) << name;
        EXPECT_EQ(ReadAll((inSource ? source.path() : destination.path()) + "/" + name), content) << name;
        arrived += inDestination;
    }
    EXPECT_GT(arrived, 0);
    // No partial copy is left under any name.
    for (const auto& item : fs::recursive_directory_iterator(destination.path())) {
        if (!item.is_directory()) {
            EXPECT_TRUE(files.count(item.path().string().substr(destination.path().size() + 1)))
                << item.path() << " left behind";
        }
    }
}

TEST(MoveFolderContents, RefusesDestinationInsideSource) {
    ScratchFolder source;
    fs::create_directories(source.path() + "/inner");
    WriteFile(source.path() + "/file", "x");
    EXPECT_FALSE(MoveFolderContents(QString::fromStdString(source.path()),
                                    QString::fromStdString(source.path() + "/inner"), nullptr));
    EXPECT_EQ(ReadAll(source.path() + "/file"), "x");
}

TEST(MoveFolderContents, SpecialFileStopsTheMoveAndStays) {
    ScratchFolder source;
    ScratchFolder destination;
    ASSERT_EQ(mkfifo((source.path() + "/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(MoveFolderContents(QString::fromStdString(source.path()),
                                    QString::fromStdString(destination.path()), nullptr));
    EXPECT_TRUE(fs::is_fifo(source.path() + "/pipe"));
}


// Lines in a file written by LineWriter: true when they are 0, 1, ... count-1.
bool HoldsLines(const std::string& path, int count) {
    std::ifstream in(path);
    std::string line;
    int next = 0;
    while (std::getline(in, line)) {
        if (line != std::to_string(next)) return false;
        ++next;
    }
    return next == count;
}

// A program keeps a file open for appending while the folder moves to another file
// system: removing its source would send every later line into a deleted file. The
// file stays, named, and every line is in it; once the writer is done, it moves.
TEST(MoveFolderContents, AFileHeldOpenForWritingStaysNamedAndLosesNoLine) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs source(16ull << 20);
    ScratchTmpfs destination(16ull << 20);
    ASSERT_TRUE(source.mounted() && destination.mounted());
    fs::create_directories(source.path() + "/logs");
    WriteFile(source.path() + "/a.txt", "a");
    WriteFile(source.path() + "/logs/slow.log", "");
    WriteFile(source.path() + "/logs/done.log", "done");
    LineWriter writer(source.path() + "/logs/slow.log", 5);
    ASSERT_TRUE(writer.started());

    std::vector<QString> held;
    EXPECT_FALSE(MoveFolderContents(QString::fromStdString(source.path()),
                                    QString::fromStdString(destination.path()), nullptr, {}, &held));
    EXPECT_EQ(held, std::vector<QString>{QString::fromStdString(source.path() + "/logs/slow.log")});
    EXPECT_EQ(ReadAll(destination.path() + "/a.txt"), "a");
    EXPECT_EQ(ReadAll(destination.path() + "/logs/done.log"), "done");
    EXPECT_FALSE(fs::exists(source.path() + "/a.txt"));
    usleep(50 * 1000);  // lines written after the move ended still land in the file
    writer.Stop();
    EXPECT_GT(writer.written(), 0);
    EXPECT_TRUE(HoldsLines(source.path() + "/logs/slow.log", writer.written()));

    held.clear();
    EXPECT_TRUE(MoveFolderContents(QString::fromStdString(source.path()),
                                   QString::fromStdString(destination.path()), nullptr, {}, &held));
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(HoldsLines(destination.path() + "/logs/slow.log", writer.written()));
}

// Calls a hook on every progress report, after recording it.
class ProgressHook : public ProgressRecorder {
public:
    explicit ProgressHook(std::function<void(const std::string&, uint64_t)> hook) : hook_(std::move(hook)) {}
    void OnCopyProgress(const QString& path, uint64_t bytesDone) override {
        ProgressRecorder::OnCopyProgress(path, bytesDone);
        hook_(path.toStdString(), bytesDone);
    }

private:
    std::function<void(const std::string&, uint64_t)> hook_;
};

// Other programs at work in the folder while it moves: a file created after its folder
// was listed, a file written while it is copied, and one written after its copy was
// made but before its source could go. Each arrives in its latest state.
TEST(MoveFolderContents, FilesThatAppearOrChangeDuringTheMoveArriveInTheirLastState) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs source(64ull << 20);
    ScratchTmpfs destination(64ull << 20);
    ASSERT_TRUE(source.mounted() && destination.mounted());
    const std::string& from = source.path();
    WriteFile(from + "/big.bin", Pattern(3 << 20, 'b'));
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) WriteFile(from + "/" + name, name);

    std::string firstSmall;  // the first small file copied, changed when the next one is
    bool created = false, grown = false, rewritten = false;
    ProgressHook progress([&](const std::string& path, uint64_t) {
        if (!created) {
            WriteFile(from + "/late.txt", "created during the move");
            created = true;
        }
        if (path == "big.bin" && !grown) {  // a chunk of big.bin was just copied
            std::ofstream(from + "/big.bin", std::ios::app) << "appended while copied";
            grown = true;
        }
        if (path.ends_with(".txt") && path.rfind(from + "/", 0) == 0) {
            if (firstSmall.empty()) {
                firstSmall = path;
            } else if (!rewritten && path != firstSmall) {
                WriteFile(firstSmall, "rewritten after its copy");
                rewritten = true;
            }
        }
    });
    ASSERT_TRUE(MoveFolderContents(QString::fromStdString(from), QString::fromStdString(destination.path()),
                                   &progress));
    ASSERT_TRUE(created && grown && rewritten);

    EXPECT_EQ(ReadAll(destination.path() + "/late.txt"), "created during the move");
    EXPECT_EQ(ReadAll(destination.path() + "/big.bin"), Pattern(3 << 20, 'b') + "appended while copied");
    const std::string rewrittenName = firstSmall.substr(from.size());
    EXPECT_EQ(ReadAll(destination.path() + rewrittenName), "rewritten after its copy");
    ExpectOnlyFoldersLeft(from);
    for (const auto& item : fs::directory_iterator(destination.path())) {
        EXPECT_EQ(item.path().filename().string().rfind(".tessaline-move-", 0), std::string::npos) << item.path();
    }
}

// Whatever is mounted below the folder, another file system or a bind mount of the
// same one, a folder or a single file, is neither counted, nor moved, nor deleted.
TEST(MoveFolderContents, MountsBelowTheFolderAreLeftAlone) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs disk(16ull << 20);
    ScratchTmpfs other(16ull << 20);
    ScratchTmpfs destination(16ull << 20);
    ASSERT_TRUE(disk.mounted() && other.mounted() && destination.mounted());
    const std::string folder = disk.path() + "/folder";
    const std::string outside = disk.path() + "/outside";  // same device as the folder
    fs::create_directories(folder + "/bound");
    fs::create_directories(folder + "/other disk");
    fs::create_directories(outside);
    WriteFile(folder + "/mine.txt", "12345");
    WriteFile(folder + "/single", "");
    WriteFile(outside + "/kept.txt", "outside the folder");
    WriteFile(outside + "/single file", "a file mounted on a file");
    WriteFile(other.path() + "/on the other disk.txt", "another file system");

    struct Mounts {
        std::vector<std::string> points;
        ~Mounts() {
            for (auto point = points.rbegin(); point != points.rend(); ++point) umount2(point->c_str(), MNT_DETACH);
        }
    } mounts;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {outside, folder + "/bound"},
             {outside + "/single file", folder + "/single"},
             {other.path(), folder + "/other disk"}}) {
        ASSERT_EQ(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << to << ": " << std::strerror(errno);
        mounts.points.push_back(to);
    }

    EXPECT_EQ(GetFolderSize(QString::fromStdString(folder)), 5u);
    EXPECT_FALSE(MoveFolderContents(QString::fromStdString(folder), QString::fromStdString(destination.path()),
                                    nullptr));  // the mounts stay behind
    EXPECT_EQ(ReadAll(destination.path() + "/mine.txt"), "12345");
    EXPECT_FALSE(fs::exists(destination.path() + "/single"));
    EXPECT_FALSE(fs::exists(destination.path() + "/bound"));
    EXPECT_FALSE(fs::exists(destination.path() + "/other disk"));

    EXPECT_TRUE(DeleteFolderTree(QString::fromStdString(folder)));
    EXPECT_FALSE(RemoveEmptyFolders(QString::fromStdString(folder)));
    EXPECT_EQ(ReadAll(outside + "/kept.txt"), "outside the folder");
    EXPECT_EQ(ReadAll(outside + "/single file"), "a file mounted on a file");
    EXPECT_EQ(ReadAll(other.path() + "/on the other disk.txt"), "another file system");
}

// The owner of the folder swaps a subfolder for a symbolic link to a folder outside it,
// on the same disk, just as the move comes to it (the move runs as root). The link is
// never followed: the outside folder keeps its file, and every file of the tree ends up
// whole in the source or in the destination; the link itself moves as a link.
void MoveWhileASubfolderBecomesALink(const std::string& disk, const std::string& to) {
    const std::string from = disk + "/folder";
    const std::string outside = disk + "/outside";
    fs::create_directories(outside);
    WriteFile(outside + "/secret.txt", "not the user's");
    fs::create_directories(from + "/sub/deeper");
    WriteFile(from + "/top.txt", "top");
    WriteFile(from + "/sub/inner.txt", "inner");
    WriteFile(from + "/sub/deeper/deep.txt", "deep");

    bool swapped = false;
    ProgressHook progress([&](const std::string& path, uint64_t) {
        if (path == from + "/sub" && !swapped) {
            swapped = fs::exists(from + "/sub/inner.txt");  // still the folder, not yet the link
            fs::rename(from + "/sub", from + "/sub moved");
            fs::create_symlink(outside, from + "/sub");
        }
    });
    EXPECT_TRUE(MoveFolderContents(QString::fromStdString(from), QString::fromStdString(to), &progress));
    ASSERT_TRUE(swapped);

    EXPECT_EQ(ReadAll(outside + "/secret.txt"), "not the user's");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    for (const auto& [name, content] : std::map<std::string, std::string>{
             {"top.txt", "top"}, {"sub moved/inner.txt", "inner"}, {"sub moved/deeper/deep.txt", "deep"}}) {
        const std::string inSource = from + "/" + name;
        const std::string inDestination = to + "/" + name;
        EXPECT_EQ(ReadAll(fs::exists(inDestination) ? inDestination : inSource), content) << name;
    }
    EXPECT_FALSE(fs::exists(to + "/secret.txt") || fs::exists(to + "/sub moved/secret.txt"));
    EXPECT_TRUE(fs::is_symlink(to + "/sub"));
}

TEST(MoveFolderContents, SubfolderSwappedForALinkDuringTheMoveIsNotFollowed) {
    {
        SCOPED_TRACE("within one file system");
        ScratchFolder disk;
        ScratchFolder destination;
        MoveWhileASubfolderBecomesALink(disk.path(), destination.path());
    }
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << "across file systems: " << why;
    }
    SCOPED_TRACE("across file systems");
    ScratchTmpfs disk(16ull << 20);
    ScratchTmpfs destination(16ull << 20);
    ASSERT_TRUE(disk.mounted() && destination.mounted());
    MoveWhileASubfolderBecomesALink(disk.path(), destination.path());
}

// The owner moves a subfolder into another one while the move is inside it: the move
// cannot go back up the way it came, ends that pass there, and the next pass finds the
// rest where it went.
TEST(MoveFolderContents, SubfolderMovedElsewhereDuringTheMoveLosesNothing) {
    ScratchFolder source;
    ScratchFolder destination;
    const std::string& from = source.path();
    fs::create_directories(from + "/sub");
    fs::create_directories(from + "/other");
    for (const char* name : {"top.txt", "sub/a.txt", "sub/b.txt"}) WriteFile(from + "/" + name, name);

    bool moved = false;
    ProgressHook progress([&](const std::string& path, uint64_t) {
        if (!moved && path.rfind(from + "/sub/", 0) == 0) {
            fs::rename(from + "/sub", from + "/other/sub");
            moved = true;
        }
    });
    EXPECT_TRUE(MoveFolderContents(QString::fromStdString(from), QString::fromStdString(destination.path()),
                                   &progress));
    ASSERT_TRUE(moved);
    ExpectOnlyFoldersLeft(from);
    EXPECT_EQ(ReadAll(destination.path() + "/top.txt"), "top.txt");
    for (const std::string name : {"a.txt", "b.txt"}) {
        const std::string there = destination.path() + "/sub/" + name;
        const std::string movedThere = destination.path() + "/other/sub/" + name;
        EXPECT_EQ(ReadAll(fs::exists(there) ? there : movedThere), "sub/" + name);
    }
}

// The move is killed outright at many points, batches of 3 copies at a time: every file
// is whole under its own name in the source or in the destination (or both); the only
// other entries in the destination are temporary copies.
TEST(MoveFolderContents, KilledAtAnyPointLeavesEveryFileWhole) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (int killAt : {1, 2, 4, 6, 9, 12, 15, 18, 22, 26}) {
        SCOPED_TRACE("killed at progress report " + std::to_string(killAt));
        ScratchTmpfs source(64ull << 20);
        ScratchTmpfs destination(64ull << 20);
        ASSERT_TRUE(source.mounted() && destination.mounted());
        std::map<std::string, std::string> files;
        fs::create_directories(source.path() + "/sub/deeper");
        for (int i = 0; i < 12; ++i) {
            const std::string name = std::string(i % 3 == 0 ? "" : i % 3 == 1 ? "sub/" : "sub/deeper/") + "file" +
                                     std::to_string(i);
            files[name] = Pattern(i == 5 ? (3 << 20) + 17 : 1000 + i, static_cast<char>('a' + i));
            WriteFile(source.path() + "/" + name, files[name]);
        }

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int reports = 0;
            ProgressHook progress([&](const std::string&, uint64_t) {
                if (++reports == killAt) raise(SIGKILL);
            });
            MoveFolderContents(QString::fromStdString(source.path()), QString::fromStdString(destination.path()),
                               &progress, MoveBatchLimits{3, 1ull << 30});
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move ended before report " << killAt;

        for (const auto& [name, content] : files) {
            const std::string inSource = source.path() + "/" + name;
            const std::string inDestination = destination.path() + "/" + name;
            EXPECT_TRUE(fs::exists(inSource) || fs::exists(inDestination)) << name << " is nowhere";
            if (fs::exists(inSource)) {
                EXPECT_EQ(ReadAll(inSource), content) << name;
            }
            if (fs::exists(inDestination)) {
                EXPECT_EQ(ReadAll(inDestination), content) << name;
            }
        }
        for (const auto& item : fs::recursive_directory_iterator(destination.path())) {
            const std::string relative = item.path().string().substr(destination.path().size() + 1);
            if (item.is_directory() || files.count(relative)) continue;
            EXPECT_EQ(item.path().filename().string().rfind(".tessaline-move-", 0), 0u) << relative;
        }
    }
}

TEST(RemoveEmptyFolders, RemovesOnlyFoldersThatHoldNothing) {
    ScratchFolder scratch;
    const std::string root = scratch.path() + "/tree";
    fs::create_directories(root + "/empty/emptier");
    fs::create_directories(root + "/kept/deep");
    WriteFile(root + "/kept/deep/late.txt", "arrived late");
    EXPECT_FALSE(RemoveEmptyFolders(QString::fromStdString(root)));
    EXPECT_FALSE(fs::exists(root + "/empty"));
    EXPECT_EQ(ReadAll(root + "/kept/deep/late.txt"), "arrived late");

    fs::remove(root + "/kept/deep/late.txt");
    EXPECT_TRUE(RemoveEmptyFolders(QString::fromStdString(root)));
    EXPECT_FALSE(fs::exists(root));
}

// Lowers the limit on open descriptors so that only spare more can be opened, for as
// long as it lives.
class FewDescriptors {
public:
    explicit FewDescriptors(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        std::set<int> open;
        for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
            open.insert(std::stoi(item.path().filename().string()));
        }
        int limit = 0;
        for (int free = 0; free < spare; ++limit) {
            if (open.count(limit) == 0) ++free;
        }
        struct rlimit few = saved_;
        few.rlim_cur = static_cast<rlim_t>(limit);
        setrlimit(RLIMIT_NOFILE, &few);
    }
    ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

private:
    struct rlimit saved_{};
};

// A tree far deeper than the descriptors a process may open: the walks hold none for
// the folders they are inside, so every one of them reaches the bottom.
// One file with names in folders that fall in different batches (x/h, y/h and top_h,
// each folder fuller than a batch): the names stay one file, though by the time the last
// is reached the sources of the others are gone and its link count says 1.
TEST(MoveFolderContents, HardLinksStayLinkedAcrossBatches) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs source(16ull << 20);
    ScratchTmpfs destination(16ull << 20);
    ASSERT_TRUE(source.mounted() && destination.mounted());
    for (const char* folder : {"/x", "/y"}) {
        fs::create_directories(source.path() + folder);
        for (int i = 0; i < 40; ++i) WriteFile(source.path() + folder + "/f" + std::to_string(i), std::to_string(i));
    }
    WriteFile(source.path() + "/x/h", "one file, three names");
    ASSERT_EQ(link((source.path() + "/x/h").c_str(), (source.path() + "/y/h").c_str()), 0);
    ASSERT_EQ(link((source.path() + "/x/h").c_str(), (source.path() + "/top_h").c_str()), 0);

    EXPECT_TRUE(MoveFolderContents(QString::fromStdString(source.path()), QString::fromStdString(destination.path()),
                                   nullptr, MoveBatchLimits{16, 1 << 20}));
    EXPECT_TRUE(SameFile(destination.path() + "/x/h", destination.path() + "/y/h"));
    EXPECT_TRUE(SameFile(destination.path() + "/x/h", destination.path() + "/top_h"));
    EXPECT_EQ(ReadAll(destination.path() + "/y/h"), "one file, three names");
    ExpectOnlyFoldersLeft(source.path());
}

// A tree whose paths pass PATH_MAX (300 levels of 15-character names, a file on each)
// moves whole onto another file system in several batches: each batch is put in place
// by opening its folders one piece of the path at a time, never by one long path.
TEST(MoveFolderContents, ATreeWhosePathsPassPathMaxMovesWhole) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs source(16ull << 20);
    ScratchTmpfs destination(16ull << 20);
    ASSERT_TRUE(source.mounted() && destination.mounted());
    constexpr int kLevels = 300;
    const std::string name = "level-of-15-chr";
    ASSERT_EQ(name.size(), 15u);
    const std::string top = source.path() + "/tree";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kLevels && folder >= 0; ++level) {
        const int file = openat(folder, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string text = std::to_string(level);
        ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(file);
        ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
        const int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        folder = sub;
    }
    ASSERT_GE(folder, 0);
    close(folder);

    const QString from = QString::fromStdString(top);
    const QString to = QString::fromStdString(destination.path());
    EXPECT_TRUE(MoveFolderContents(from, to, nullptr, MoveBatchLimits{64, 1 << 20}));
    // Every level arrived, read folder by folder.
    folder = open(destination.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int levels = 0;
    while (folder >= 0 && levels < kLevels) {
        char text[16] = {};
        const int file = openat(folder, "f.txt", O_RDONLY | O_CLOEXEC);
        if (file < 0 || read(file, text, sizeof(text) - 1) <= 0 || std::string(text) != std::to_string(levels)) {
            if (file >= 0) close(file);
            break;
        }
        close(file);
        ++levels;
        const int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        folder = sub;
    }
    if (folder >= 0) close(folder);
    EXPECT_EQ(levels, kLevels);
    EXPECT_TRUE(RemoveEmptyFolders(from));  // only folders stayed
}

TEST(FolderWalks, ATreeDeeperThanTheDescriptorLimitIsWalkedWhole) {
    ScratchFolder source;
    ScratchFolder destination;
    std::string bottom;
    for (int level = 0; level < 200; ++level) bottom += "/d";
    fs::create_directories(source.path() + bottom);
    WriteFile(source.path() + bottom + "/bottom.txt", "at the bottom");
    const QString from = QString::fromStdString(source.path());
    const QString to = QString::fromStdString(destination.path());

    FewDescriptors limit(32);
    EXPECT_EQ(GetFolderSize(from), 13u);
    EXPECT_TRUE(MoveFolderContents(from, to, nullptr));
    EXPECT_EQ(ReadAll(destination.path() + bottom + "/bottom.txt"), "at the bottom");
    EXPECT_TRUE(RemoveEmptyFolders(from));
    EXPECT_FALSE(fs::exists(source.path()));
    EXPECT_TRUE(DeleteFolderTree(to));
    EXPECT_TRUE(fs::is_empty(destination.path()));
}

}  // namespace
