/*
 * Checks how a client identity is captured into a security context and then worn by a thread.
 * SeCreateClientSecurity takes the identity set by a ClientIdentityScope, or the host's when no
 * scope is active. SeImpersonateClient switches the calling thread's file-system ids, and
 * PsRevertToSelf restores the host's. The fixture tests run as root over three files with
 * different owners and modes, and open them through ZwCreateFile to see which rights the thread
 * holds. Each test releases its contexts with SeDeleteClientSecurity.
 */
#include "platform/kernel/security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/zw_file.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

// Ids with no rights of their own on the scratch files, so any access they get comes from the
// files' "other" mode bits.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// Group that owns groupFile_; its 0640 mode lets members read and gives others nothing.
constexpr gid_t kProjectGroup = 4242;

// Capturing changes no ids, so it needs no root.
TEST(ClientSecurity, CaptureTakesTheServedClientOrElseTheHost) {
    // The impersonation level is needed so the captured token can later be worn, not just
    // inspected.
    SECURITY_QUALITY_OF_SERVICE qos{sizeof(qos), SecurityImpersonation, SECURITY_STATIC_TRACKING, FALSE};
    SECURITY_CLIENT_CONTEXT client{};
    {
        // While the scope lasts, this thread appears to serve client uid 1000, gid 1001, with
        // groups 5 and 6.
        ClientIdentityScope scope({1000, 1001, {5, 6}});
        ASSERT_STATUS(STATUS_SUCCESS, SeCreateClientSecurity(PsGetCurrentThread(), &qos, FALSE, &client));
    }
    ASSERT_NE(client.ClientToken, nullptr);
    EXPECT_EQ(SeTokenType(client.ClientToken), TokenImpersonation);
    // The scope has already ended, so this shows the token kept the client's uid, gid and groups
    // at capture time.
    EXPECT_EQ(client.ClientToken->Identity(), (CLIENT_IDENTITY{1000, 1001, {5, 6}}));

    // The scope has ended: this thread serves nobody but the host.
    SECURITY_CLIENT_CONTEXT host{};
    // A null thread still yields a context; with no client being served, the token is primary and
    // carries the host identity.
    ASSERT_STATUS(STATUS_SUCCESS, SeCreateClientSecurity(nullptr, &qos, FALSE, &host));
    EXPECT_EQ(SeTokenType(host.ClientToken), TokenPrimary);
    EXPECT_EQ(host.ClientToken->Identity(), kernel::HostIdentity());

    // A context is used again after its token was given back, as the driver does.
    SeDeleteClientSecurity(&client);
    // Capturing into client again must succeed, so deletion has to leave the context reusable.
    ASSERT_STATUS(STATUS_SUCCESS, SeCreateClientSecurity(nullptr, &qos, FALSE, &client));
    EXPECT_EQ(SeTokenType(client.ClientToken), TokenPrimary);
    SeDeleteClientSecurity(&client);
    SeDeleteClientSecurity(&host);
}

// Whatever happens in a test, the thread ends up as the host again.
struct RevertAtExit {
    // Runs even when an ASSERT returns early, so a failed check cannot leave later code running
    // under a client's ids.
    ~RevertAtExit() { PsRevertToSelf(); }
};

class SecurityTest : public KernelTest {
protected:
    void SetUp() override {
        // Skipping happens before KernelTest::SetUp, so no scratch files are made without root.
        if (!RunningAsRoot()) GTEST_SKIP() << "switching identities needs root";
        KernelTest::SetUp();
        publicFile_ = scratch() / "public";    // root, 0644
        privateFile_ = scratch() / "private";  // root, 0600
        groupFile_ = scratch() / "group";      // root:4242, 0640
        WriteFile(publicFile_, "public", 0644);
        WriteFile(privateFile_, "private", 0600);
        WriteFile(groupFile_, "group", 0640);
        // chown needs root, which the skip above ensures; root stays owner and only the group
        // changes.
        ASSERT_EQ(::chown(groupFile_.c_str(), 0, kProjectGroup), 0);
    }

