// tessaline-cli passwd on strong containers, run as a program: the password changed in
// the key slots, refusals, and a kill before every write and sync of the command leaving
// the old or the new password opening the volume.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/strong_volume_tool_test.h"

namespace fs = std::filesystem;

namespace {

using Outcome = ToolOutcome;
using PasswdTest = StrongVolumeToolTest;

TEST_F(PasswdTest, ChangesThePasswordAndLeavesOneSlot) {
    const fs::path container = MakeStrongContainer("old secret");
    const std::vector<uint8_t> before = [&] {
        std::vector<uint8_t> bytes(kContainerHeaderSize);
        std::ifstream(container, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), kContainerHeaderSize);
        return bytes;
    }();
    ASSERT_EQ(Run({"passwd", container.string(), "--password-stdin"}, "old secret\nnew secret\nnew secret\n").exitStatus, 0);
    EXPECT_TRUE(Opens(container, "new secret"));
    EXPECT_FALSE(Opens(container, "old secret"));
    int active = 0;
    for (const KEY_SLOT& slot : Slots(container)) active += KeySlotActive(slot) ? 1 : 0;
    EXPECT_EQ(active, 1);

    // Nothing outside the key slots changed: record, map and fill are as they were.
    std::vector<uint8_t> after(kContainerHeaderSize);
    std::ifstream(container, std::ios::binary).read(reinterpret_cast<char*>(after.data()), kContainerHeaderSize);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kKeySlotAreaOffset, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + kKeySlotAreaEnd, before.end(), after.begin() + kKeySlotAreaEnd));
}

TEST_F(PasswdTest, RefusalsChangeNothing) {
    const fs::path container = MakeStrongContainer("old secret");
    const auto slotsBefore = Slots(container);
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"wrong old password", "not it\nnew secret\nnew secret\n"},
        {"confirmation differs", "old secret\nnew secret\nnew secreT\n"},
        {"empty new password", "old secret\n   \n   \n"},
        {"new password of 256 bytes", "old secret\n" + std::string(256, 'x') + "\n" + std::string(256, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run({"passwd", container.string(), "--password-stdin"}, c.input).exitStatus, 1) << c.name;
        EXPECT_EQ(std::memcmp(Slots(container).data(), slotsBefore.data(), sizeof(slotsBefore)), 0) << c.name;
    }
    // 255 bytes are a good password.
    const std::string longest(255, 'y');
    EXPECT_EQ(Run({"passwd", container.string(), "--password-stdin"}, "old secret\n" + longest + "\n" + longest + "\n").exitStatus, 0);
    EXPECT_TRUE(Opens(container, longest));
}

TEST_F(PasswdTest, CompatibleVolumeIsRefusedAndKeptAsItIs) {
    PASSWORD_KEY key{};
    std::memcpy(key.Bytes, "secret", 6);
    const std::vector<uint8_t> header = BuildContainerHeader(key, 64ULL << 20, 1, u"/a", 1, u"");
    const fs::path path = directory_ / "old.kvx";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                 static_cast<std::streamsize>(header.size()));
    EXPECT_EQ(Run({"passwd", path.string(), "--password-stdin"}, "secret\nnew secret\nnew secret\n").exitStatus, 1);
    std::vector<uint8_t> after(header.size());
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(after.data()), static_cast<std::streamsize>(after.size()));
    EXPECT_EQ(after, header);
}

// Killed before each of its writes and syncs in turn, then run to the end: at every
// stop the old or the new password opens the volume.
TEST_F(PasswdTest, KilledAtEveryStepLeavesTheOldOrTheNewPassword) {
    const std::string input = "old secret\nnew secret\nnew secret\n";
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed before call " + std::to_string(step));
        const fs::path container = MakeStrongContainer("old secret");
        const Outcome outcome = Run({"passwd", container.string(), "--password-stdin"}, input, step);
        const bool oldOpens = Opens(container, "old secret");
        const bool newOpens = Opens(container, "new secret");
        EXPECT_TRUE(oldOpens || newOpens);
        if (outcome.signal == 0) {
            EXPECT_EQ(outcome.exitStatus, 0);
            EXPECT_TRUE(newOpens && !oldOpens);
            EXPECT_GE(step, 5) << "a write, a sync, a clear, a sync";
            break;
        }
        ASSERT_EQ(outcome.signal, SIGKILL);
        ASSERT_LT(step, 20) << "the command never finished";
        // The old password still works, or the new one does: and passwd can go on from there.
        if (!newOpens) {
            ASSERT_EQ(Run({"passwd", container.string(), "--password-stdin"}, input).exitStatus, 0);
        } else {
            ASSERT_EQ(Run({"passwd", container.string(), "--password-stdin"}, "new secret\nnew secret\nnew secret\n").exitStatus, 0);
        }
        EXPECT_TRUE(Opens(container, "new secret"));
        EXPECT_FALSE(Opens(container, "old secret"));
    }
}

}  // namespace
