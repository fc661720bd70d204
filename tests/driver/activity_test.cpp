// IOCTL_VDISK_QUERY_ACTIVITY: how long a mounted volume has gone without a read or write,
// how long it has been mounted, and the login user of whoever mounted it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "formats/control_codes.h"
#include "formats/volume_activity.h"
#include "platform/kernel/security.h"
#include "tests/driver/driver_fixture.h"

namespace {

using namespace std::chrono_literals;

class ActivityTest : public DriverTest {
protected:
    // Sends the device number as the request's input bytes, with outputLength as the size of the
    // output buffer.
    ControlResult QueryActivity(uint16_t device, ULONG outputLength = sizeof(VOLUME_ACTIVITY)) {
        return ControlDevice0(IOCTL_VDISK_QUERY_ACTIVITY, BytesOf(device), outputLength);
    }
    VOLUME_ACTIVITY Activity(uint16_t device) {
        const ControlResult result = QueryActivity(device);
        EXPECT_STATUS(STATUS_SUCCESS, result.status);
        EXPECT_EQ(result.information, sizeof(VOLUME_ACTIVITY));
        VOLUME_ACTIVITY activity{};
        // The copy happens only if enough bytes came back; otherwise a zeroed struct is returned,
        // and the failed expectations above report why.
        if (result.output.size() >= sizeof(activity)) std::memcpy(&activity, result.output.data(), sizeof(activity));
        return activity;
    }
};

TEST_F(ActivityTest, IdleCountsFromTheMountAndEveryReadOrWriteStartsItAgain) {
    // MountNew returns 0 when it fails, which the next line checks.
    const uint16_t device = MountNew(MakeContainer("a.kvx", 64 * kTestMiB));
    ASSERT_NE(device, 0);
    std::this_thread::sleep_for(300ms);
    const VOLUME_ACTIVITY fresh = Activity(device);
    // The mount is the first use, so after 300 ms the idle time must be at least that.
    EXPECT_GE(fresh.IdleMilliseconds, 300u);
    EXPECT_GE(fresh.MountedMilliseconds, fresh.IdleMilliseconds);
    EXPECT_EQ(fresh.LoginUid, kNoLoginUid) << "mounted by no login";
    EXPECT_EQ(fresh.Reserved, 0u);
    // Asking is no use of the volume.
    EXPECT_GE(Activity(device).IdleMilliseconds, fresh.IdleMilliseconds);

    std::vector<uint8_t> block(4096, 0x5A);
    // A 4096-byte write at offset 8192 must restart the idle time.
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 8192, block));
    const VOLUME_ACTIVITY written = Activity(device);
    // Compared with 300 ms, the length of the sleep, rather than 0, so scheduling delay cannot
    // fail the test.
    EXPECT_LT(written.IdleMilliseconds, 300u);
    EXPECT_GE(written.MountedMilliseconds, 300u) << "the mount's age goes on";

    std::this_thread::sleep_for(300ms);
    EXPECT_GE(Activity(device).IdleMilliseconds, 300u);
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, 0, block));
    EXPECT_LT(Activity(device).IdleMilliseconds, 300u);
}

TEST_F(ActivityTest, RefusalsNameWhatIsWrong) {
    const uint16_t device = MountNew(MakeContainer("a.kvx", 64 * kTestMiB));
    ASSERT_NE(device, 0);
    const uint16_t unmounted = MountNew(MakeContainer("b.kvx", 64 * kTestMiB));
    ASSERT_NE(unmounted, 0);
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(unmounted));

    const uint8_t oneByte[1] = {1};
    // One input byte is too short to hold the two-byte device number.
    EXPECT_STATUS(STATUS_INVALID_PARAMETER,
                  ControlDevice0(IOCTL_VDISK_QUERY_ACTIVITY, oneByte, sizeof(VOLUME_ACTIVITY)).status);
    // An output buffer one byte smaller than the struct is refused outright, not filled in part.
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, QueryActivity(device, sizeof(VOLUME_ACTIVITY) - 1).status);
    EXPECT_STATUS(STATUS_NO_SUCH_DEVICE, QueryActivity(999).status);
    EXPECT_STATUS(STATUS_NO_MEDIA, QueryActivity(0).status) << "the control device holds no volume";
    EXPECT_STATUS(STATUS_NO_MEDIA, QueryActivity(unmounted).status);
    // The five requests answer as before beside it.
    EXPECT_STATUS(STATUS_SUCCESS, Query(device).status);
}

TEST_F(ActivityTest, TheMountersLoginUserIsKeptUntilTheNextMount) {
    const TestContainer container = MakeContainer("a.kvx", 64 * kTestMiB);
    // The device is allocated and mounted in separate steps, so the mount can run under another
    // identity.
    const uint16_t device = Allocate(false);
    ASSERT_NE(device, 0);
    {
        // A caller with its own file rights, logged in as user 1000 (behind sudo, say).
        CLIENT_IDENTITY caller{getuid(), getgid(), {}, 1000};
        // The identity holds only while the scope lives, so the Activity query after it shows the
        // login user stored at mount time.
        ClientIdentityScope scope(caller);
        ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    }
    EXPECT_EQ(Activity(device).LoginUid, 1000u);
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    // A mount under no login identity replaces the earlier login user instead of keeping it.
    EXPECT_EQ(Activity(device).LoginUid, kNoLoginUid) << "a later mount by no login is no one's";
}

}  // namespace
