// Client security: capturing who sent a request, and opening files as that client.
//
// A door serving a client marks its thread with the client's identity for as long as
// it serves it (ClientIdentityScope); a thread without one acts for the host itself.
// SeCreateClientSecurity captures the identity of a thread into a context;
// SeImpersonateClient makes the calling thread act as that client for file access until
// PsRevertToSelf; SeDeleteClientSecurity gives the context's token back.
//
//     SECURITY_CLIENT_CONTEXT context{};
//     SeCreateClientSecurity(PsGetCurrentThread(), &qos, FALSE, &context);  // dispatch
//     ...
//     NTSTATUS status = SeImpersonateClient(&context, nullptr);             // worker
//     if (NT_SUCCESS(status)) status = OpenTheFile();
//     PsRevertToSelf();
//     SeDeleteClientSecurity(&context);
#pragma once

#include <memory>

#include "platform/kernel/object_header.h"
#include "platform/kernel/security_identity.h"
#include "platform/kernel/threads.h"

// Marks the calling thread as serving identity until the scope ends.
class ClientIdentityScope {
public:
    explicit ClientIdentityScope(CLIENT_IDENTITY identity);
    ~ClientIdentityScope();
    ClientIdentityScope(const ClientIdentityScope&) = delete;
    ClientIdentityScope& operator=(const ClientIdentityScope&) = delete;

private:
    std::shared_ptr<const CLIENT_IDENTITY> previous_;
};

enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 };

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous = 0,
    SecurityIdentification = 1,
    SecurityImpersonation = 2,
    SecurityDelegation = 3,
};

inline constexpr BOOLEAN SECURITY_STATIC_TRACKING = FALSE;
inline constexpr BOOLEAN SECURITY_DYNAMIC_TRACKING = TRUE;

struct SECURITY_QUALITY_OF_SERVICE {
    ULONG Length;
    SECURITY_IMPERSONATION_LEVEL ImpersonationLevel;
    BOOLEAN ContextTrackingMode;
    BOOLEAN EffectiveOnly;
};
using PSECURITY_QUALITY_OF_SERVICE = SECURITY_QUALITY_OF_SERVICE*;

// A captured identity: the host's own (TokenPrimary) or a client's (TokenImpersonation).
class ACCESS_TOKEN final : public OBJECT_HEADER {
public:
    ACCESS_TOKEN(CLIENT_IDENTITY identity, TOKEN_TYPE type)
        : OBJECT_HEADER(*SeTokenObjectType), identity_(std::move(identity)), type_(type) {}
    const CLIENT_IDENTITY& Identity() const { return identity_; }
    TOKEN_TYPE Type() const { return type_; }

private:
    const CLIENT_IDENTITY identity_;
    const TOKEN_TYPE type_;
};
using PACCESS_TOKEN = ACCESS_TOKEN*;

// A plain record: it may be allocated from pool or embedded anywhere, zeroed, and used
// again after SeDeleteClientSecurity.
struct SECURITY_CLIENT_CONTEXT {
    SECURITY_QUALITY_OF_SERVICE SecurityQos;
    PACCESS_TOKEN ClientToken;
    BOOLEAN DirectlyAccessClientToken;
    BOOLEAN DirectAccessEffectiveOnly;
    BOOLEAN ServerIsRemote;
};
using PSECURITY_CLIENT_CONTEXT = SECURITY_CLIENT_CONTEXT*;

// Captures the identity clientThread serves (its ClientIdentityScope, else the host's)
// into context, with a token reference of its own. clientThread null: the calling thread.
NTSTATUS SeCreateClientSecurity(PETHREAD clientThread, PSECURITY_QUALITY_OF_SERVICE qos, BOOLEAN remoteSession,
                                PSECURITY_CLIENT_CONTEXT context);

// Makes the calling thread open files as the captured client: its fsuid, fsgid and
// supplementary groups. serverThread must be null or the calling thread (else
// STATUS_INVALID_PARAMETER and nothing changes). Fails with STATUS_INVALID_PARAMETER for
// an empty context, STATUS_BAD_IMPERSONATION_LEVEL for one captured below
// SecurityImpersonation, and with the system's refusal if the ids cannot be switched;
// after any of these the thread acts as nobody until PsRevertToSelf, never as the host.
[[nodiscard]] NTSTATUS SeImpersonateClient(PSECURITY_CLIENT_CONTEXT context, PETHREAD serverThread);

// The calling thread acts as the host again.
NTSTATUS PsRevertToSelf();

// Gives back the context's token reference and clears it.
void SeDeleteClientSecurity(PSECURITY_CLIENT_CONTEXT context);

TOKEN_TYPE SeTokenType(PACCESS_TOKEN token);
inline void PsDereferencePrimaryToken(PACCESS_TOKEN token) { ObfDereferenceObject(token); }
inline void PsDereferenceImpersonationToken(PACCESS_TOKEN token) { ObfDereferenceObject(token); }
