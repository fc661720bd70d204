/*
 * Keeps the in-memory object tree under one mutex. Insert and Remove change the tree, and Walk
 * resolves a path inside it, stopping at the first symbolic link. Lookup repeats Walk and DOS
 * device link reads until a name resolves to an object or the hop limit runs out. Children are
 * keyed by folded name, while each object keeps its name as given, so NameOf returns the original
 * case. References the tree drops are collected in a vector and given back only after the lock is
 * released, because giving back the last one deletes the object.
 */
#include "platform/kernel/object_namespace.h"

#include <vector>

#include "platform/kernel/nt_names.h"

namespace kernel {

namespace {
// How many links one lookup follows before it gives up (a loop of links).
constexpr int kMaxLinkHops = 32;
}  // namespace

// root_ adopts the creation reference of the root directory.
ObjectNamespace::ObjectNamespace(const DosDeviceLinks& dosLinks)
    : dosLinks_(dosLinks), root_(ObjectRef<OBJECT_DIRECTORY>::Adopt(new OBJECT_DIRECTORY())) {
    auto* deviceDirectory = new OBJECT_DIRECTORY();
    Insert(u"\\Device", deviceDirectory);
    // Insert took the tree's own reference, so the creation reference is given back and the tree
    // becomes the directory's only owner.
    deviceDirectory->Dereference();
}

// The root has no parent, so detaching it only empties it. root_ itself is released with the
// members, after this body and its lock end.
ObjectNamespace::~ObjectNamespace() {
    std::vector<ObjectRef<OBJECT_HEADER>> released;
    std::lock_guard lock(mutex_);
    DetachLocked(root_.get(), &released);
}

// The name is split before the lock is taken. For example, "\Device\Disk0" gives {"Device",
// "Disk0"}: the loop finds the folded key "device", then "Disk0" is stored under the key "disk0"
// while name_ keeps "Disk0".
NTSTATUS ObjectNamespace::Insert(std::u16string_view fullName, OBJECT_HEADER* object) {
    std::vector<std::u16string_view> components;
    if (NTSTATUS status = SplitNtName(fullName, &components); !NT_SUCCESS(status)) return status;
    if (components.empty()) return STATUS_OBJECT_NAME_COLLISION;  // "\" itself

    std::lock_guard lock(mutex_);
    // An object carries at most one name, so a second Insert under any path collides.
    if (object->directory_) return STATUS_OBJECT_NAME_COLLISION;  // already named
    OBJECT_DIRECTORY* directory = root_.get();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        auto child = directory->children_.find(FoldCase(components[i]));
        if (child == directory->children_.end()) return STATUS_OBJECT_PATH_NOT_FOUND;
        // A component naming a link or a device is not a directory, and links are not followed
        // here.
        directory = dynamic_cast<OBJECT_DIRECTORY*>(child->second.get());
        if (!directory) return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    const std::u16string_view leaf = components.back();
    // The map slot is reserved first, so on a collision the existing entry is left untouched.
    auto [slot, inserted] = directory->children_.try_emplace(FoldCase(leaf));
    if (!inserted) return STATUS_OBJECT_NAME_COLLISION;
    slot->second = ObjectRef<OBJECT_HEADER>::Share(object);
    object->directory_ = directory;
    object->name_.assign(leaf);
    return STATUS_SUCCESS;
}

void ObjectNamespace::Remove(OBJECT_HEADER* object) {
    // Declared before the lock: the tree's references, possibly the objects' last ones,
    // are given back after it is released.
    std::vector<ObjectRef<OBJECT_HEADER>> released;
    std::lock_guard lock(mutex_);
    DetachLocked(object, &released);
}

// Each recursive call erases the child it detaches from children_, which is what lets the while
// loop end. The released vector keeps each dropped reference alive until the caller's vector is
// destroyed after the lock is gone.
void ObjectNamespace::DetachLocked(OBJECT_HEADER* object, std::vector<ObjectRef<OBJECT_HEADER>>* released) {
    // A directory's subtree goes with it, so that no object keeps a pointer to a
    // directory that is no longer there.
    if (auto* directory = dynamic_cast<OBJECT_DIRECTORY*>(object)) {
        while (!directory->children_.empty()) {
            DetachLocked(directory->children_.begin()->second.get(), released);
        }
    }
    OBJECT_DIRECTORY* parent = object->directory_;
    if (!parent) return;
    object->directory_ = nullptr;
    auto entry = parent->children_.find(FoldCase(object->name_));
    object->name_.clear();
    // The entry is erased only if it still points at this object.
    if (entry != parent->children_.end() && entry->second.get() == object) {
        released->push_back(std::move(entry->second));
        parent->children_.erase(entry);
    }
}

// A link met at any component ends the walk with a reparsed name, so Walk never hands back a link
// object. For example, with \Device\L a link to "\Device\Disk0", the name "\Device\L\a\b" gives
// "\Device\Disk0\a\b". A bare "\" has no components and gives the root.
ObjectNamespace::WalkResult ObjectNamespace::Walk(std::u16string_view fullName) {
    WalkResult result;
    std::vector<std::u16string_view> components;
    result.status = SplitNtName(fullName, &components);
    if (!NT_SUCCESS(result.status)) return result;

    std::lock_guard lock(mutex_);
    OBJECT_HEADER* current = root_.get();
    for (size_t i = 0; i < components.size(); ++i) {
        auto* directory = dynamic_cast<OBJECT_DIRECTORY*>(current);
        if (!directory) {
            // Names below a device or a file are not ours to resolve.
            result.status = STATUS_OBJECT_PATH_NOT_FOUND;
            return result;
        }
        auto child = directory->children_.find(FoldCase(components[i]));
        if (child == directory->children_.end()) {
            const bool last = i + 1 == components.size();
            result.status = last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
            return result;
        }
        current = child->second.get();
        if (auto* link = dynamic_cast<OBJECT_SYMBOLIC_LINK*>(current)) {
            result.reparsedName = link->Target();
            for (size_t rest = i + 1; rest < components.size(); ++rest) {
                result.reparsedName.push_back(u'\\');
                result.reparsedName.append(components[rest]);
            }
            return result;
        }
    }
    // The reference is taken under the lock, so the object cannot be deleted between being found
    // and being returned.
    result.object = ObjectRef<OBJECT_HEADER>::Share(current);
    return result;
}

NTSTATUS ObjectNamespace::Lookup(std::u16string_view fullName, ObjectRef<OBJECT_HEADER>* object) {
    std::u16string name(fullName);
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::u16string_view dosName;
        if (SplitDosDeviceName(name, &dosName)) {
            // The link's name is the first component; the rest goes on after its target.
            const size_t slash = dosName.find(u'\\');
            std::u16string target;
            NTSTATUS status = dosLinks_.Read(dosName.substr(0, slash), &target);
            // A failure from the DOS device links is returned as it is.
            if (!NT_SUCCESS(status)) return status;
            if (slash != std::u16string_view::npos) target.append(dosName.substr(slash));
            name = std::move(target);
            continue;
        }
        WalkResult walk = Walk(name);
        if (!NT_SUCCESS(walk.status)) return walk.status;
        if (walk.reparsedName.empty()) {
            *object = std::move(walk.object);
            return STATUS_SUCCESS;
        }
        name = std::move(walk.reparsedName);
    }
    // Too many hops, such as a loop of links, ends here.
    return STATUS_OBJECT_PATH_NOT_FOUND;
}

