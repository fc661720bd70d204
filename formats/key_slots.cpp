/*
 * Seals and opens key slots. Argon2id turns a password, the slot's salt and its stored memory,
 * pass and lane counts into a 32-byte key, and AES-256-GCM wraps the 64-byte master key under it.
 * Creation runs ChooseKdfMemoryKiB, then CalibrateKdf, then SealKeySlot. Opening runs
 * LoadKeySlots, UnlockKeySlots, OpenKeySlot and DeriveSlotKey, which refuses parameters outside
 * the accepted limits before any work. Derived keys are wiped with SecureZero once used.
 */
#include "formats/key_slots.h"

#include <argon2.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "crypto/aes_gcm.h"
#include "crypto/secure_zero.h"
#include "formats/header.h"

namespace {

// Argon2id's floor per lane; KdfParametersAcceptable multiplies it by the lane count, so 4 lanes
// need at least 32 KiB.
constexpr uint32_t kMinMemoryPerLaneKiB = 8;
constexpr uint32_t kMaxMemoryKiB = 4u * 1024 * 1024;
constexpr uint32_t kMaxPasses = 64;
constexpr uint32_t kMaxLanes = 16;
// 84 bytes, magic through nonce, are the GCM associated data, so a changed parameter, salt,
// identifier or nonce makes the tag fail.
constexpr size_t kAssociatedBytes = offsetof(KEY_SLOT, WrappedKey);

}  // namespace

bool KdfParametersAcceptable(const KdfParameters& parameters) {
    if (parameters.Lanes < 1 || parameters.Lanes > kMaxLanes) return false;
    if (parameters.Passes < 1 || parameters.Passes > kMaxPasses) return false;
    return parameters.MemoryKiB >= kMinMemoryPerLaneKiB * parameters.Lanes && parameters.MemoryKiB <= kMaxMemoryKiB;
}

uint32_t ChooseKdfMemoryKiB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    uint64_t quarterKiB = kMaxCalibratedMemoryKiB;
    if (pages > 0 && pageSize > 0) {
        // A 2 GiB machine gives 524288 KiB (512 MiB); a 16 GiB one gives 4 GiB, clamped to 1 GiB.
        // When sysconf fails the 1 GiB default stands.
        quarterKiB = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 1024 / 4;
    }
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(quarterKiB, kMinCalibratedMemoryKiB, kMaxCalibratedMemoryKiB));
}

KdfParameters CalibrateKdf(std::chrono::milliseconds target, uint32_t memoryKiB) {
    const unsigned processors = std::thread::hardware_concurrency();
    KdfParameters parameters;
    parameters.MemoryKiB = memoryKiB;
    // hardware_concurrency returns 0 when the count is unknown; the clamp turns that into one
    // lane.
    parameters.Lanes = std::clamp(processors, 1u, 4u);
    parameters.Passes = 1;

    // A fixed zero salt is enough for timing; the derived key is discarded and wiped.
    uint8_t salt[32] = {};
    uint8_t key[32];
    auto timeOnePass = [&] {
        const auto start = std::chrono::steady_clock::now();
        DeriveSlotKey("calibration", parameters, salt, key);
        return std::chrono::steady_clock::now() - start;
    };
    auto onePass = timeOnePass();
    // A machine that cannot fill the memory once within half again the target gets less
    // memory, halved until it can or until the floor: a mount must stay quick, and a
    // guess must stay dear (timing on a busy machine would otherwise halve it far down).
    const uint32_t floorKiB = std::min(memoryKiB, kLeastHalvedMemoryKiB);
    // With a 1000 ms target, a 2000 ms pass at 1 GiB exceeds 1500 ms and halves the memory to 512
    // MiB before retiming. When memoryKiB is 64 MiB the floor is also 64 MiB, so no halving
    // happens.
    while (onePass > target * 3 / 2 && parameters.MemoryKiB / 2 >= floorKiB) {
        parameters.MemoryKiB /= 2;
        onePass = timeOnePass();
    }
    SecureZero(key, sizeof(key));

    // Argon2id's time grows with the passes almost in proportion; the first pass also
    // fills the memory, so scaling from it errs towards the shorter side.
    const double ratio = std::chrono::duration<double>(target).count() /
                         std::max(std::chrono::duration<double>(onePass).count(), 1e-3);
    // The 1 ms floor on onePass keeps the division finite; a 300 ms pass against 1000 ms gives
    // 3.33, rounded to 3 passes.
    parameters.Passes = std::clamp<uint32_t>(static_cast<uint32_t>(ratio + 0.5), 1, kMaxPasses);
    return parameters;
}

