// Figures for strong volumes, printed as a table:
//   - AES-256-XTS over 512-byte sectors by our bulk kernels beside OpenSSL's XTS, and the
//     compatible kind's one-block-at-a-time AES (ECB) beside both, at 64 KiB requests;
//   - what one offline password guess costs: against the compatible kind one SHA-512 of
//     the 32-byte key (guesses a second on one core), against a strong volume one Argon2id
//     derivation with the parameters this machine calibrates (seconds and memory each),
//     which is also the bulk of the time a strong volume takes to mount.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_bulk.h"
#include "crypto/aes_xts.h"
#include "crypto/sha512.h"
#include "formats/key_slots.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRequestBytes = 64 * 1024;
constexpr double kSeconds = 1.0;

// Runs work until kSeconds have passed; returns MB/s (10^6 bytes) over bytesEach a call.
template <typename Work>
double Throughput(size_t bytesEach, Work work) {
    const auto start = Clock::now();
    size_t calls = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i) work();
        calls += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kSeconds);
    return static_cast<double>(calls * bytesEach) / elapsed / 1e6;
}

double OpenSslXts(bool encrypt, const uint8_t* key, std::vector<uint8_t>& buffer) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_xts(), nullptr, key, nullptr, encrypt);
    uint64_t firstSector = 1000;
    return Throughput(buffer.size(), [&] {
        for (size_t at = 0; at < buffer.size(); at += kXtsSectorSize) {
            uint8_t iv[16] = {};
            const uint64_t sector = firstSector + at / kXtsSectorSize;
            std::memcpy(iv, &sector, sizeof(sector));
            int written = 0;
            EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv, -1);
            EVP_CipherUpdate(ctx.get(), buffer.data() + at, &written, buffer.data() + at, kXtsSectorSize);
        }
        ++firstSector;
    });
}

}  // namespace

int main() {
    uint8_t key[kXtsKeySize];
    for (size_t i = 0; i < sizeof(key); ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
    auto xts = std::make_unique<XTS_CONTEXT>();
    XtsSetKey(key, xts.get());
    AES_CONTEXT encrypt{}, decrypt{};
    AesSetEncryptKey(key, 32, &encrypt);
    AesSetDecryptKey(key, 32, &decrypt);
    std::vector<uint8_t> buffer(kRequestBytes, 0x5A);

    std::printf("Sector transforms, 64 KiB requests, one thread (MB/s)     encrypt   decrypt\n");
    std::printf("  compatible kind: AES-256 each block (%s)        %8.0f  %8.0f\n",
                AesImplementationName(AesBestImplementation()),
                Throughput(buffer.size(), [&] { AesEncryptBlocks(encrypt, buffer.data(), buffer.data(), buffer.size() / 16); }),
                Throughput(buffer.size(), [&] { AesDecryptBlocks(decrypt, buffer.data(), buffer.data(), buffer.size() / 16); }));
    std::printf("  strong kind: AES-256-XTS, our kernels                    %8.0f  %8.0f\n",
                Throughput(buffer.size(), [&] { XtsEncryptSectors(*xts, 1000, buffer.data(), buffer.data(), buffer.size() / 512); }),
                Throughput(buffer.size(), [&] { XtsDecryptSectors(*xts, 1000, buffer.data(), buffer.data(), buffer.size() / 512); }));
    std::printf("  strong kind: AES-256-XTS, OpenSSL (one call a sector)    %8.0f  %8.0f\n",
                OpenSslXts(true, key, buffer), OpenSslXts(false, key, buffer));

    // One guess against the compatible kind: the SHA-512 of the padded password.
    uint8_t candidate[32] = {'g', 'u', 'e', 's', 's'};
    uint8_t digest[64];
    const double guessBytesPerSecond = Throughput(1, [&] {
        SHA512_CONTEXT context;
        Sha512Init(&context);
        Sha512Update(candidate, sizeof(candidate), &context);
        Sha512Final(digest, &context);
        ++candidate[5];
    });
    std::printf("\nOffline guessing, one core\n");
    std::printf("  compatible kind: one SHA-512 a guess             %12.0f guesses/s\n", guessBytesPerSecond * 1e6);

    const KdfParameters calibrated = CalibrateKdf();
    uint8_t salt[32] = {};
    uint8_t derived[32];
    const auto start = Clock::now();
    DeriveSlotKey("a guess", calibrated, salt, derived);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  strong kind: one Argon2id a guess (%u MiB, %u passes, %u lanes)\n", calibrated.MemoryKiB / 1024,
                calibrated.Passes, calibrated.Lanes);
    std::printf("                                      %8.2f s and %u MiB a guess (%.2f guesses/s)\n", seconds,
                calibrated.MemoryKiB / 1024, 1.0 / seconds);
    // The goal's own memory, one pass: what a guess costs at least with a slot of 256 MiB,
    // whatever the calibration chose under the load of the moment.
    const KdfParameters atGoal{256 * 1024, 1, calibrated.Lanes};
    const auto goalStart = Clock::now();
    DeriveSlotKey("a guess", atGoal, salt, derived);
    const double goalSeconds = std::chrono::duration<double>(Clock::now() - goalStart).count();
    std::printf("  strong kind: one Argon2id a guess at 256 MiB, 1 pass, %u lanes: %.2f s\n", atGoal.Lanes, goalSeconds);
    const bool guessGoalMet = seconds >= 0.5 && calibrated.MemoryKiB >= 256 * 1024;
    std::printf("  goal: at least 0.5 s and 256 MiB a guess: %s\n", guessGoalMet ? "met" : "not met");
    std::printf("  mounting a strong volume derives once: %.2f s of its mount time\n", seconds);
    std::printf("  (the whole mount, from the password to the loop device: bench/volume_bench.sh --targets strong)\n");
    return 0;
}
