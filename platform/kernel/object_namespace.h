// The object namespace: a tree of directories, held in memory, whose leaves are device
// objects and symbolic links. Names are full paths from "\"; the DOS device names
// ("\DosDevices\X", "\??\X") are not in the tree but on disk (dos_device_links.h), and a
// lookup follows them as it follows the links in the tree.
//
// The tree holds one reference to every object named in it. A named object leaves the
// tree when it is deleted (IoDeleteDevice, IoDeleteSymbolicLink) or, if it is temporary,
// when its last handle closes; a directory that leaves takes its whole subtree with it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/dos_device_links.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object_header.h"

class OBJECT_DIRECTORY final : public OBJECT_HEADER {
public:
    OBJECT_DIRECTORY() : OBJECT_HEADER(*ObDirectoryObjectType) {}

private:
    friend class kernel::ObjectNamespace;
    // By folded name; guarded by the namespace's lock.
    std::map<std::u16string, kernel::ObjectRef<OBJECT_HEADER>> children_;
};

class OBJECT_SYMBOLIC_LINK final : public OBJECT_HEADER {
public:
    explicit OBJECT_SYMBOLIC_LINK(std::u16string target)
        : OBJECT_HEADER(*ObSymbolicLinkObjectType), target_(std::move(target)) {}
    const std::u16string& Target() const { return target_; }

private:
    const std::u16string target_;
};

namespace kernel {

class ObjectNamespace {
public:
    // Starts with the root "\" and the directory "\Device".
    explicit ObjectNamespace(const DosDeviceLinks& dosLinks);
    // Takes every name away.
    ~ObjectNamespace();
    ObjectNamespace(const ObjectNamespace&) = delete;
    ObjectNamespace& operator=(const ObjectNamespace&) = delete;

    // Names object fullName. The parent must be an existing directory of the tree (links
    // are not followed on the way): else STATUS_OBJECT_PATH_NOT_FOUND. A name in use:
    // STATUS_OBJECT_NAME_COLLISION. The tree takes a reference of its own.
    NTSTATUS Insert(std::u16string_view fullName, OBJECT_HEADER* object);

    // Takes the object's name away (no effect on an unnamed object).
    void Remove(OBJECT_HEADER* object);

    // The object fullName names, following links in the tree and DOS device links, with
    // a reference for the caller. STATUS_OBJECT_NAME_NOT_FOUND when the last component is
    // missing, STATUS_OBJECT_PATH_NOT_FOUND when an earlier one is.
    NTSTATUS Lookup(std::u16string_view fullName, ObjectRef<OBJECT_HEADER>* object);

    // The symbolic link named exactly fullName (not followed), with a reference.
    NTSTATUS FindSymbolicLink(std::u16string_view fullName, ObjectRef<OBJECT_SYMBOLIC_LINK>* link);

    // The handle table reports here when an object's last handle closed.
    void LastHandleClosed(OBJECT_HEADER* object);

    // The name an object has now, or an empty string.
    std::u16string NameOf(const OBJECT_HEADER* object);

private:
    // What walking the tree found: an object, or a link to follow with the rest of the
    // path appended.
    struct WalkResult {
        NTSTATUS status = STATUS_SUCCESS;
        ObjectRef<OBJECT_HEADER> object;
        std::u16string reparsedName;  // not empty when a link was met
    };
    WalkResult Walk(std::u16string_view fullName);
    void DetachLocked(OBJECT_HEADER* object, std::vector<ObjectRef<OBJECT_HEADER>>* released);

    const DosDeviceLinks& dosLinks_;
    std::mutex mutex_;  // guards the tree: children_, directory_ and name_ of every object
    ObjectRef<OBJECT_DIRECTORY> root_;
};

}  // namespace kernel
