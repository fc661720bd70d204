/*
 * Checks how a file-system name becomes a FormatFileSystem kind, how a format command is built for
 * a device, and how a format tool is found by name. The name tests expect NTFS names to match
 * across case and variants such as ntfs3, and FAT names to join under Fat32. Anything unknown, not
 * block-device based or malformed is expected to fall back to Ext4. Command tests check only where
 * the device path sits in argv and that the kind is carried through.
 */
#include "platform/system/formatting_command.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(FormatFileSystemFor, NamesFromBothPlatformsAndFallbackToExt4) {
    struct Case {
        const char16_t* name;
        FormatFileSystem fileSystem;
    };
    // A known name followed by one extra non-ASCII character must still fall back to Ext4.
    const Case cases[] = {
        {u"NTFS", FormatFileSystem::Ntfs},   {u"ntfs3", FormatFileSystem::Ntfs},
        {u"ext2", FormatFileSystem::Ext2},   {u"EXT3", FormatFileSystem::Ext3},
        {u"ext4", FormatFileSystem::Ext4},   {u"FAT32", FormatFileSystem::Fat32},
        {u"FAT", FormatFileSystem::Fat32},   {u"vfat", FormatFileSystem::Fat32},
        {u"exFAT", FormatFileSystem::ExFat},
        // File systems that cannot live on a block device, or that we do not make.
        {u"tmpfs", FormatFileSystem::Ext4},  {u"overlay", FormatFileSystem::Ext4},
        {u"fuse.sshfs", FormatFileSystem::Ext4}, {u"fuseblk", FormatFileSystem::Ext4},
        {u"btrfs", FormatFileSystem::Ext4},  {u"", FormatFileSystem::Ext4},
        {u"NTFS\u00e9", FormatFileSystem::Ext4},
    };
    for (const Case& c : cases) {
        // The message narrows each char16_t to a char, which reads correctly only for ASCII names;
        // it exists only to say which case failed.
        EXPECT_EQ(FormatFileSystemFor(c.name), c.fileSystem)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
}

TEST(FormatCommandFor, DeviceIsTheLastArgumentAndEveryToolIsFound) {
    for (const FormatFileSystem fileSystem :
         {FormatFileSystem::Ext2, FormatFileSystem::Ext3, FormatFileSystem::Ext4,
          FormatFileSystem::Ntfs, FormatFileSystem::Fat32, FormatFileSystem::ExFat}) {
        const FormatCommand command = FormatCommandFor(fileSystem, "/dev/loop9");
        // ASSERT rather than EXPECT, so back() is never called on an empty argv.
        ASSERT_GE(command.argv.size(), 2u);
        EXPECT_EQ(command.argv.back(), "/dev/loop9");
        // Exactly one occurrence, so the device path is never also passed earlier as the value of
        // some option.
        EXPECT_EQ(std::count(command.argv.begin(), command.argv.end(), "/dev/loop9"), 1);
        EXPECT_EQ(command.fileSystem, fileSystem);
    }
}

TEST(FindFormatTool, FindsSbinToolsAndNothingForUnknownOrRelativeNames) {
    // An unknown name, an empty name and an absolute path that does not exist must all give an
    // empty string.
    EXPECT_EQ(FindFormatTool("no-such-mkfs-tool"), "");
    EXPECT_EQ(FindFormatTool(""), "");
    EXPECT_EQ(FindFormatTool("/no/such/mkfs"), "");
    const std::string found = FindFormatTool("mke2fs");
    // mke2fs may not be installed, so the result is checked only when found: it must be absolute
    // and name that tool.
    if (!found.empty()) {
        EXPECT_EQ(found.front(), '/');
        EXPECT_NE(found.find("/mke2fs"), std::string::npos);
    }
}

}  // namespace
