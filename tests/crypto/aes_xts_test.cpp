/*
 * Tests sector encryption in XTS mode on AES-256. XtsSetKey expands a double-length key, data key
 * followed by tweak key, into an XTS_CONTEXT. XtsEncryptSectors and XtsDecryptSectors then process
 * a run of whole sectors numbered from a given first sector. The results are checked against
 * published vectors, against OpenSSL's EVP XTS cipher run one sector per context, and against a
 * worked example. Further checks cover in-place use, distinct ciphertext for equal plaintext, and
 * refusal of a key whose halves are equal.
 */
#include "crypto/aes_xts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/aes_bulk.h"
#include "tests/crypto/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// IEEE 1619-2007 annex B, vectors 10 to 14: AES-256 keys (e and pi), 512-byte data
// units numbered 0xff, 0xffff, ..., plaintext 00 01 .. ff twice.
const char kKey1[] = "2718281828459045235360287471352662497757247093699959574966967627";
const char kKey2[] = "3141592653589793238462643383279502884197169399375105820974944592";

// dataUnit is passed as the first sector number, and ciphertext is the whole encrypted 512-byte
// sector in hex.
struct XtsVector {
    uint64_t dataUnit;
    const char* ciphertext;
};

const XtsVector kVectors[] = {
    {0xffULL,
         "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"
         "5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca"
         "2a3e7a7d7df7b10355165c8b9a6d0a7de8b062c4500dc4cd120c0f7418dae3d0b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
         "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec583e9645e07b8d9670655ba5bbcfecc6dc3966380ad8fecb17b6ba02469a020a"
         "84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae"
         "9be69a2ffeceb1bec9de244fbe15992b11b77c040f12bd8f6a975a44a0f90c29a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
         "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f645e8b7e9bfdef33943054ff84011493c27b3429eaedb4ed5376441a77ed4385"
         "1ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151"},
    {0xffffULL,
         "77a31251618a15e6b92d1d66dffe7b50b50bad552305ba0217a610688eff7e11e1d0225438e093242d6db274fde801d4cae06f2092c728b2478559df58e837c2"
         "469ee4a4fa794e4bbc7f39bc026e3cb72c33b0888f25b4acf56a2a9804f1ce6d3d6e1dc6ca181d4b546179d55544aa7760c40d06741539c7e3cd9d2f6650b201"
         "3fd0eeb8c2b8e3d8d240ccae2d4c98320a7442e1c8d75a42d6e6cfa4c2eca1798d158c7aecdf82490f24bb9b38e108bcda12c3faf9a21141c3613b58367f922a"
         "aa26cd22f23d708dae699ad7cb40a8ad0b6e2784973dcb605684c08b8d6998c69aac049921871ebb65301a4619ca80ecb485a31d744223ce8ddc2394828d6a80"
         "470c092f5ba413c3378fa6054255c6f9df4495862bbb3287681f931b687c888abf844dfc8fc28331e579928cd12bd2390ae123cf03818d14dedde5c0c24c8ab0"
         "18bfca75ca096f2d531f3d1619e785f1ada437cab92e980558b3dce1474afb75bfedbf8ff54cb2618e0244c9ac0d3c66fb51598cd2db11f9be39791abe447c63"
         "094f7c453b7ff87cb5bb36b7c79efb0872d17058b83b15ab0866ad8a58656c5a7e20dbdf308b2461d97c0ec0024a2715055249cf3b478ddd4740de654f75ca68"
         "6e0d7345c69ed50cdc2a8b332b1f8824108ac937eb050585608ee734097fc09054fbff89eeaeea791f4a7ab1f9868294a4f9e27b42af8100cb9d59cef9645803"},
    {0xffffffULL,
         "e387aaa58ba483afa7e8eb469778317ecf4cf573aa9d4eac23f2cdf914e4e200a8b490e42ee646802dc6ee2b471b278195d60918ececb44bf79966f83faba049"
         "9298ebc699c0c8634715a320bb4f075d622e74c8c932004f25b41e361025b5a87815391f6108fc4afa6a05d9303c6ba68a128a55705d415985832fdeaae6c8e1"
         "9110e84d1b1f199a2692119edc96132658f09da7c623efcec712537a3d94c0bf5d7e352ec94ae5797fdb377dc1551150721adf15bd26a8efc2fcaad56881fa9e"
         "62462c28f30ae1ceaca93c345cf243b73f542e2074a705bd2643bb9f7cc79bb6e7091ea6e232df0f9ad0d6cf502327876d82207abf2115cdacf6d5a48f6c1879"
         "a65b115f0f8b3cb3c59d15dd8c769bc014795a1837f3901b5845eb491adfefe097b1fa30a12fc1f65ba22905031539971a10f2f36c321bb51331cdefb39e3964"
         "c7ef079994f5b69b2edd83a71ef549971ee93f44eac3938fcdd61d01fa71799da3a8091c4c48aa9ed263ff0749df95d44fef6a0bb578ec69456aa5408ae32c7a"
         "f08ad7ba8921287e3bbee31b767be06a0e705c864a769137df28292283ea81a2480241b44d9921cdbec1bc28dc1fda114bd8e5217ac9d8ebafa720e9da4f9ace"
         "231cc949e5b96fe76ffc21063fddc83a6b8679c00d35e09576a875305bed5f36ed242c8900dd1fa965bc950dfce09b132263a1eef52dd6888c309f5a7d712826"},
    {0xffffffffULL,
         "bf53d2dade78e822a4d949a9bc6766b01b06a8ef70d26748c6a7fc36d80ae4c5520f7c4ab0ac8544424fa405162fef5a6b7f229498063618d39f0003cb5fb8d1"
         "c86b643497da1ff945c8d3bedeca4f479702a7a735f043ddb1d6aaade3c4a0ac7ca7f3fa5279bef56f82cd7a2f38672e824814e10700300a055e1630b8f1cb0e"
         "919f5e942010a416e2bf48cb46993d3cb6a51c19bacf864785a00bc2ecff15d350875b246ed53e68be6f55bd7e05cfc2b2ed6432198a6444b6d8c247fab941f5"
         "69768b5c429366f1d3f00f0345b96123d56204c01c63b22ce78baf116e525ed90fdea39fa469494d3866c31e05f295ff21fea8d4e6e13d67e47ce722e9698a1c"
         "1048d68ebcde76b86fcf976eab8aa9790268b7068e017a8b9b749409514f1053027fd16c3786ea1bac5f15cb79711ee2abe82f5cf8b13ae73030ef5b9e4457e7"
         "5d1304f988d62dd6fc4b94ed38ba831da4b7634971b6cd8ec325d9c61c00f1df73627ed3745a5e8489f3a95c69639c32cd6e1d537a85f75cc844726e8a72fc00"
         "77ad22000f1d5078f6b866318c668f1ad03d5a5fced5219f2eabbd0aa5c0f460d183f04404a0d6f469558e81fab24a167905ab4c7878502ad3e38fdbe62a4155"
         "6cec37325759533ce8f25f367c87bb5578d667ae93f9e2fd99bcbc5f2fbba88cf6516139420fcff3b7361d86322c4bd84c82f335abb152c4a93411373aaa8220"},
    {0xffffffffffULL,
         "64497e5a831e4a932c09be3e5393376daa599548b816031d224bbf50a818ed2350eae7e96087c8a0db51ad290bd00c1ac1620857635bf246c176ab463be30b80"
         "8da548081ac847b158e1264be25bb0910bbc92647108089415d45fab1b3d2604e8a8eff1ae4020cfa39936b66827b23f371b92200be90251e6d73c5f86de5fd4"
         "a950781933d79a28272b782a2ec313efdfcc0628f43d744c2dc2ff3dcb66999b50c7ca895b0c64791eeaa5f29499fb1c026f84ce5b5c72ba1083cddb5ce45434"
         "631665c333b60b11593fb253c5179a2c8db813782a004856a1653011e93fb6d876c18366dd8683f53412c0c180f9c848592d593f8609ca736317d356e13e2bff"
         "3a9f59cd9aeb19cd482593d8c46128bb32423b37a9adfb482b99453fbe25a41bf6feb4aa0bef5ed24bf73c762978025482c13115e4015aac992e5613a3b5c2f6"
         "85b84795cb6e9b2656d8c88157e52c42f978d8634c43d06fea928f2822e465aa6576e9bf419384506cc3ce3c54ac1a6f67dc66f3b30191e698380bc999b05abc"
         "e19dc0c6dcc2dd001ec535ba18deb2df1a101023108318c75dc98611a09dc48a0acdec676fabdf222f07e026f059b672b56e5cbc8e1d21bbd867dd9272120546"
         "81d70ea737134cdfce93b6f82ae22423274e58a0821cc5502e2d0ab4585e94de6975be5e0b4efce51cd3e70c25a1fbbbd609d273ad5b0d59631c531f6a0a57b9"},
};

