// Which processes use a folder: child processes that hold it in each way a program can
// (working folder, root folder, open file, mapping), found with the path they use; a
// neighbour whose name merely begins the same way and this process itself are not.
// Held through another path (a bind mount), a folder's files are found by what they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/system/path_users.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/path_holder.h"

namespace fs = std::filesystem;

namespace {

const PathUser* Find(const std::vector<PathUser>& users, pid_t pid) {
    for (const PathUser& user : users) {
        if (user.pid == pid) return &user;
    }
    return nullptr;
}

TEST(ProcessesUsingPath, FindsEveryKindOfUseInsideTheFolderOnly) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string base = fs::canonical(scratch.path()).string();
    const std::string folder = base + "/Docs";
    fs::create_directories(folder + "/sub");
    fs::create_directories(base + "/Docs2");
    std::ofstream(folder + "/open.txt") << "open";
    std::ofstream(folder + "/sub/mapped.bin") << "mapped";

    struct Case {
        PathUse use;
        std::string path;
        std::string name;
        bool inside;
    };
    std::vector<Case> cases = {
        {PathUse::WorkingFolder, folder + "/sub", "holds-cwd", true},
        {PathUse::OpenFile, folder + "/open.txt", "holds-file", true},
        {PathUse::MappedFile, folder + "/sub/mapped.bin", "holds-map", true},
        {PathUse::WorkingFolder, folder, "holds-folder", true},
        // "Docs2" begins like "Docs" but lies outside it.
        {PathUse::WorkingFolder, base + "/Docs2", "holds-neighbour", false},
    };
    if (geteuid() == 0) {
        cases.push_back({PathUse::RootFolder, folder + "/sub", "holds-root", true});
    }
    std::vector<std::unique_ptr<PathHolder>> holders;
    for (const Case& c : cases) {
        holders.push_back(std::make_unique<PathHolder>(c.use, c.path, c.name));
        ASSERT_TRUE(holders.back()->held()) << c.name;
    }
    // This process holds a file there too, and is left out.
    const int own = open((folder + "/open.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);

    const std::vector<PathUser> users = ProcessesUsingPath(folder);
    for (size_t i = 0; i < cases.size(); ++i) {
        const PathUser* user = Find(users, holders[i]->pid());
        if (!cases[i].inside) {
            EXPECT_EQ(user, nullptr) << cases[i].name;
            continue;
        }
        ASSERT_NE(user, nullptr) << cases[i].name;
        EXPECT_EQ(user->command, cases[i].name);
        EXPECT_EQ(user->path, cases[i].path) << cases[i].name;
    }
    EXPECT_EQ(Find(users, getpid()), nullptr);
    // A trailing separator names the same place.
    EXPECT_EQ(ProcessesUsingPath(folder + "/").size(), users.size());

    // Once they let go, nobody uses the folder.
    holders.clear();
    EXPECT_TRUE(ProcessesUsingPath(folder).empty());
    close(own);
}

// The folder is also reachable through a bind mount of its parent: programs that opened
// its files by that other path use it all the same, found by what they hold; a program
// holding a file outside it is not. Only those that may write are writers.
TEST(ProcessesUsingTree, FindsFilesAndFoldersHeldThroughAnotherPath) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs disk(4u << 20);
    ASSERT_TRUE(disk.mounted());
    const std::string parent = disk.path() + "/P";
    const std::string folder = parent + "/docs";
    const std::string alias = disk.path() + "/alias";
    fs::create_directories(folder + "/sub");
    fs::create_directories(alias);
    std::ofstream(folder + "/slow.log") << "line\n";
    std::ofstream(folder + "/sub/read.txt") << "read";
    std::ofstream(folder + "/sub/mapped.bin") << "mapped";
    std::ofstream(parent + "/outside.txt") << "outside";
    ASSERT_EQ(mount(parent.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unbind {
        std::string path;
        ~Unbind() { umount2(path.c_str(), MNT_DETACH); }
    } unbind{alias};

    struct Case {
        PathUse use;
        std::string path;
        std::string name;
        bool inside;
        bool writer;
    };
    const std::vector<Case> cases = {
        {PathUse::WritingFile, alias + "/docs/slow.log", "alias-writer", true, true},
        {PathUse::OpenFile, alias + "/docs/sub/read.txt", "alias-reader", true, false},
        {PathUse::MappedFile, alias + "/docs/sub/mapped.bin", "alias-map", true, false},
        {PathUse::WorkingFolder, alias + "/docs/sub", "alias-cwd", true, false},
        {PathUse::WritingFile, alias + "/outside.txt", "outside-writer", false, true},
    };
    std::vector<std::unique_ptr<PathHolder>> holders;
    for (const Case& c : cases) {
        holders.push_back(std::make_unique<PathHolder>(c.use, c.path, c.name));
        ASSERT_TRUE(holders.back()->held()) << c.name;
    }

    // By path alone none of them is seen: each names the alias.
    EXPECT_TRUE(ProcessesUsingPath(folder).empty());
    const std::vector<PathUser> users = ProcessesUsingTree(folder);
    struct stat folderInfo{};
    ASSERT_EQ(stat(folder.c_str(), &folderInfo), 0);
    const std::set<FileIdentity> writing = FilesOpenForWriting(folderInfo.st_dev);
    for (size_t i = 0; i < cases.size(); ++i) {
        const PathUser* user = Find(users, holders[i]->pid());
        EXPECT_EQ(user != nullptr, cases[i].inside) << cases[i].name;
        if (user != nullptr) {
            EXPECT_EQ(user->path, cases[i].path) << cases[i].name;
        }
        struct stat file{};
        ASSERT_EQ(stat(cases[i].path.c_str(), &file), 0);
        EXPECT_EQ(writing.count({file.st_dev, file.st_ino}) != 0, cases[i].writer) << cases[i].name;
    }

    holders.clear();
    EXPECT_TRUE(ProcessesUsingTree(folder).empty());
    EXPECT_TRUE(FilesOpenForWriting(folderInfo.st_dev).empty());
}

// A service or a container that took its mount namespace while a file system was
// mounted keeps it mounted after ours is gone; each is named, with the place as its
// namespace names it, until it ends.
TEST(ProcessesHoldingMountsOf, AMountKeptInAnotherNamespaceIsNamedUntilItsProcessEnds) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs disk(1u << 20);
    ASSERT_TRUE(disk.mounted());
    struct stat info{};
    ASSERT_EQ(stat(disk.path().c_str(), &info), 0);
    const dev_t device = info.st_dev;
    EXPECT_TRUE(ProcessesHoldingMountsOf(device).empty());  // only our namespace has it

    PathHolder service(PathUse::MountNamespace, "", "private-svc");
    ASSERT_TRUE(service.held());
    PathHolder container(PathUse::MountNamespace, "", "container-init");
    ASSERT_TRUE(container.held());
    ASSERT_EQ(umount2(disk.path().c_str(), MNT_DETACH), 0);  // gone from ours

    std::vector<PathUser> holders = ProcessesHoldingMountsOf(device);
    ASSERT_EQ(holders.size(), 2u);  // each in a namespace of its own, by pid
    EXPECT_EQ(holders[0].pid, service.pid());
    EXPECT_EQ(holders[0].command, "private-svc");
    EXPECT_EQ(holders[0].path, disk.path());
    EXPECT_TRUE(holders[0].otherNamespace);
    EXPECT_EQ(holders[1].pid, container.pid());
    EXPECT_EQ(holders[1].command, "container-init");

    service.Release();
    container.Release();
    EXPECT_TRUE(ProcessesHoldingMountsOf(device).empty());
}

}  // namespace