    // Opens and closes at once and returns only the status, so the result is the access check
    // against the calling thread's current ids.
    static NTSTATUS OpenFor(const std::filesystem::path& path, ACCESS_MASK access) {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, NtPathOf(path), 0, nullptr, nullptr);
        IO_STATUS_BLOCK ioStatus;
        HANDLE handle = nullptr;
        const NTSTATUS status = ZwCreateFile(&handle, access, &attributes, &ioStatus, nullptr, 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                                             nullptr, 0);
        if (NT_SUCCESS(status)) ZwClose(handle);
        return status;
    }
    static NTSTATUS OpenForRead(const std::filesystem::path& path) { return OpenFor(path, GENERIC_READ | SYNCHRONIZE); }
    static NTSTATUS OpenForWrite(const std::filesystem::path& path) {
        return OpenFor(path, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
    }

    // Captures identity the way a door thread's dispatch routine does.
    static SECURITY_CLIENT_CONTEXT Capture(const CLIENT_IDENTITY& identity,
                                           SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation) {
        // The scope ends on return, so the context keeps the identity but the thread serves nobody
        // afterwards.
        ClientIdentityScope scope(identity);
        SECURITY_QUALITY_OF_SERVICE qos{sizeof(SECURITY_QUALITY_OF_SERVICE), level, SECURITY_STATIC_TRACKING, FALSE};
        SECURITY_CLIENT_CONTEXT context{};
        // EXPECT rather than ASSERT because the helper returns a value; a failed capture returns
        // the zeroed context.
        EXPECT_STATUS(STATUS_SUCCESS, SeCreateClientSecurity(PsGetCurrentThread(), &qos, FALSE, &context));
        return context;
    }

    std::filesystem::path publicFile_, privateFile_, groupFile_;
};

TEST_F(SecurityTest, ImpersonatedUserGetsOnlyItsOwnRightsUntilRevert) {
    SECURITY_CLIENT_CONTEXT context = Capture({kNobody, kNoGroup, {}});
    {
        RevertAtExit revert;
        ASSERT_STATUS(STATUS_SUCCESS, SeImpersonateClient(&context, nullptr));
        // Root could write a 0644 file; nobody cannot, which shows the mode-bit bypass is gone.
        EXPECT_STATUS(STATUS_ACCESS_DENIED, OpenForWrite(publicFile_)) << "root's override must be gone";
        EXPECT_STATUS(STATUS_SUCCESS, OpenForRead(publicFile_));
        EXPECT_STATUS(STATUS_ACCESS_DENIED, OpenForRead(privateFile_));
        // Reverting here checks its status; RevertAtExit then reverts a second time.
        ASSERT_STATUS(STATUS_SUCCESS, PsRevertToSelf());
    }
    // After reverting, the thread is root again and may write even the 0600 file.
    EXPECT_STATUS(STATUS_SUCCESS, OpenForWrite(publicFile_));
    EXPECT_STATUS(STATUS_SUCCESS, OpenForWrite(privateFile_));
    SeDeleteClientSecurity(&context);
    // Deletion leaves the token pointer null.
    EXPECT_EQ(context.ClientToken, nullptr);
}