// Walks like Insert, without following links, then requires the leaf to be a link. "\" names the
// root directory, so it gives STATUS_OBJECT_TYPE_MISMATCH.
NTSTATUS ObjectNamespace::FindSymbolicLink(std::u16string_view fullName, ObjectRef<OBJECT_SYMBOLIC_LINK>* link) {
    std::vector<std::u16string_view> components;
    if (NTSTATUS status = SplitNtName(fullName, &components); !NT_SUCCESS(status)) return status;
    if (components.empty()) return STATUS_OBJECT_TYPE_MISMATCH;

    ObjectRef<OBJECT_SYMBOLIC_LINK> found;
    {
        std::lock_guard lock(mutex_);
        OBJECT_DIRECTORY* directory = root_.get();
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            auto child = directory->children_.find(FoldCase(components[i]));
            if (child == directory->children_.end()) return STATUS_OBJECT_PATH_NOT_FOUND;
            directory = dynamic_cast<OBJECT_DIRECTORY*>(child->second.get());
            if (!directory) return STATUS_OBJECT_PATH_NOT_FOUND;
        }
        auto child = directory->children_.find(FoldCase(components.back()));
        if (child == directory->children_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        auto* symbolicLink = dynamic_cast<OBJECT_SYMBOLIC_LINK*>(child->second.get());
        if (!symbolicLink) return STATUS_OBJECT_TYPE_MISMATCH;
        found = ObjectRef<OBJECT_SYMBOLIC_LINK>::Share(symbolicLink);
    }
    *link = std::move(found);
    return STATUS_SUCCESS;
}

// permanent_ starts true, so only an object set temporary loses its name here.
void ObjectNamespace::LastHandleClosed(OBJECT_HEADER* object) {
    if (!object->Permanent()) Remove(object);
}

// Builds the name from the leaf upward, prepending "\" and the part's name at each level, and
// stops at the root, whose directory_ is null. For example, Disk0 under \Device gives "\Disk0",
// then "\Device\Disk0". An unnamed object gives an empty string.
std::u16string ObjectNamespace::NameOf(const OBJECT_HEADER* object) {
    std::lock_guard lock(mutex_);
    std::u16string name;
    for (const OBJECT_HEADER* part = object; part && part->directory_; part = part->directory_) {
        name.insert(0, part->name_);
        name.insert(0, 1, u'\\');
    }
    return name;
}

}  // namespace kernel
