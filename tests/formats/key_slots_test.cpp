/*
 * Tests password key slots. SealKeySlot derives a key from the password, the slot's KDF parameters
 * and its salt, and uses it to seal the master key. OpenKeySlot derives the key again and unseals,
 * handing out the master key only on success. UnlockKeySlots tries the active slots and reports
 * which one opened, and SlotForNewPassword picks where another password goes. The calibration
 * functions choose KDF parameters that KdfParametersAcceptable accepts.
 */
#include "formats/key_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/aes_gcm.h"
#include "tests/crypto/hex.h"

namespace {

// Small parameters: these tests are about the slot, not the cost of a guess.
const KdfParameters kSmall{64, 1, 1};
// Sealed into every slot, and read back from the slot array by VolumeIdOf.
const uint8_t kVolumeId[kVolumeIdSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

MASTER_KEY SampleMaster() {
    MASTER_KEY master;
    // The bytes are 1, 4, 7, … wrapping mod 256, a pattern that is easy to search for in the
    // sealed slot.
    for (size_t i = 0; i < kMasterKeySize; ++i) master.Bytes[i] = static_cast<uint8_t>(3 * i + 1);
    return master;
}

KEY_SLOT SealedSlot(std::string_view password) {
    KEY_SLOT slot;
    EXPECT_TRUE(SealKeySlot(password, SampleMaster(), kSmall, kVolumeId, &slot));
    return slot;
}

TEST(KeySlotsTest, ThePasswordOpensItsSlotAndNoOtherDoes) {
    const KEY_SLOT slot = SealedSlot("correct horse");
    MASTER_KEY opened{};
    ASSERT_TRUE(OpenKeySlot("correct horse", slot, &opened));
    EXPECT_EQ(std::memcmp(opened.Bytes, SampleMaster().Bytes, kMasterKeySize), 0);

    // The wrong passwords differ from the right one by one changed character, a missing or extra
    // character, case, or being empty. Each must be refused and must leave the output master key
    // as it was.
    for (const char* wrong : {"correct horsf", "correct hors", "", "correct horse ", "Correct horse"}) {
        MASTER_KEY untouched{};
        untouched.Bytes[0] = 0xAB;
        EXPECT_FALSE(OpenKeySlot(wrong, slot, &untouched)) << wrong;
        EXPECT_EQ(untouched.Bytes[0], 0xAB) << "nothing delivered on a refusal";
    }
}

TEST(KeySlotsTest, SlotHoldsNoPlainKeyAndTwoSealsDiffer) {
    const KEY_SLOT first = SealedSlot("pw"), second = SealedSlot("pw");
    const MASTER_KEY master = SampleMaster();
    const std::string bytes(reinterpret_cast<const char*>(&first), sizeof(first));
    // The first 16 master key bytes appear nowhere in the slot. Two seals with the same password
    // and key get different salts and wrapped keys, so each seal must draw fresh random bytes.
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(master.Bytes), 16)), std::string::npos);
    EXPECT_NE(std::memcmp(first.Salt, second.Salt, sizeof(first.Salt)), 0);
    EXPECT_NE(std::memcmp(first.WrappedKey, second.WrappedKey, kMasterKeySize), 0);
    EXPECT_EQ(first.Magic, kKeySlotMagic);
    EXPECT_EQ(first.Kdf, kKdfArgon2id);
    for (uint8_t reserved : first.Reserved) ASSERT_EQ(reserved, 0);
}

