/*
 * Exercises the object namespace through the calls drivers use: directory creation and lifetime,
 * case-insensitive lookup, DOS links kept as symbolic links on disk under root()/dosdevices, and
 * device resolution through chains of links. The fixture's helpers create directories with chosen
 * attributes, look names up in the session's object table and name the on-disk file of a DOS link.
 * Each test gets a fresh session from KernelTest, so names made in one test do not reach the next.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel/kernel.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

class ObjectNamespaceTest : public KernelTest {
protected:
    // Full access and no root directory, so every name given must be absolute.
    NTSTATUS CreateDirectory(std::u16string_view name, ULONG attributes, HANDLE* handle) {
        OBJECT_ATTRIBUTES objectAttributes;
        InitializeObjectAttributes(&objectAttributes, name, attributes, nullptr, nullptr);
        return ZwCreateDirectoryObject(handle, DIRECTORY_ALL_ACCESS, &objectAttributes);
    }
    NTSTATUS Lookup(std::u16string_view name) {
        kernel::ObjectRef<OBJECT_HEADER> object;
        // Only the status is wanted; the reference found is dropped on return.
        return session_->Objects().Lookup(name, &object);
    }
    // Link files are stored in lower case, as the name nimbrela for NimbrelA shows.
    std::filesystem::path DosLinkFile(const std::string& name) const { return root() / "dosdevices" / name; }
};

// OBJ_PERMANENT keeps the name alive while the handle stays open. After ZwMakeTemporaryObject,
// closing the last handle removes it and frees the name for reuse.
TEST_F(ObjectNamespaceTest, TemporaryDirectoryLeavesWithItsLastHandle) {
    HANDLE directory = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Nimbrel", OBJ_PERMANENT, &directory));
    EXPECT_STATUS(STATUS_SUCCESS, Lookup(u"\\Device\\Nimbrel"));
    ASSERT_STATUS(STATUS_SUCCESS, ZwMakeTemporaryObject(directory));
    EXPECT_STATUS(STATUS_SUCCESS, Lookup(u"\\Device\\Nimbrel")) << "still open";
    ASSERT_STATUS(STATUS_SUCCESS, ZwClose(directory));
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, Lookup(u"\\Device\\Nimbrel"));
    // The name can be used again.
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Nimbrel", 0, &directory));
    ZwClose(directory);
}

TEST_F(ObjectNamespaceTest, PermanentDirectoryOutlivesItsHandles) {
    HANDLE directory = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Kept", OBJ_PERMANENT, &directory));
    ASSERT_STATUS(STATUS_SUCCESS, ZwClose(directory));
    EXPECT_STATUS(STATUS_SUCCESS, Lookup(u"\\Device\\Kept"));
    // The handle is gone even though the permanent object remains.
    EXPECT_STATUS(STATUS_INVALID_HANDLE, ZwClose(directory)) << "a handle closes once";
}

TEST_F(ObjectNamespaceTest, CreationNeedsAnExistingParentAndAFreeName) {
    HANDLE directory = nullptr;
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, CreateDirectory(u"\\Device\\Missing\\Child", 0, &directory));
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Nimbrel", 0, &directory));
    HANDLE second = nullptr;
    // This collides despite the different case, because names compare without regard to case.
    EXPECT_STATUS(STATUS_OBJECT_NAME_COLLISION, CreateDirectory(u"\\DEVICE\\nimbrel", 0, &second));
    EXPECT_STATUS(STATUS_OBJECT_NAME_INVALID, CreateDirectory(u"Device\\Relative", 0, &second));
    ZwClose(directory);
}

TEST_F(ObjectNamespaceTest, LookupIgnoresCase) {
    HANDLE directory = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Nimbrel", 0, &directory));
    EXPECT_STATUS(STATUS_SUCCESS, Lookup(u"\\device\\NIMBREL"));
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, Lookup(u"\\Device\\Other\\Disk0"));
    ZwClose(directory);
}

// A driver that unloads in the wrong order must not leave a device pointing at a
// directory that is gone.
TEST_F(ObjectNamespaceTest, ClosingATemporaryDirectoryTakesTheNamesInIt) {
    // The directory is created without OBJ_PERMANENT, so closing its only handle removes it and
    // the device name inside it. The device object itself lasts until IoDeleteDevice, which also
    // unlinks it from the driver.
    DRIVER_OBJECT driver;
    HANDLE directory = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Nimbrel", 0, &directory));
    PDEVICE_OBJECT device = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS,
                  IoCreateDevice(&driver, 0, u"\\Device\\Nimbrel\\Disk0", FILE_DEVICE_DISK, 0, FALSE, &device));
    ZwClose(directory);
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, Lookup(u"\\Device\\Nimbrel\\Disk0"));
    IoDeleteDevice(device);
    EXPECT_EQ(driver.DeviceObject.load(), nullptr);
}

TEST_F(ObjectNamespaceTest, DosDeviceLinkIsASymbolicLinkOnDiskWithTheTargetAsText) {
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateSymbolicLink(u"\\DosDevices\\NimbrelA", u"\\Device\\Nimbrel\\Disk0"));
    const std::filesystem::path file = DosLinkFile("nimbrela");
    ASSERT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(std::filesystem::read_symlink(file).string(), "\\Device\\Nimbrel\\Disk0");

    EXPECT_STATUS(STATUS_OBJECT_NAME_COLLISION, IoCreateSymbolicLink(u"\\??\\NIMBRELA", u"\\Device\\Nimbrel\\Disk1"));
    // "\??\" is the same directory as "\DosDevices\".
    ASSERT_STATUS(STATUS_SUCCESS, IoDeleteSymbolicLink(u"\\??\\nimbrelA"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, IoDeleteSymbolicLink(u"\\DosDevices\\NimbrelA"));
}

// Every name here lacks a final component, uses . or .., or contains a slash or a NUL; each must
// be refused before any file appears.
TEST_F(ObjectNamespaceTest, DosNamesCannotReachOutsideTheirDirectory) {
    const std::u16string names[] = {u"\\DosDevices\\..", u"\\DosDevices\\.",  u"\\DosDevices\\",
                                    u"\\??\\a/b",        u"\\??\\..\\escape", std::u16string(u"\\??\\a\0b", 7)};
    for (const std::u16string& name : names) {
        EXPECT_STATUS(STATUS_OBJECT_NAME_INVALID, IoCreateSymbolicLink(name, u"\\Device\\Nimbrel\\Disk0"));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root() / "escape")));
    EXPECT_TRUE(std::filesystem::is_empty(root() / "dosdevices"));
    // A file that is not a link is not ours to delete.
    WriteFile(DosLinkFile("plain"), "x");
    // Deletion requires the file to be a symbolic link and leaves a regular file in place.
    EXPECT_STATUS(STATUS_OBJECT_TYPE_MISMATCH, IoDeleteSymbolicLink(u"\\DosDevices\\plain"));
    EXPECT_TRUE(std::filesystem::exists(DosLinkFile("plain")));
}

// Resolution follows a DOS link, and a link in the tree that points at that DOS link, in any case.
// Each success hands back a reference that the loop drops.
TEST_F(ObjectNamespaceTest, DeviceIsFoundThroughDosLinksAndLinksInTheTree) {
    DRIVER_OBJECT driver;
    HANDLE directory = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, CreateDirectory(u"\\Device\\Nimbrel", 0, &directory));
    PDEVICE_OBJECT device = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS,
                  IoCreateDevice(&driver, 0, u"\\Device\\Nimbrel\\Disk0", FILE_DEVICE_DISK, 0, FALSE, &device));
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateSymbolicLink(u"\\DosDevices\\NimbrelA", u"\\Device\\Nimbrel\\Disk0"));
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateSymbolicLink(u"\\Device\\Alias", u"\\DosDevices\\NimbrelA"));

    for (std::u16string_view name : {u"\\Device\\Nimbrel\\Disk0", u"\\??\\NimbrelA", u"\\DosDevices\\nimbrela",
                                     u"\\Device\\Alias", u"\\device\\ALIAS"}) {
        PDEVICE_OBJECT found = nullptr;
        ASSERT_STATUS(STATUS_SUCCESS, kernel::ResolveDeviceObject(name, &found));
        EXPECT_EQ(found, device);
        ObfDereferenceObject(found);
    }
    PDEVICE_OBJECT found = nullptr;
    // A directory is found but is not a device, and a path below a device is not followed.
    EXPECT_STATUS(STATUS_OBJECT_TYPE_MISMATCH, kernel::ResolveDeviceObject(u"\\Device\\Nimbrel", &found));
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, kernel::ResolveDeviceObject(u"\\??\\NimbrelB", &found));
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, kernel::ResolveDeviceObject(u"\\??\\NimbrelA\\file", &found));

    ASSERT_STATUS(STATUS_SUCCESS, IoDeleteSymbolicLink(u"\\Device\\Alias"));
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, kernel::ResolveDeviceObject(u"\\Device\\Alias", &found));
    IoDeleteSymbolicLink(u"\\DosDevices\\NimbrelA");
    IoDeleteDevice(device);
    ZwClose(directory);
}

// a points at b and b back at A, so resolution must stop with a failure rather than loop; any
// failing status is accepted.
TEST_F(ObjectNamespaceTest, LoopOfLinksEndsInAFailure) {
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateSymbolicLink(u"\\DosDevices\\a", u"\\??\\b"));
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateSymbolicLink(u"\\DosDevices\\b", u"\\DosDevices\\A"));
    PDEVICE_OBJECT found = nullptr;
    EXPECT_FALSE(NT_SUCCESS(kernel::ResolveDeviceObject(u"\\??\\a", &found)));
}

}  // namespace