// Joins the two 32-byte halves into the 64-byte key, kKey1 first as the data key and kKey2 after
// it as the tweak key.
Bytes VectorKey() {
    Bytes key = FromHex(kKey1);
    const Bytes tweak = FromHex(kKey2);
    key.insert(key.end(), tweak.begin(), tweak.end());
    return key;
}

// Byte i holds i mod 256; over a 512-byte sector that is 00 to ff twice, the plaintext of the
// vectors.
Bytes CountingPlaintext() {
    Bytes plain(kXtsSectorSize);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    return plain;
}

// The context is built on the heap. EXPECT_EQ rather than ASSERT_EQ lets a failed XtsSetKey be
// reported from inside this non-void helper while the context is still returned.
std::unique_ptr<XTS_CONTEXT> Context(const Bytes& key) {
    auto context = std::make_unique<XTS_CONTEXT>();
    EXPECT_EQ(XtsSetKey(key.data(), context.get()), 0);
    return context;
}

// OpenSSL's XTS, one sector at a time: an independent oracle for many sectors.
Bytes OpenSslXts(bool encrypt, const Bytes& key, uint64_t firstSector, const Bytes& input) {
    // The input is taken as a whole number of sectors; each sector gets its own cipher context and
    // tweak.
    Bytes output(input.size());
    for (size_t at = 0; at < input.size(); at += kXtsSectorSize) {
        uint8_t iv[16] = {};
        const uint64_t sector = firstSector + at / kXtsSectorSize;
        // The sector number goes little-endian into the first 8 bytes of the tweak, and the rest
        // stay zero. For example, sector 0x1234567891 gives 91 78 56 34 12 00 00 00 followed by
        // eight zero bytes.
        for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(sector >> (8 * i));
        // A fresh context is made for each sector because the tweak is fixed when the context is
        // initialised.
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int written = 0;
        // The bool encrypt becomes the enc argument: 1 encrypts and 0 decrypts.
        EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_xts(), nullptr, key.data(), iv, encrypt), 1);
        EXPECT_EQ(EVP_CipherUpdate(ctx.get(), output.data() + at, &written, input.data() + at, kXtsSectorSize), 1);
    }
    return output;
}

