// MoveFolderContents: the tree arrives whole, progress comes in order, and a move that
// fails part-way loses nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/volume/folder_utilities.h"
#include "tests/app_volume/scratch_folders.h"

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

// What a tree holds, by relative path: a file's mode, times and bytes, a folder's
// mode, a link's text.
struct Entry {
    char kind;  // 'f', 'd', 'l'
    std::string content;
    mode_t mode = 0;
    int64_t mtime = 0;
    uid_t uid = 0;
    bool operator==(const Entry&) const = default;
};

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
        }
        entries[path.substr(root.size() + 1)] = entry;
    }
    return entries;
}

// Nested folders, empty files, non-ASCII names, symbolic links (one would loop, one
// leads out of the tree), unusual modes and an old modification time.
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
    EXPECT_EQ(Snapshot(destination.path()), before);  // bytes, modes, times, owners, links
    ExpectOnlyFoldersLeft(source.path());
    ExpectProgressInOrder(progress, source.path(), before);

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

}  // namespace
