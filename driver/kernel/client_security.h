// The security of the caller who sent a mount request, captured in the caller's thread
// and impersonated by the device's thread while it opens the backing store.
#pragma once

#include "platform/kernel/kernel.h"

// Captures the calling thread's client (SecurityImpersonation, static tracking, not
// effective-only, not remote) into a new context from non-paged pool.
NTSTATUS CaptureCallerSecurity(PSECURITY_CLIENT_CONTEXT* captured);

// Gives back the context's token reference and frees the context. Null is ignored.
void ReleaseCallerSecurity(PSECURITY_CLIENT_CONTEXT context);

// A mount request carries the context captured for it from the dispatch routine to the
// device's thread. Taking it leaves the request without one.
void AttachCallerSecurity(PIRP irp, PSECURITY_CLIENT_CONTEXT context);
PSECURITY_CLIENT_CONTEXT TakeCallerSecurity(PIRP irp);
