/*
 * Routes link names by kind. Names that SplitDosDeviceName accepts become entries in the session's
 * DosLinks, and all others become OBJECT_SYMBOLIC_LINK objects in its object namespace. Both kinds
 * need a current KernelSession.
 */
#include "platform/kernel/symbolic_links.h"

#include <new>
#include <vector>

#include "platform/kernel/kernel_session.h"
#include "platform/kernel/nt_names.h"

NTSTATUS IoCreateSymbolicLink(std::u16string_view symbolicLinkName, std::u16string_view deviceName) {
    kernel::KernelSession* session = kernel::KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;
    std::vector<std::u16string_view> components;
    // The target must split as an NT name before either kind of link is made; it is then stored as
    // given.
    if (NTSTATUS status = kernel::SplitNtName(deviceName, &components); !NT_SUCCESS(status)) return status;

    std::u16string_view dosName;
    if (kernel::SplitDosDeviceName(symbolicLinkName, &dosName)) return session->DosLinks().Create(dosName, deviceName);

    auto link = kernel::ObjectRef<OBJECT_SYMBOLIC_LINK>::Adopt(new (std::nothrow)
                                                                   OBJECT_SYMBOLIC_LINK(std::u16string(deviceName)));
    // Adopt takes the new object's first reference; a failed allocation leaves link empty.
    if (!link) return STATUS_INSUFFICIENT_RESOURCES;
    return session->Objects().Insert(symbolicLinkName, link.get());
}

NTSTATUS IoDeleteSymbolicLink(std::u16string_view symbolicLinkName) {
    kernel::KernelSession* session = kernel::KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;

    std::u16string_view dosName;
    if (kernel::SplitDosDeviceName(symbolicLinkName, &dosName)) return session->DosLinks().Delete(dosName);

    kernel::ObjectRef<OBJECT_SYMBOLIC_LINK> link;
    if (NTSTATUS status = session->Objects().FindSymbolicLink(symbolicLinkName, &link); !NT_SUCCESS(status)) {
        return status;
    }
    // link holds the reference FindSymbolicLink gave while the object is removed.
    session->Objects().Remove(link.get());
    return STATUS_SUCCESS;
}
