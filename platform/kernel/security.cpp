/*
 * Client impersonation for the driver. SeCreateClientSecurity captures a thread's client identity
 * in a new token, and SeImpersonateClient applies that token's identity to the calling thread.
 * PsRevertToSelf returns the thread to the host identity, and SeDeleteClientSecurity gives the
 * token back. ClientIdentityScope sets the current thread's client identity for one scope.
 */
#include "platform/kernel/security.h"

#include <new>

// The previous identity is saved here and restored by the destructor, so nested scopes unwind in
// order.
ClientIdentityScope::ClientIdentityScope(CLIENT_IDENTITY identity) {
    KTHREAD* thread = KeGetCurrentThread();
    previous_ = thread->ClientIdentity();
    thread->SetClientIdentity(std::make_shared<const CLIENT_IDENTITY>(std::move(identity)));
}

ClientIdentityScope::~ClientIdentityScope() { KeGetCurrentThread()->SetClientIdentity(std::move(previous_)); }

// A thread with no client identity yields a primary token for the host identity, while one with a
// client yields an impersonation token. The context takes the token, and SeDeleteClientSecurity is
// what gives it back.
NTSTATUS SeCreateClientSecurity(PETHREAD clientThread, PSECURITY_QUALITY_OF_SERVICE qos, BOOLEAN remoteSession,
                                PSECURITY_CLIENT_CONTEXT context) {
    if (!qos || !context) return STATUS_INVALID_PARAMETER;
    if (!clientThread) clientThread = KeGetCurrentThread();
    const std::shared_ptr<const CLIENT_IDENTITY> client = clientThread->ClientIdentity();
    const CLIENT_IDENTITY& identity = client ? *client : kernel::HostIdentity();
    // With nothrow new, an allocation failure becomes STATUS_INSUFFICIENT_RESOURCES instead of an
    // exception.
    auto* token = new (std::nothrow) ACCESS_TOKEN(identity, client ? TokenImpersonation : TokenPrimary);
    if (!token) return STATUS_INSUFFICIENT_RESOURCES;

    context->SecurityQos = *qos;
    context->ClientToken = token;
    context->DirectlyAccessClientToken = FALSE;
    context->DirectAccessEffectiveOnly = qos->EffectiveOnly;
    context->ServerIsRemote = remoteSession;
    return STATUS_SUCCESS;
}

NTSTATUS SeImpersonateClient(PSECURITY_CLIENT_CONTEXT context, PETHREAD serverThread) {
    // File-system ids can only be switched for the calling thread.
    if (serverThread && serverThread != KeGetCurrentThread()) return STATUS_INVALID_PARAMETER;
    NTSTATUS refusal = STATUS_SUCCESS;
    if (!context || !context->ClientToken) {
        refusal = STATUS_INVALID_PARAMETER;
    } else if (context->SecurityQos.ImpersonationLevel < SecurityImpersonation) {
        refusal = STATUS_BAD_IMPERSONATION_LEVEL;
    }
    if (!NT_SUCCESS(refusal)) {
        // A caller that goes on regardless must not open files with the host's rights.
        (void)kernel::ImpersonateOnCallingThread(kernel::NobodyIdentity());
        return refusal;
    }
    // The status comes from the identity switch itself.
    return kernel::ImpersonateOnCallingThread(context->ClientToken->Identity());
}

NTSTATUS PsRevertToSelf() { return kernel::RevertToHostIdentity(); }

// The token's type chooses the release function. Clearing ClientToken makes a second call do
// nothing.
void SeDeleteClientSecurity(PSECURITY_CLIENT_CONTEXT context) {
    if (!context || !context->ClientToken) return;
    if (SeTokenType(context->ClientToken) == TokenPrimary) {
        PsDereferencePrimaryToken(context->ClientToken);
    } else {
        PsDereferenceImpersonationToken(context->ClientToken);
    }
    context->ClientToken = nullptr;
}

TOKEN_TYPE SeTokenType(PACCESS_TOKEN token) { return token->Type(); }
