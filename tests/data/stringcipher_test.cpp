// The user-data cipher: the published Blowfish vectors, the padding and
// buffer conventions, Base64, key normalisation, round trips and the cheat
// gate that compares against it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/data/stringcipher.h"

using namespace TR50;

namespace {

class StringCipherTest : public ::testing::Test {
protected:
    void SetUp() override { TSettings::Clear(); }
    void TearDown() override {
        TSettings::SetCheatGateCipher(nullptr);
        TSettings::Clear();
    }

    static std::vector<uint8_t> Raw(TStringCipher& cipher, const std::string& data, bool encrypt) {
        int need = encrypt ? cipher.Encrypt(data.data(), int(data.size()), nullptr, 0, false)
                           : cipher.Decrypt(data.data(), int(data.size()), nullptr, 0, false);
        std::vector<uint8_t> out(static_cast<size_t>(need));
        int rc = encrypt ? cipher.Encrypt(data.data(), int(data.size()), out.data(), need, false)
                         : cipher.Decrypt(data.data(), int(data.size()), out.data(), need, false);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(cipher.GetLastSize(), need);
        return out;
    }
};

uint64_t BlockOf(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | bytes[at + i];
    return v;
}

TEST_F(StringCipherTest, PublishedBlowfishVectors) {
    struct Case {
        uint64_t key, plain, cipher;
    } cases[] = {
        {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
        {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
        {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
    };
    for (const Case& c : cases) {
        uint8_t key[8];
        for (int i = 0; i < 8; ++i) key[i] = uint8_t(c.key >> (56 - 8 * i));
        TBlowfish bf(key, 8);
        uint32_t left = uint32_t(c.plain >> 32), right = uint32_t(c.plain);
        bf.EncryptBlock(left, right);
        EXPECT_EQ(uint64_t(left) << 32 | right, c.cipher) << std::hex << c.key;
        bf.DecryptBlock(left, right);
        EXPECT_EQ(uint64_t(left) << 32 | right, c.plain);
    }
}

TEST_F(StringCipherTest, AllZeroKeyGivesTheStandardFirstBlock) {
    // "AAAAAAAAAAA=" is the Base64 form of eight zero bytes; the raw-key
    // switch keeps it from being normalised.
    TSettings::Set("encryption", "zgxanvqq68");
    TStringCipher cipher("AAAAAAAAAAA=");
    std::vector<uint8_t> out = Raw(cipher, std::string(8, '\0'), true);
    ASSERT_EQ(out.size(), 16u);  // a whole block of padding follows
    EXPECT_EQ(BlockOf(out, 0), 0x4EF997456198DD78ull);
}

TEST_F(StringCipherTest, PaddingSizesAndIdenticalBlocks) {
    TStringCipher cipher("SomeGameKey");
    for (auto [length, expected] : {std::pair{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {20, 24}}) {
        std::string data(size_t(length), 'q');
        EXPECT_EQ(cipher.Encrypt(data.data(), length, nullptr, 0, false), expected) << length;
        // As Base64: the encoded length plus the zero byte.
        EXPECT_EQ(cipher.Encrypt(data.data(), length, nullptr, 0, true), (expected + 2) / 3 * 4 + 1) << length;
    }
    EXPECT_EQ(cipher.EncryptString("").ByteLength(), 12);

    // Each block on its own: equal plain blocks give equal cipher blocks.
    std::vector<uint8_t> out = Raw(cipher, "ABCDEFGHABCDEFGH", true);
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(BlockOf(out, 0), BlockOf(out, 8));
    EXPECT_NE(BlockOf(out, 0), BlockOf(out, 16));
}

TEST_F(StringCipherTest, RoundTrips) {
    TStringCipher cipher("SomeGameKey");
    const std::string texts[] = {"", "a", "exactly8", "twenty characters!!!", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83"};
    for (const std::string& text : texts) {
        std::vector<uint8_t> enc = Raw(cipher, text, true);
        EXPECT_EQ(Raw(cipher, std::string(enc.begin(), enc.end()), false),
                  std::vector<uint8_t>(text.begin(), text.end()))
            << text;
        str coded = cipher.EncryptString(text.c_str());
        EXPECT_EQ(coded.ByteLength() % 4, 0);
        EXPECT_STREQ(cipher.DecryptString(coded).c_str(), text.c_str());
        // Another key deciphers to other bytes.
        TStringCipher other("OtherGameKey");
        if (!text.empty()) {
            EXPECT_STRNE(other.DecryptString(coded).c_str(), text.c_str());
        }
    }
}

TEST_F(StringCipherTest, DamagedPadCountsGiveEmptyOutput) {
    TStringCipher cipher("SomeGameKey");
    // Two data blocks whose last byte is 200 (negative as a signed byte) or
    // 17 (more than the data); each block is enciphered on its own, so the
    // first 16 bytes of the output decipher to exactly those blocks.
    for (uint8_t last : {uint8_t(200), uint8_t(17)}) {
        SCOPED_TRACE(testing::Message() << "last byte " << int(last));
        std::string data(15, 'z');
        data += char(last);
        std::vector<uint8_t> enc = Raw(cipher, data, true);
        EXPECT_EQ(enc.size(), 24u);
        if (enc.size() != 24u)
            continue;
        enc.resize(16);  // without the padding block
        EXPECT_TRUE(Raw(cipher, std::string(enc.begin(), enc.end()), false).empty()) << int(last);
    }
    EXPECT_TRUE(Raw(cipher, "", false).empty());
    EXPECT_STREQ(cipher.DecryptString("").c_str(), "");
}

TEST_F(StringCipherTest, TooSmallBufferIsLeftUntouched) {
    TStringCipher cipher("SomeGameKey");
    std::vector<uint8_t> enc = Raw(cipher, "hello", true);
    std::string coded(enc.begin(), enc.end());
    int need = cipher.Decrypt(coded.data(), int(coded.size()), nullptr, 0, false);
    ASSERT_EQ(need, 5);
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(cipher.Decrypt(coded.data(), int(coded.size()), buffer, need - 1, false), need);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '#'));
    EXPECT_EQ(cipher.Decrypt(coded.data(), int(coded.size()), buffer, need, false), 0);
    EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST_F(StringCipherTest, Base64) {
    struct Case {
        std::string plain, coded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                 {std::string("\xFB\xFF", 2), "+/8="}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(c.plain.data()), c.plain.size()), c.coded);
        std::vector<uint8_t> back = Base64Decode(c.coded.data(), c.coded.size());
        EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
    }
    // A length that is not a multiple of 4 is padded with "=" first.
    std::vector<uint8_t> cut = Base64Decode("Zm9vYg", 6);
    EXPECT_EQ(std::string(cut.begin(), cut.end()), "foob");
}

TEST_F(StringCipherTest, KeyNormalisation) {
    struct Case {
        const char* key;
        const char* normalised;
    } cases[] = {
        {"abc", "abcQtZkWmNyx"},                // short: filler appended, piece set
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHINyx"},   // long: cut to 12
        {"ABCDEFGHINyx", "ABCDEFGHINyx"},       // already normal
        {"cl\xC3\xA9", "QtZkWmRvHNyx"},         // non-ASCII: the filler
        {"", "QtZkWmRvHNyx"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(TStringCipher::NormaliseKeyText(c.key).c_str(), c.normalised) << c.key;
    }
    // A key text and its normal form key the same cipher; with the raw-key
    // switch the text is used as it stands.
    str normal = TStringCipher("abc").EncryptString("probe");
    TSettings::Set("encryption", "zgxanvqq68");
    EXPECT_STREQ(TStringCipher("abcQtZkWmNyx").EncryptString("probe").c_str(), normal.c_str());
    EXPECT_STRNE(TStringCipher("abc").EncryptString("probe").c_str(), normal.c_str());
}

TEST_F(StringCipherTest, CheatGateOpensOnlyForTheEncipheredMachineId) {
    TSettings::SetCheatGateCipher(&CheatGateCipher);
    TSettings::Set("encryptionkey", "GameKey");
    TSettings::Set("computerid", "ABCDEFGH23456789");
    str code = TStringCipher("GameKey").EncryptString("ABCDEFGH23456789");
    TSettings::Set("cheatcode", code);
    EXPECT_STREQ(TSettings::Get("cheatmode").c_str(), "1");
    // Another machine, a wrong code, an empty code: closed.
    TSettings::Set("computerid", "ZZZZZZZZ23456789");
    EXPECT_STREQ(TSettings::Get("cheatmode").c_str(), "0");
    TSettings::Set("computerid", "ABCDEFGH23456789");
    EXPECT_STREQ(TSettings::Get("cheatmode").c_str(), "1");
    TSettings::Set("cheatcode", "");
    EXPECT_STREQ(TSettings::Get("cheatmode").c_str(), "0");
}

}  // namespace
