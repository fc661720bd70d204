#include "crypto/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

constexpr unsigned kLeaf1EcxSse41 = 1u << 19;
constexpr unsigned kLeaf1EcxOsXsave = 1u << 27;
constexpr unsigned kLeaf1EcxAes = 1u << 25;
constexpr unsigned kLeaf7EbxAvx512F = 1u << 16;
constexpr unsigned kLeaf7EbxAvx512Bw = 1u << 30;
constexpr unsigned kLeaf7EcxVaes = 1u << 9;

// XCR0 bits the OS sets when it saves the registers on a context switch: SSE,
// AVX (upper ymm halves), and the three AVX-512 pieces (opmask, upper zmm
// halves, zmm16-31). Without them the instructions fault or lose state.
constexpr unsigned kXcr0Avx512State = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);

unsigned long long ReadXcr0() {
    unsigned eax = 0;
    unsigned edx = 0;
    // xgetbv by its bytes, so this file needs no instruction-set flags.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

CpuFeatures Detect() {
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return features;
    }
    features.AesNi = (ecx & kLeaf1EcxAes) && (ecx & kLeaf1EcxSse41);
    if (!features.AesNi || !(ecx & kLeaf1EcxOsXsave)) {
        return features;
    }
    const bool osSavesZmm = (ReadXcr0() & kXcr0Avx512State) == kXcr0Avx512State;
    if (!osSavesZmm || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return features;
    }
    features.Vaes512 = (ebx & kLeaf7EbxAvx512F) && (ebx & kLeaf7EbxAvx512Bw) && (ecx & kLeaf7EcxVaes);
    return features;
}

#else

CpuFeatures Detect() {
    return {};
}

#endif

}  // namespace

const CpuFeatures& GetCpuFeatures() {
    static const CpuFeatures features = Detect();  // initialised once, thread-safe
    return features;
}