TEST_F(SecurityTest, SupplementaryGroupsOfTheClientCountForThisThreadOnly) {
    // Recorded before impersonating, to compare with what the other thread sees meanwhile.
    const std::vector<gid_t> hostGroups = kernel::CallingThreadFsIdentity().Groups;
    SECURITY_CLIENT_CONTEXT member = Capture({kNobody, kNoGroup, {kProjectGroup}});
    SECURITY_CLIENT_CONTEXT outsider = Capture({kNobody, kNoGroup, {}});
    RevertAtExit revert;

    // A thread that exists already; one started later would copy the impersonated ids.
    KEVENT look;
    KeInitializeEvent(&look, NotificationEvent, FALSE);
    std::vector<gid_t> otherThreadGroups;
    // Started before impersonating; it waits on look, so it reads its groups only while this
    // thread is impersonating member.
    std::thread other([&] {
        KeWaitForSingleObject(&look, Executive, KernelMode, FALSE, nullptr);
        otherThreadGroups = kernel::CallingThreadFsIdentity().Groups;
    });

    // Results are only stored until after join, so a failing ASSERT cannot return while other is
    // still joinable and waiting on look.
    const NTSTATUS impersonated = SeImpersonateClient(&member, nullptr);
    const std::vector<gid_t> ownGroups = kernel::CallingThreadFsIdentity().Groups;
    const NTSTATUS memberOpen = OpenForRead(groupFile_);
    KeSetEvent(&look, IO_NO_INCREMENT, FALSE);
    other.join();
    ASSERT_STATUS(STATUS_SUCCESS, impersonated);
    EXPECT_STATUS(STATUS_SUCCESS, memberOpen);
    // Only kProjectGroup is present: the client's group list replaces the host's rather than
    // adding to it.
    EXPECT_EQ(ownGroups, std::vector<gid_t>{kProjectGroup});
    EXPECT_EQ(otherThreadGroups, hostGroups) << "groups were changed for the whole process";

    // Impersonating a second context replaces the first without a revert in between.
    ASSERT_STATUS(STATUS_SUCCESS, SeImpersonateClient(&outsider, nullptr));
    EXPECT_STATUS(STATUS_ACCESS_DENIED, OpenForRead(groupFile_));
    PsRevertToSelf();
    // After reverting, every part of the fs identity matches the host's, groups included.
    EXPECT_EQ(kernel::CallingThreadFsIdentity(), kernel::HostIdentity());
    SeDeleteClientSecurity(&member);
    SeDeleteClientSecurity(&outsider);
}

TEST_F(SecurityTest, OtherThreadsKeepTheHostsRightsMeanwhile) {
    SECURITY_CLIENT_CONTEXT context = Capture({kNobody, kNoGroup, {}});
    KEVENT impersonating, done;
    KeInitializeEvent(&impersonating, NotificationEvent, FALSE);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    NTSTATUS worker = STATUS_UNSUCCESSFUL;
    // The worker signals only after its open, then stays impersonating until done is set, so the
    // main thread's check overlaps it.
    std::thread impersonator([&] {
        RevertAtExit revert;
        // If impersonation fails, worker stays STATUS_UNSUCCESSFUL and the final check fails too.
        if (NT_SUCCESS(SeImpersonateClient(&context, nullptr))) worker = OpenForRead(privateFile_);
        KeSetEvent(&impersonating, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    });
    KeWaitForSingleObject(&impersonating, Executive, KernelMode, FALSE, nullptr);
    // Root can still write the 0600 file, so this thread's ids were untouched by the worker.
    EXPECT_STATUS(STATUS_SUCCESS, OpenForWrite(privateFile_)) << "while another thread impersonates";
    KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    impersonator.join();
    EXPECT_STATUS(STATUS_ACCESS_DENIED, worker);
    SeDeleteClientSecurity(&context);
}

// CAP_DAC_OVERRIDE is bit 1 of the effective capabilities.
bool ThreadMayOverridePermissions() {
    // thread-self gives this thread's own capabilities, which can differ from the rest of the
    // process while impersonating.
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        // CapEff is hex and stoull skips the leading whitespace; for 0000000000000002 the value is
        // 2, and shifting right by one leaves 1 in the low bit.
        if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 1) & 1;
    }
    // A missing file or field counts as having no override.
    return false;
}