TEST(AesXtsTest, StandardVectorsEncryptAndDecrypt) {
    const auto context = Context(VectorKey());
    const Bytes plain = CountingPlaintext();
    for (const XtsVector& vector : kVectors) {
        // Tags every failure inside this iteration with the data unit it came from.
        SCOPED_TRACE(vector.dataUnit);
        Bytes sealed(kXtsSectorSize);
        XtsEncryptSectors(*context, vector.dataUnit, plain.data(), sealed.data(), 1);
        EXPECT_EQ(ToHex(sealed.data(), sealed.size()), vector.ciphertext);
        Bytes opened(kXtsSectorSize);
        // Decrypting into a separate buffer must give back the counting plaintext exactly.
        XtsDecryptSectors(*context, vector.dataUnit, sealed.data(), opened.data(), 1);
        EXPECT_EQ(opened, plain);
    }
}

// Runs of sectors that cross the batches of the implementation give OpenSSL's bytes,
// in place or not.
TEST(AesXtsTest, RunsOfSectorsMatchOpenSsl) {
    // A fixed seed makes the key and the data the same on every run; the cast keeps the low 8 bits
    // of each 32-bit draw.
    std::mt19937 random(23);
    Bytes key(kXtsKeySize);
    for (auto& b : key) b = static_cast<uint8_t>(random());
    const auto context = Context(key);
    for (const size_t sectors : {1, 2, 7, 8, 9, 17, 64}) {
        SCOPED_TRACE(sectors);
        Bytes plain(sectors * kXtsSectorSize);
        for (auto& b : plain) b = static_cast<uint8_t>(random());
        // The first sector number depends on the count, so 9 sectors start at 0x1234567899; every
        // start is above 32 bits, so the upper tweak bytes are in use.
        const uint64_t first = 0x1234567890ULL + sectors;
        // The reference is computed from the plaintext before our code touches any buffer.
        const Bytes expected = OpenSslXts(true, key, first, plain);
        Bytes sealed(plain.size());
        XtsEncryptSectors(*context, first, plain.data(), sealed.data(), sectors);
        EXPECT_EQ(sealed, expected);
        // Decrypts a copy of the ciphertext in place, so input and output are the same pointer.
        Bytes inPlace = sealed;
        XtsDecryptSectors(*context, first, inPlace.data(), inPlace.data(), sectors);
        EXPECT_EQ(inPlace, plain);
    }
}

