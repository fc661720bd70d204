// What the processor and the operating system let the AES kernels use.
// Internal to crypto/.
#pragma once

struct CpuFeatures {
    bool AesNi = false;        // AES instructions and SSE4.1
    bool Vaes512 = false;      // VAES with AVX-512 F and BW, zmm state enabled by the OS
};

// Asks the processor once; later calls return the same answer.
const CpuFeatures& GetCpuFeatures();
