// Which folders belong to the installation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/system/system_directories.h"

namespace fs = std::filesystem;

namespace {

// Namespace root passed to every check.
constexpr char kRoot[] = "/run/tessaline";

// Matching goes by whole path components: "/usr/share/doc" is system, but "/usrdata" and
// "/library" are not. /var is system, yet /var/tmp below it is not, and a relative path counts as
// system.
TEST(SystemDirectoriesTest, Rule) {
    struct Case { const char* path; bool system; };
    const Case cases[] = {
        {"/", true},           {"/usr", true},          {"/usr/share/doc", true},  {"/etc/", true},
        {"/lib", true},        {"/lib64/x", true},      {"/libx32", true},         {"/var", true},
        {"/var/lib/x", true},  {"/proc/1", true},       {"/run/user/1000", true},  {"/boot", true},
        {"/var/tmp", false},   {"/var/tmp/work", false}, {"/tmp/a", false},        {"/home/u/Docs", false},
        {"/srv/share", false}, {"/root/work", false},   {"/mnt/x", false},         {"/usrdata", false},
        {"/library", false},   {"/lib-backup", false},  {"/variety", false},       {"/opt2", false},
        {"relative", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSystemPath(c.path, kRoot), c.system) << c.path;
    }
}

// A trailing slash on the root is ignored, paths below it are system, and a sibling that merely
// shares its prefix is not. SystemDirectories lists "/" first and the root last.
TEST(SystemDirectoriesTest, NamespaceRootAndBelowAreSystem) {
    EXPECT_TRUE(IsSystemPath("/srv/tess/root", "/srv/tess/root/"));
    EXPECT_TRUE(IsSystemPath("/srv/tess/root/drives/T", "/srv/tess/root"));
    EXPECT_FALSE(IsSystemPath("/srv/tess/rootless", "/srv/tess/root"));
    EXPECT_EQ(SystemDirectories("/srv/tess/root").back(), "/srv/tess/root");
    EXPECT_EQ(SystemDirectories(kRoot).front(), "/");
}

// Links and ".." are resolved before the check: a link to /etc counts even for a child that does
// not exist yet, and docs/../../../usr climbs from the work folder through /tmp to /usr.
TEST(SystemDirectoriesTest, LinksAndDotsAreResolvedFirst) {
    std::string pattern = "/tmp/sysdirs_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string work = pattern;
    fs::create_symlink("/etc", work + "/config");
    fs::create_directory(work + "/docs");
    EXPECT_TRUE(IsInsideSystemDirectory(work + "/config", kRoot));
    EXPECT_TRUE(IsInsideSystemDirectory(work + "/config/not-there-yet", kRoot));
    EXPECT_TRUE(IsInsideSystemDirectory(work + "/docs/../../../usr", kRoot));
    EXPECT_FALSE(IsInsideSystemDirectory(work + "/docs", kRoot));
    // With the work folder passed as the namespace root, its own docs folder counts as system.
    EXPECT_TRUE(IsInsideSystemDirectory(work + "/docs", work)) << "the namespace root itself";
    fs::remove_all(work);
}

}  // namespace