// Equal plaintext never shows as equal ciphertext: not between the blocks of one
// sector, nor between sectors.
TEST(AesXtsTest, ZeroSectorsGiveNoRepeatedBlock) {
    const auto context = Context(VectorKey());
    const size_t sectors = 256;
    Bytes zeros(sectors * kXtsSectorSize);
    // Encrypts all 256 zero sectors in place, starting from sector 0.
    XtsEncryptSectors(*context, 0, zeros.data(), zeros.data(), sectors);
    std::set<std::string> blocks;
    // Each 16-byte block becomes a set key, so two equal blocks collapse into one entry.
    for (size_t at = 0; at < zeros.size(); at += 16) blocks.insert(std::string(zeros.begin() + at, zeros.begin() + at + 16));
    // The set must keep every block: with 512-byte sectors that is 256 × 32 = 8192 distinct
    // entries.
    EXPECT_EQ(blocks.size(), zeros.size() / 16);
}

TEST(AesXtsTest, KeyWithEqualHalvesIsRefused) {
    // Every byte is 0x5a, so the data half and the tweak half are equal.
    Bytes key(kXtsKeySize, 0x5a);
    XTS_CONTEXT context{};
    // The sentinel 77 shows whether the refused call wrote the data key's schedule.
    context.DataEncrypt.RoundCount = 77;
    EXPECT_EQ(XtsSetKey(key.data(), &context), -1);
    EXPECT_EQ(context.DataEncrypt.RoundCount, 77u);
}

// The worked example of docs/container-format.md: key 00..3f, volume sector 0xA00008
// (volume offset 5 GiB + 4096) and the one after it, both zeros.
TEST(AesXtsTest, WorkedExampleOfTheFormatDocument) {
    Bytes key(kXtsKeySize);
    // The key bytes are 0x00 to 0x3f, one per index.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    const auto context = Context(key);
    // Two zero sectors encrypted in place; the second is sector 0xA00009.
    Bytes sealed(2 * kXtsSectorSize, 0);
    XtsEncryptSectors(*context, 0xA00008, sealed.data(), sealed.data(), 2);
    // Only the first two blocks of the first sector and the first block of the second sector are
    // checked.
    EXPECT_EQ(ToHex(sealed.data(), 32), "8b3d76feb3270f51d1900f784f2baf0c41ef6f73d2709adce3afc13ddd6467af");
    EXPECT_EQ(ToHex(sealed.data() + kXtsSectorSize, 16), "f3cb68f1a70a8d92d5f1d715d09a9a2a");
}

}  // namespace