TEST_F(SecurityTest, FileSystemCapabilitiesAreDroppedWhileImpersonating) {
    // Precondition: root starts with the override, otherwise losing it below would prove nothing.
    ASSERT_TRUE(ThreadMayOverridePermissions());
    SECURITY_CLIENT_CONTEXT context = Capture({kNobody, kNoGroup, {}});
    {
        RevertAtExit revert;
        ASSERT_STATUS(STATUS_SUCCESS, SeImpersonateClient(&context, nullptr));
        EXPECT_FALSE(ThreadMayOverridePermissions());
    }
    EXPECT_TRUE(ThreadMayOverridePermissions());
    SeDeleteClientSecurity(&context);
}

TEST_F(SecurityTest, RefusedImpersonationLeavesTheThreadWithoutTheHostsRights) {
    // Identification level lets a token be inspected but not worn, even for uid 0.
    SECURITY_CLIENT_CONTEXT identification = Capture({0, 0, {}}, SecurityIdentification);
    // The level here is acceptable, but the zeroed context has no token.
    SECURITY_CLIENT_CONTEXT empty{};
    empty.SecurityQos.ImpersonationLevel = SecurityImpersonation;
    struct Case {
        SECURITY_CLIENT_CONTEXT* context;
        NTSTATUS expected;
    };
    for (const Case& testCase : {Case{&identification, STATUS_BAD_IMPERSONATION_LEVEL},
                                 Case{&empty, STATUS_INVALID_PARAMETER}}) {
        RevertAtExit revert;
        EXPECT_STATUS(testCase.expected, SeImpersonateClient(testCase.context, nullptr));
        // Even after a refusal the thread cannot read the 0600 file, so a caller that ignores the
        // status does not act with root's rights.
        EXPECT_STATUS(STATUS_ACCESS_DENIED, OpenForRead(privateFile_)) << "a caller ignoring the failure";
    }
    // RevertAtExit restored the host after each case, so root reads again.
    EXPECT_STATUS(STATUS_SUCCESS, OpenForRead(privateFile_));

    // Another thread's ids cannot be switched from here: refused, nothing changes.
    PKTHREAD other = nullptr;
    std::thread([&] {
        // The reference keeps the thread object valid after the thread has ended and been joined.
        other = KeGetCurrentThread();
        ObfReferenceObject(other);
    }).join();
    // Naming a thread other than the caller is refused, and this thread keeps root's rights.
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, SeImpersonateClient(&identification, other));
    EXPECT_STATUS(STATUS_SUCCESS, OpenForRead(privateFile_));
    ObfDereferenceObject(other);
    SeDeleteClientSecurity(&identification);
}

// Block handed to the system thread, which writes in it the identity it observed.
struct StartedThread {
    CLIENT_IDENTITY identity;
};

TEST_F(SecurityTest, SystemThreadStartedWhileImpersonatingRunsAsTheHost) {
    SECURITY_CLIENT_CONTEXT context = Capture({kNobody, kNoGroup, {}});
    StartedThread started;
    HANDLE handle = nullptr;
    {
        RevertAtExit revert;
        ASSERT_STATUS(STATUS_SUCCESS, SeImpersonateClient(&context, nullptr));
        // The system thread is started while this thread impersonates nobody; its routine records
        // its own fs identity.
        ASSERT_STATUS(STATUS_SUCCESS, PsCreateSystemThread(
                                          &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                          [](PVOID block) {
                                              static_cast<StartedThread*>(block)->identity =
                                                  kernel::CallingThreadFsIdentity();
                                          },
                                          &started));
    }
    PKTHREAD thread = nullptr;
    // The reference lets the handle be closed while the thread object can still be waited on.
    ASSERT_STATUS(STATUS_SUCCESS,
                  ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr));
    ZwClose(handle);
    // The wait returns once the routine has finished, so started.identity is written before it is
    // read.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObfDereferenceObject(thread);
    EXPECT_EQ(started.identity, kernel::HostIdentity());
    SeDeleteClientSecurity(&context);
}

}  // namespace
