// Throughput of the crypto module at 64 KiB buffers: AES-256 by every path the
// product has (single-block table calls, bulk on tables, AES-NI and VAES),
// beside OpenSSL's ECB as the reference figure; and CRC-32 and SHA-512.
//
// Names make a table: BM_Aes256Encrypt/<path>, BM_Aes256Decrypt/<path>.
// Paths the processor lacks are left out.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_bulk.h"
#include "crypto/crc32.h"
#include "crypto/sha512.h"

namespace {

// 64 KiB makes 4096 AES blocks of 16 bytes, which every AES benchmark handles per iteration.
constexpr size_t kBufferBytes = 64 * 1024;
constexpr size_t kBufferBlocks = kBufferBytes / 16;

// One fixed 256-bit key, expanded once for encryption and once for decryption; the raw bytes stay
// in key because OpenSSL takes the unexpanded key.
struct Aes256Keys {
    AES_CONTEXT encrypt{};
    AES_CONTEXT decrypt{};
    uint8_t key[32];

    Aes256Keys() {
        for (int i = 0; i < 32; ++i) {
            key[i] = static_cast<uint8_t>(i * 29 + 7);
        }
        AesSetEncryptKey(key, 32, &encrypt);
        AesSetDecryptKey(key, 32, &decrypt);
    }
};

// Deterministic contents, each byte being the low 8 bits of i * 131 + 17; for example, i = 2 gives
// 279, stored as 23.
std::vector<uint8_t> PatternBuffer() {
    std::vector<uint8_t> buffer(kBufferBytes);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<uint8_t>(i * 131 + 17);
    }
    return buffer;
}

// Every benchmark here handles one full buffer per iteration, so iterations times
// bytesPerIteration lets the library report bytes per second.
void ReportBytes(benchmark::State& state, size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytesPerIteration));
}

// What the driver does without the bulk interface: one call per 16 bytes.
void TablesSingle(benchmark::State& state, bool encrypt) {
    const Aes256Keys keys;
    std::vector<uint8_t> buffer = PatternBuffer();
    // Work happens in place, so each iteration ciphers the previous iteration's output; the data
    // changes but the amount of work does not.
    for (auto _ : state) {
        for (size_t i = 0; i < kBufferBlocks; ++i) {
            uint8_t* block = buffer.data() + 16 * i;
            if (encrypt) {
                AesEncryptBlock(block, block, &keys.encrypt);
            } else {
                AesDecryptBlock(block, block, &keys.decrypt);
            }
        }
        // Without these two calls the compiler could treat the in-place writes as unused and drop
        // them from the timed loop.
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state, kBufferBytes);
}

// The same 4096 blocks as TablesSingle, but in one call through the chosen implementation, so the
// two rows differ only in how the blocks are dispatched.
void Bulk(benchmark::State& state, AesImplementation implementation, bool encrypt) {
    const Aes256Keys keys;
    std::vector<uint8_t> buffer = PatternBuffer();
    for (auto _ : state) {
        if (encrypt) {
            AesEncryptBlocksWith(implementation, keys.encrypt, buffer.data(), buffer.data(),
                                 kBufferBlocks);
        } else {
            AesDecryptBlocksWith(implementation, keys.decrypt, buffer.data(), buffer.data(),
                                 kBufferBlocks);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state, kBufferBytes);
}

void OpenSslEcb(benchmark::State& state, bool encrypt) {
    const Aes256Keys keys;
    std::vector<uint8_t> buffer = PatternBuffer();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // With padding off, each update writes exactly the input length back into the buffer; ECB
    // without an IV ciphers every block on its own, like the product's calls.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, keys.key, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        // After a setup failure the loop never runs, and the row is reported as skipped with this
        // message.
        state.SkipWithError("OpenSSL setup failed");
        return;
    }
    for (auto _ : state) {
        int written = 0;
        if (EVP_CipherUpdate(context.get(), buffer.data(), &written, buffer.data(),
                             static_cast<int>(buffer.size())) != 1) {
            state.SkipWithError("OpenSSL failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state, kBufferBytes);
}

void Crc32Chunk(benchmark::State& state) {
    const std::vector<uint8_t> buffer = PatternBuffer();
    for (auto _ : state) {
        // Passing the result to DoNotOptimize keeps the compiler from eliding the otherwise unused
        // CRC call.
        benchmark::DoNotOptimize(Crc32(buffer.data(), buffer.size()));
    }
    ReportBytes(state, kBufferBytes);
}

void Sha512Buffer(benchmark::State& state) {
    const std::vector<uint8_t> buffer = PatternBuffer();
    uint8_t digest[64];
    for (auto _ : state) {
        // A fresh context each iteration, so every pass times init, update over the whole 64 KiB
        // and final.
        SHA512_CONTEXT context;
        Sha512Init(&context);
        Sha512Update(buffer.data(), buffer.size(), &context);
        Sha512Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    ReportBytes(state, kBufferBytes);
}

// Registers tables-single first, then one "<name>-bulk" row per implementation this processor
// supports, then openssl-ecb, all under the same prefix.
void RegisterAes(bool encrypt) {
    const std::string prefix = encrypt ? "BM_Aes256Encrypt/" : "BM_Aes256Decrypt/";
    benchmark::RegisterBenchmark((prefix + "tables-single").c_str(), TablesSingle, encrypt);
    for (AesImplementation implementation :
         {AesImplementation::Tables, AesImplementation::AesNi, AesImplementation::Vaes}) {
        if (AesImplementationAvailable(implementation)) {
            const std::string name = prefix + AesImplementationName(implementation) + "-bulk";
            benchmark::RegisterBenchmark(name.c_str(), Bulk, implementation, encrypt);
        }
    }
    benchmark::RegisterBenchmark((prefix + "openssl-ecb").c_str(), OpenSslEcb, encrypt);
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAes(true);
    RegisterAes(false);
    benchmark::RegisterBenchmark("BM_Crc32/64KiB", Crc32Chunk);
    benchmark::RegisterBenchmark("BM_Sha512/64KiB", Sha512Buffer);

    // Registration happens before Initialize so that filter flags match these names; Initialize
    // removes the library's own flags, and anything left over makes main return 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