// Every bit that takes part in the slot (magic, parameters, identifier, salt, nonce,
// wrapped key, tag) refuses the right password once flipped.
TEST(KeySlotsTest, EveryFlippedBitIsRefused) {
    const KEY_SLOT slot = SealedSlot("pw");
    // A step of 7 bits visits every byte before Reserved and moves through the bit positions
    // within a byte. For example, bit 15 is byte 1, bit 7. Reserved is left out because it is not
    // part of the check.
    for (size_t bit = 0; bit < offsetof(KEY_SLOT, Reserved) * 8; bit += 7) {
        KEY_SLOT damaged = slot;
        reinterpret_cast<uint8_t*>(&damaged)[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        MASTER_KEY master;
        EXPECT_FALSE(OpenKeySlot("pw", damaged, &master)) << "bit " << bit;
    }
}

TEST(KeySlotsTest, ParameterBounds) {
    const struct {
        KdfParameters parameters;
        bool acceptable;
    } cases[] = {
        {{8, 1, 1}, true},          {{7, 1, 1}, false},        {{32, 1, 4}, true},
        {{31, 1, 4}, false},        {{64, 0, 1}, false},       {{64, 64, 1}, true},
        {{64, 65, 1}, false},       {{256, 1, 0}, false},      {{256, 1, 16}, true},
        {{256, 1, 17}, false},      {{4u << 20, 1, 1}, true},  {{(4u << 20) + 1, 1, 1}, false},
    };
    // The accepted range is at least 8 KiB of memory per lane (32 KiB for 4 lanes) and at most 4
    // GiB (4 << 20 KiB). Passes run from 1 to 64 and lanes from 1 to 16.
    for (const auto& c : cases) {
        EXPECT_EQ(KdfParametersAcceptable(c.parameters), c.acceptable)
            << c.parameters.MemoryKiB << " KiB, " << c.parameters.Passes << " passes, " << c.parameters.Lanes << " lanes";
    }
    // A slot asking for more than a reader allows is not even tried.
    KEY_SLOT slot = SealedSlot("pw");
    slot.Passes = 1000;
    MASTER_KEY master;
    EXPECT_FALSE(OpenKeySlot("pw", slot, &master));
}

TEST(KeySlotsTest, UnlockTriesActiveSlotsInOrder) {
    std::array<KEY_SLOT, kKeySlotCount> slots{};
    MASTER_KEY master;
    // A zeroed array has no slot carrying kKeySlotMagic, so nothing is active and the result is
    // -1. Otherwise the result is the index of the slot that opened.
    EXPECT_EQ(UnlockKeySlots("old", slots, &master), -1) << "no active slot";
    slots[1] = SealedSlot("old");
    slots[3] = SealedSlot("new");
    EXPECT_EQ(UnlockKeySlots("old", slots, &master), 1);
    EXPECT_EQ(UnlockKeySlots("new", slots, &master), 3);
    EXPECT_EQ(UnlockKeySlots("neither", slots, &master), -1);
    uint8_t id[kVolumeIdSize];
    ASSERT_TRUE(VolumeIdOf(slots, id));
    EXPECT_EQ(std::memcmp(id, kVolumeId, kVolumeIdSize), 0);
}

TEST(KeySlotsTest, NewPasswordGoesBesideTheOpenedSlot) {
    std::array<KEY_SLOT, kKeySlotCount> slots{};
    slots[0].Magic = kKeySlotMagic;
    // While free slots remain, the results are 1 and then 2, the first slot without magic. Once
    // all slots are taken, the result is never the opened slot: 1 when slot 0 was opened, 0 when
    // slot 2 was.
    EXPECT_EQ(SlotForNewPassword(slots, 0), 1u);
    slots[1].Magic = kKeySlotMagic;
    EXPECT_EQ(SlotForNewPassword(slots, 1), 2u);
    for (auto& slot : slots) slot.Magic = kKeySlotMagic;
    EXPECT_EQ(SlotForNewPassword(slots, 0), 1u) << "all taken: another slot than the opened one";
    EXPECT_EQ(SlotForNewPassword(slots, 2), 0u);
}

TEST(KeySlotsTest, CalibrationKeepsTheMemoryAskedForAndGivesUsableParameters) {
    const uint32_t memory = ChooseKdfMemoryKiB();
    EXPECT_GE(memory, kMinCalibratedMemoryKiB);
    EXPECT_LE(memory, kMaxCalibratedMemoryKiB);
    // A 20 ms budget with 1024 KiB asked for keeps the memory exactly. Only the passes and lanes
    // may change, and they still pass the acceptance bounds.
    const KdfParameters calibrated = CalibrateKdf(std::chrono::milliseconds(20), 1024);
    EXPECT_EQ(calibrated.MemoryKiB, 1024u);
    EXPECT_GE(calibrated.Lanes, 1u);
    EXPECT_LE(calibrated.Lanes, 4u);
    EXPECT_TRUE(KdfParametersAcceptable(calibrated));
    // Asked for far too little time, 512 MiB is halved, but never below 256 MiB.
    const KdfParameters hurried = CalibrateKdf(std::chrono::milliseconds(1), 512 * 1024);
    EXPECT_EQ(hurried.MemoryKiB, kLeastHalvedMemoryKiB);
    EXPECT_EQ(hurried.Passes, 1u);
}

}  // namespace

namespace {

// The worked example of docs/container-format.md, computed by hand with the same
// functions a reader would use: it must open with the code's own OpenKeySlot.
TEST(KeySlotsTest, WorkedExampleOfTheFormatDocument) {
    // Every field is fixed by hand, including the salt and nonce that sealing would otherwise draw
    // at random, so the derived key, wrapped key and tag below are reproducible.
    KEY_SLOT slot{};
    slot.Magic = kKeySlotMagic;
    slot.Kdf = kKdfArgon2id;
    slot.KdfVersion = kArgon2Version;
    slot.MemoryKiB = 64;
    slot.Passes = 1;
    slot.Lanes = 1;
    std::memset(slot.VolumeId, 0x33, sizeof(slot.VolumeId));
    std::memset(slot.Salt, 0x11, sizeof(slot.Salt));
    std::memset(slot.Nonce, 0x22, sizeof(slot.Nonce));
    uint8_t key[32];
    // SlotParameters reads the KDF settings from the slot itself, the same way a reader opening
    // the slot would.
    ASSERT_TRUE(DeriveSlotKey("example", SlotParameters(slot), slot.Salt, key));
    EXPECT_EQ(ToHex(key, 32), "d8cb8868e7b8a7916cb478b166616d9c4e4cae9676a062aa6a953dbf40ce2237");
    MASTER_KEY master;
    for (size_t i = 0; i < kMasterKeySize; ++i) master.Bytes[i] = static_cast<uint8_t>(i);
    // The associated data is every slot byte before WrappedKey, so OpenKeySlot must authenticate
    // that same range. A change to field order or to this range breaks the tag comparison below.
    AesGcmSeal(key, slot.Nonce, reinterpret_cast<const uint8_t*>(&slot), offsetof(KEY_SLOT, WrappedKey), master.Bytes,
               kMasterKeySize, slot.WrappedKey, slot.Tag);
    EXPECT_EQ(ToHex(slot.WrappedKey, 16), "2e3e839473f8c10d1c1310bc3b2acf6f");
    EXPECT_EQ(ToHex(slot.Tag, 16), "656acbc3c307f669d4f2a851f737827c");
    MASTER_KEY opened;
    ASSERT_TRUE(OpenKeySlot("example", slot, &opened));
    EXPECT_EQ(std::memcmp(opened.Bytes, master.Bytes, kMasterKeySize), 0);
}

}  // namespace
