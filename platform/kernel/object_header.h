// What every object of the kernel layer has: a type and a reference count, and, for the
// objects that can carry one, a name in the object namespace and a count of handles.
//
// An object is created with one reference, which its creator owns. ObfReferenceObject
// adds one, ObfDereferenceObject gives one back; the last one destroys the object.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "platform/kernel/types.h"

struct OBJECT_TYPE {
    const char* Name;
};
using POBJECT_TYPE = OBJECT_TYPE*;

// The types, written *PsThreadType etc. in the driver as on the platform it models.
extern POBJECT_TYPE* ObDirectoryObjectType;
extern POBJECT_TYPE* ObSymbolicLinkObjectType;
extern POBJECT_TYPE* IoDeviceObjectType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* SeTokenObjectType;

class OBJECT_DIRECTORY;
namespace kernel {
class ObjectNamespace;
class HandleTable;
}  // namespace kernel

class OBJECT_HEADER {
public:
    explicit OBJECT_HEADER(POBJECT_TYPE type) : type_(type) {}
    virtual ~OBJECT_HEADER() = default;
    OBJECT_HEADER(const OBJECT_HEADER&) = delete;
    OBJECT_HEADER& operator=(const OBJECT_HEADER&) = delete;

    POBJECT_TYPE ObjectType() const { return type_; }
    LONG PointerCount() const { return pointerCount_.load(); }
    LONG HandleCount() const { return handleCount_.load(); }

    void Reference() { pointerCount_.fetch_add(1, std::memory_order_relaxed); }
    // Returns the count left; at 0 the object is gone.
    LONG Dereference() {
        const LONG left = pointerCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // A permanent object keeps its name when its last handle closes; a temporary one
    // leaves the namespace then.
    bool Permanent() const { return permanent_.load(); }
    void SetPermanent(bool permanent) { permanent_.store(permanent); }

private:
    friend class kernel::ObjectNamespace;
    friend class kernel::HandleTable;

    POBJECT_TYPE type_;
    std::atomic<LONG> pointerCount_{1};
    std::atomic<LONG> handleCount_{0};
    std::atomic<bool> permanent_{true};
    // The name, guarded by the namespace's lock; directory_ is null for unnamed objects.
    OBJECT_DIRECTORY* directory_ = nullptr;
    std::u16string name_;
};

void ObfReferenceObject(OBJECT_HEADER* object);
LONG_PTR ObfDereferenceObject(OBJECT_HEADER* object);
inline void ObReferenceObject(OBJECT_HEADER* object) { ObfReferenceObject(object); }
inline LONG_PTR ObDereferenceObject(OBJECT_HEADER* object) { return ObfDereferenceObject(object); }

namespace kernel {

// One counted reference to an object, given back when this goes.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    // Takes over a reference the caller owns.
    static ObjectRef Adopt(T* object) { return ObjectRef(object); }
    // Adds a reference of its own.
    static ObjectRef Share(T* object) {
        if (object) object->Reference();
        return ObjectRef(object);
    }

    ObjectRef(const ObjectRef& other) : object_(other.object_) {
        if (object_) object_->Reference();
    }
    ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    ObjectRef(ObjectRef<U>&& other) noexcept : object_(other.Release()) {}
    ObjectRef& operator=(ObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ObjectRef() { Reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void Reset() {
        if (T* object = std::exchange(object_, nullptr)) object->Dereference();
    }
    // Hands the reference to the caller.
    T* Release() { return std::exchange(object_, nullptr); }

private:
    explicit ObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

}  // namespace kernel