bool DeriveSlotKey(std::string_view password, const KdfParameters& parameters, const uint8_t salt[32],
                   uint8_t key[32]) {
    // Checked before Argon2id runs, so a slot's stored parameters cannot ask for more than the
    // limits.
    if (!KdfParametersAcceptable(parameters)) return false;
    return argon2id_hash_raw(parameters.Passes, parameters.MemoryKiB, parameters.Lanes, password.data(),
                             password.size(), salt, 32, key, 32) == ARGON2_OK;
}

bool SealKeySlot(std::string_view password, const MASTER_KEY& master, const KdfParameters& parameters,
                 const uint8_t volumeId[kVolumeIdSize], KEY_SLOT* slot) {
    // Zeroing first leaves Reserved at 0. Every header field must be final before AesGcmSeal,
    // since bytes 0..83 are its associated data.
    std::memset(slot, 0, sizeof(*slot));
    slot->Magic = kKeySlotMagic;
    slot->Kdf = kKdfArgon2id;
    slot->KdfVersion = kArgon2Version;
    slot->MemoryKiB = parameters.MemoryKiB;
    slot->Passes = parameters.Passes;
    slot->Lanes = parameters.Lanes;
    std::memcpy(slot->VolumeId, volumeId, kVolumeIdSize);
    if (!FillRandom(slot->Salt) || !FillRandom(slot->Nonce)) return false;

    uint8_t key[32];
    if (!DeriveSlotKey(password, parameters, slot->Salt, key)) return false;
    AesGcmSeal(key, slot->Nonce, reinterpret_cast<const uint8_t*>(slot), kAssociatedBytes, master.Bytes,
               kMasterKeySize, slot->WrappedKey, slot->Tag);
    SecureZero(key, sizeof(key));
    return true;
}

bool KeySlotActive(const KEY_SLOT& slot) { return slot.Magic == kKeySlotMagic; }

KdfParameters SlotParameters(const KEY_SLOT& slot) {
    KdfParameters parameters;
    parameters.MemoryKiB = slot.MemoryKiB;
    parameters.Passes = slot.Passes;
    parameters.Lanes = slot.Lanes;
    return parameters;
}

bool OpenKeySlot(std::string_view password, const KEY_SLOT& slot, MASTER_KEY* master) {
    if (!KeySlotActive(slot) || slot.Kdf != kKdfArgon2id || slot.KdfVersion != kArgon2Version) return false;
    uint8_t key[32];
    if (!DeriveSlotKey(password, SlotParameters(slot), slot.Salt, key)) return false;
    MASTER_KEY opened;
    const bool good = AesGcmOpen(key, slot.Nonce, reinterpret_cast<const uint8_t*>(&slot), kAssociatedBytes,
                                 slot.WrappedKey, kMasterKeySize, slot.Tag, opened.Bytes);
    // Decrypting into a local leaves *master untouched on a wrong password; the local copy and the
    // wrapping key are wiped either way.
    if (good) *master = opened;
    SecureZero(opened);
    SecureZero(key, sizeof(key));
    return good;
}

std::array<KEY_SLOT, kKeySlotCount> LoadKeySlots(const uint8_t* header) {
    std::array<KEY_SLOT, kKeySlotCount> slots;
    std::memcpy(slots.data(), header + kKeySlotAreaOffset, sizeof(slots));
    return slots;
}

void StoreKeySlot(uint8_t* header, uint32_t index, const KEY_SLOT& slot) {
    // Index 2 lands at 0x6000 + 2 * 512 = 0x6400.
    std::memcpy(header + kKeySlotAreaOffset + uint64_t{index} * kKeySlotSize, &slot, sizeof(slot));
}

int UnlockKeySlots(std::string_view password, const std::array<KEY_SLOT, kKeySlotCount>& slots, MASTER_KEY* master) {
    for (uint32_t i = 0; i < kKeySlotCount; ++i) {
        // Only the slot that opens writes the master key; inactive slots cost no derivation.
        if (KeySlotActive(slots[i]) && OpenKeySlot(password, slots[i], master)) return static_cast<int>(i);
    }
    return -1;
}

uint32_t SlotForNewPassword(const std::array<KEY_SLOT, kKeySlotCount>& slots, uint32_t opened) {
    for (uint32_t i = 0; i < kKeySlotCount; ++i) {
        if (!KeySlotActive(slots[i])) return i;
    }
    // With all four active, opening slot 0 gives slot 1 and any other gives slot 0, never the slot
    // being replaced.
    return opened == 0 ? 1 : 0;
}

bool VolumeIdOf(const std::array<KEY_SLOT, kKeySlotCount>& slots, uint8_t volumeId[kVolumeIdSize]) {
    for (const KEY_SLOT& slot : slots) {
        if (KeySlotActive(slot)) {
            std::memcpy(volumeId, slot.VolumeId, kVolumeIdSize);
            return true;
        }
    }
    return false;
}
