// Key slots of strong volumes: the random 64-byte master key, wrapped under a key that
// Argon2id derives from a password. See docs/container-format.md.
//
// A strong volume's header holds kKeySlotCount slots of 512 bytes at header offset
// 0x6000, outside the volume information record and the chunk maps, in the fill of
// both a container's and a device's header. An empty slot is 512 zero bytes.
//
//   slot offset  size  field
//   0              4   magic 0x544F4C53 ("SLOT"); anything else: the slot is empty
//   4              4   KDF: 2 (Argon2id)
//   8              4   Argon2 version: 0x13
//   12             4   memory in KiB
//   16             4   passes
//   20             4   lanes
//   24            16   volume identifier, the same in every slot of a volume
//   40            32   salt
//   72            12   GCM nonce
//   84            64   master key, AES-256-GCM under the 32-byte Argon2id output
//   148           16   GCM tag over bytes 0..147 (bytes 0..83 as associated data)
//   164          348   zero
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/layout.h"

inline constexpr uint64_t kKeySlotAreaOffset = 0x6000;
inline constexpr uint32_t kKeySlotSize = 512;
inline constexpr uint32_t kKeySlotCount = 4;
inline constexpr uint64_t kKeySlotAreaEnd = kKeySlotAreaOffset + kKeySlotSize * kKeySlotCount;
inline constexpr uint32_t kKeySlotMagic = 0x544F4C53;
inline constexpr uint32_t kKdfArgon2id = 2;
inline constexpr uint32_t kArgon2Version = 0x13;
inline constexpr size_t kMasterKeySize = 64;
inline constexpr size_t kVolumeIdSize = 16;

// Passwords of strong volumes: read cut to this many bytes, then trimmed of spaces as
// every password is; 1 to 255 bytes must remain. They enter Argon2id as they are.
inline constexpr size_t kStrongPasswordReadLimit = 511;
inline constexpr size_t kMaxStrongPasswordBytes = 255;

static_assert(kKeySlotAreaOffset >= kRecordOffset + kRecordSize, "the slots lie after the record");
static_assert(kKeySlotAreaEnd <= kPrimaryMapOffset, "and before a container's chunk maps");

struct KEY_SLOT {
    uint32_t Magic;
    uint32_t Kdf;
    uint32_t KdfVersion;
    uint32_t MemoryKiB;
    uint32_t Passes;
    uint32_t Lanes;
    uint8_t VolumeId[kVolumeIdSize];
    uint8_t Salt[32];
    uint8_t Nonce[12];
    uint8_t WrappedKey[kMasterKeySize];
    uint8_t Tag[16];
    uint8_t Reserved[348];
};
static_assert(sizeof(KEY_SLOT) == kKeySlotSize);
static_assert(offsetof(KEY_SLOT, VolumeId) == 24);
static_assert(offsetof(KEY_SLOT, Salt) == 40);
static_assert(offsetof(KEY_SLOT, Nonce) == 72);
static_assert(offsetof(KEY_SLOT, WrappedKey) == 84);
static_assert(offsetof(KEY_SLOT, Tag) == 148);
static_assert(offsetof(KEY_SLOT, Reserved) == 164);

struct MASTER_KEY {
    uint8_t Bytes[kMasterKeySize];  // 0..31 the XTS data key, 32..63 the XTS tweak key
};

struct KdfParameters {
    uint32_t MemoryKiB = 0;
    uint32_t Passes = 0;
    uint32_t Lanes = 0;
};

// What a reader accepts from a slot, so that a crafted header cannot ask for absurd
// work: Argon2id's own minimum of 8 KiB per lane up to 4 GiB, 1 to 64 passes, 1 to
// 16 lanes.
bool KdfParametersAcceptable(const KdfParameters& parameters);

// The least memory the product asks for when it calibrates (64 MiB) and the most (1 GiB).
inline constexpr uint32_t kMinCalibratedMemoryKiB = 64 * 1024;
inline constexpr uint32_t kMaxCalibratedMemoryKiB = 1024 * 1024;

// The memory a new slot uses on this machine: 1 GiB, or a quarter of the machine's
// memory where that is less, never below 64 MiB.
uint32_t ChooseKdfMemoryKiB();

// The least memory calibration halves to on a slow or busy machine: whatever the load
// while a volume is made, a guess at its password costs at least this much.
inline constexpr uint32_t kLeastHalvedMemoryKiB = 256 * 1024;

// Parameters that take about target on this machine with memoryKiB: one pass is timed,
// and the passes scaled to the target (at least one). Where one pass over memoryKiB takes
// more than 1.5 times the target, the memory is halved until it does not, never below
// 256 MiB (nor below memoryKiB when that is less). Lanes: the processor count, 1 to 4.
KdfParameters CalibrateKdf(std::chrono::milliseconds target = std::chrono::milliseconds(1000),
                           uint32_t memoryKiB = ChooseKdfMemoryKiB());

// The 32-byte wrapping key of a password under the parameters and salt. False when
// Argon2id fails (no memory).
bool DeriveSlotKey(std::string_view password, const KdfParameters& parameters, const uint8_t salt[32],
                   uint8_t key[32]);

// A new active slot holding master for password: fresh salt and nonce from the kernel's
// random source. False (slot unspecified) when the random source or Argon2id fails.
bool SealKeySlot(std::string_view password, const MASTER_KEY& master, const KdfParameters& parameters,
                 const uint8_t volumeId[kVolumeIdSize], KEY_SLOT* slot);

// True with the master key when the slot is active, its parameters acceptable and the
// password's key passes the GCM tag. A wrong password and a damaged slot look the same.
bool OpenKeySlot(std::string_view password, const KEY_SLOT& slot, MASTER_KEY* master);

bool KeySlotActive(const KEY_SLOT& slot);
KdfParameters SlotParameters(const KEY_SLOT& slot);

// The slots of a header (at least kKeySlotAreaEnd bytes), copied out and back.
std::array<KEY_SLOT, kKeySlotCount> LoadKeySlots(const uint8_t* header);
void StoreKeySlot(uint8_t* header, uint32_t index, const KEY_SLOT& slot);

// The first slot the password opens, trying the active slots in order: its index with
// the master key, or -1 when none opens. Each active slot tried costs one derivation.
int UnlockKeySlots(std::string_view password, const std::array<KEY_SLOT, kKeySlotCount>& slots, MASTER_KEY* master);

// The slot a new password goes into when the password in slot opened is replaced: the
// first empty slot, else the first other slot. So the old slot stays until the new one
// is written.
uint32_t SlotForNewPassword(const std::array<KEY_SLOT, kKeySlotCount>& slots, uint32_t opened);

// The volume identifier the active slots carry; false when no slot is active.
bool VolumeIdOf(const std::array<KEY_SLOT, kKeySlotCount>& slots, uint8_t volumeId[kVolumeIdSize]);
