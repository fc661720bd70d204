/*
 * Captures the sending thread's client security into a zeroed non-paged context and parks it in
 * the request's first DriverContext slot, so that another thread can take it and release it later.
 * Capture must run in the caller's thread, since it reads PsGetCurrentThread.
 */
#include "driver/kernel/client_security.h"

#include <cstring>
#include <utility>

NTSTATUS CaptureCallerSecurity(PSECURITY_CLIENT_CONTEXT* captured) {
    auto* context =
        static_cast<PSECURITY_CLIENT_CONTEXT>(ExAllocatePool(NonPagedPool, sizeof(SECURITY_CLIENT_CONTEXT)));
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(context, 0, sizeof(*context));

    SECURITY_QUALITY_OF_SERVICE qos{};
    qos.Length = sizeof(qos);
    qos.ImpersonationLevel = SecurityImpersonation;
    qos.ContextTrackingMode = SECURITY_STATIC_TRACKING;
    qos.EffectiveOnly = FALSE;
    const NTSTATUS status = SeCreateClientSecurity(PsGetCurrentThread(), &qos, FALSE, context);
    if (!NT_SUCCESS(status)) {
        // On failure the context is freed and *captured is left as it was.
        ExFreePool(context);
        return status;
    }
    *captured = context;
    return STATUS_SUCCESS;
}

void ReleaseCallerSecurity(PSECURITY_CLIENT_CONTEXT context) {
    if (!context) return;
    // Dereferences the primary token, or the impersonation token when there is one.
    SeDeleteClientSecurity(context);
    ExFreePool(context);
}

void AttachCallerSecurity(PIRP irp, PSECURITY_CLIENT_CONTEXT context) { irp->Tail.Overlay.DriverContext[0] = context; }

PSECURITY_CLIENT_CONTEXT TakeCallerSecurity(PIRP irp) {
    // The slot is nulled as it is read, so a second take returns null.
    return static_cast<PSECURITY_CLIENT_CONTEXT>(std::exchange(irp->Tail.Overlay.DriverContext[0], nullptr));
}
