/*
 * Runs AES over runs of 16-byte blocks by dispatching to one of three kernel pairs: VAES, AES-NI,
 * or a loop over the single-block table functions. KernelsFor maps an implementation to its
 * encrypt and decrypt function pointers. It falls back to the tables when the build has no kernels
 * or the processor lacks the feature. AesBestImplementation picks the strongest available
 * implementation once, and BestKernels keeps its pair in a function-local static, so feature
 * detection runs only on first use. Every public entry point checks the round count before
 * dispatching, so a context without a schedule leaves the output untouched.
 */
#include "crypto/aes_bulk.h"

#include "crypto/aes_kernels.h"
#include "crypto/cpu_features.h"

namespace {

// Only 10, 12 or 14 rounds mark a filled schedule, the same rule the single-block functions apply.
bool IsValidRoundCount(uint32_t roundCount) {
    return roundCount == 10 || roundCount == 12 || roundCount == 14;
}

// Block i spans bytes 16*i to 16*i+15 of both buffers. Each call's return code is dropped because
// the callers below have already checked the round count.
void TablesEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                         size_t blockCount) {
    for (size_t i = 0; i < blockCount; ++i) {
        AesEncryptBlock(input + 16 * i, output + 16 * i, &context);
    }
}

void TablesDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                         size_t blockCount) {
    for (size_t i = 0; i < blockCount; ++i) {
        AesDecryptBlock(input + 16 * i, output + 16 * i, &context);
    }
}

using BlocksFunction = void (*)(const AES_CONTEXT&, const uint8_t*, uint8_t*, size_t);

struct Kernels {
    BlocksFunction encrypt;
    BlocksFunction decrypt;
};

// An implementation the processor lacks falls back to the tables, so a wrong
// choice can never reach an unsupported instruction.
Kernels KernelsFor(AesImplementation implementation) {
#if defined(TESSALINE_AES_KERNELS)
    if (AesImplementationAvailable(implementation)) {
        switch (implementation) {
            case AesImplementation::Vaes:
                return {VaesEncryptBlocks, VaesDecryptBlocks};
            case AesImplementation::AesNi:
                return {AesNiEncryptBlocks, AesNiDecryptBlocks};
            case AesImplementation::Tables:
                break;
        }
    }
#else
    (void)implementation;
#endif
    return {TablesEncryptBlocks, TablesDecryptBlocks};
}

const Kernels& BestKernels() {
    // A function-local static is initialized once, thread-safely, so later calls reuse the chosen
    // pair without asking the processor again.
    static const Kernels kernels = KernelsFor(AesBestImplementation());
    return kernels;
}

}  // namespace

bool AesImplementationAvailable(AesImplementation implementation) {
#if defined(TESSALINE_AES_KERNELS)
    switch (implementation) {
        case AesImplementation::Tables:
            return true;
        case AesImplementation::AesNi:
            return GetCpuFeatures().AesNi;
        case AesImplementation::Vaes:
            // VAES here requires the 512-bit feature flag; AES-NI alone does not enable it.
            return GetCpuFeatures().Vaes512;
    }
    return false;
#else
    return implementation == AesImplementation::Tables;
#endif
}

AesImplementation AesBestImplementation() {
    // Preference runs VAES, then AES-NI, then tables; for example, a processor with AES-NI but no
    // Vaes512 gets AesNi.
    static const AesImplementation best = [] {
        if (AesImplementationAvailable(AesImplementation::Vaes)) {
            return AesImplementation::Vaes;
        }
        if (AesImplementationAvailable(AesImplementation::AesNi)) {
            return AesImplementation::AesNi;
        }
        return AesImplementation::Tables;
    }();
    return best;
}

const char* AesImplementationName(AesImplementation implementation) {
    switch (implementation) {
        case AesImplementation::Tables:
            return "tables";
        case AesImplementation::AesNi:
            return "aesni";
        case AesImplementation::Vaes:
            return "vaes";
    }
    // Reached only for a value outside the three named enumerators.
    return "unknown";
}

// A context without a schedule is refused without writing, as the
// single-block functions do, instead of reading round keys past its end.

void AesEncryptBlocksWith(AesImplementation implementation, const AES_CONTEXT& context,
                          const uint8_t* input, uint8_t* output, size_t blockCount) {
    // The With variants resolve kernels on every call instead of using the cached pair; an
    // unavailable choice still falls back to the tables.
    if (IsValidRoundCount(context.RoundCount)) {
        KernelsFor(implementation).encrypt(context, input, output, blockCount);
    }
}

void AesDecryptBlocksWith(AesImplementation implementation, const AES_CONTEXT& context,
                          const uint8_t* input, uint8_t* output, size_t blockCount) {
    if (IsValidRoundCount(context.RoundCount)) {
        KernelsFor(implementation).decrypt(context, input, output, blockCount);
    }
}

void AesEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                      size_t blockCount) {
    if (IsValidRoundCount(context.RoundCount)) {
        BestKernels().encrypt(context, input, output, blockCount);
    }
}

void AesDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                      size_t blockCount) {
    if (IsValidRoundCount(context.RoundCount)) {
        BestKernels().decrypt(context, input, output, blockCount);
    }
}
