// Tests of the XTEA block cipher, the word-chained text coding and the word/byte converters.
#include "ZodavaRidi.Xtea.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace ZodavaRidi;

namespace
{
// Widely circulated XTEA test vectors, written with big-endian words: the block
// 41 42 43 44 45 46 47 48 is y = 0x41424344, z = 0x45464748.
TEST(XteaBlock, KnownVectorsBothWays)
{
    // Words are given as numbers, so the block functions are checked apart from any byte order.
    // Some rows have a plain ciphertext pattern and an irregular plaintext, which exercises
    // deciphering from the other side.
    struct SCase
    {
        uint32_t key[4];
        uint32_t plain[2];
        uint32_t cipher[2];
    } cases[] = {
        {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f},
         {0x41424344, 0x45464748},
         {0x497df3d0, 0x72612cb5}},
        {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f},
         {0x41414141, 0x41414141},
         {0xe78f2d13, 0x744341d8}},
        {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f},
         {0x5a5b6e27, 0x8948d77f},
         {0x41414141, 0x41414141}},
        {{0, 0, 0, 0}, {0x41424344, 0x45464748}, {0xa0390589, 0xf8b8efa5}},
        {{0, 0, 0, 0}, {0x41414141, 0x41414141}, {0xed23375a, 0x821a8c2d}},
        {{0, 0, 0, 0}, {0x70e1225d, 0x6e4e7655}, {0x41414141, 0x41414141}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << c.plain[0] << c.plain[1] << " key " << c.key[0]);
        uint32_t out[2];
        XteaEncipherBlock(c.plain, out, c.key);
        EXPECT_EQ(out[0], c.cipher[0]);
        EXPECT_EQ(out[1], c.cipher[1]);
        // Deciphering starts from the table's ciphertext, not from the result above, so a fault in
        // one direction cannot hide a matching one in the other.
        XteaDecipherBlock(c.cipher, out, c.key);
        EXPECT_EQ(out[0], c.plain[0]);
        EXPECT_EQ(out[1], c.plain[1]);
    }
}

// Going through std::string keeps the length, so zero bytes inside the data or key survive; a
// plain C string would end at the first one.
SString Bytes(const std::string& str)
{
    return SString(str);
}

// Text is padded with zeros to whole 4-byte words, and encoding adds one more word. 5 bytes become
// 8, encode to 12 and decode to 8 with three zeros at the end. The original length is not stored,
// so a caller that needs it must keep it. Empty input stays empty, without the extra word.
TEST(XteaText, LengthsAndRoundTrip)
{
    // The fixed seed gives the same data on every run, so a failing length can be repeated.
    std::mt19937 rng(17);
    for (size_t uiLength = 0; uiLength <= 41; ++uiLength)
    {
        SCOPED_TRACE(uiLength);
        std::string strData(uiLength, '\0');
        for (char& c : strData)
            c = char(rng());
        SString strEncoded, strDecoded;
        XteaEncodeText(Bytes(strData), "sixteen byte key", strEncoded);
        const size_t uiPadded = (uiLength + 3) / 4 * 4;
        EXPECT_EQ(strEncoded.size(), uiLength ? uiPadded + 4 : 0);
        XteaDecodeText(strEncoded, "sixteen byte key", strDecoded);
        EXPECT_EQ(strDecoded, strData + std::string(uiPadded - uiLength, '\0'));
    }
}

TEST(XteaText, OutputIsClearedFirst)
{
    SString strOut = "stale";
    XteaEncodeText("", "k", strOut);
    EXPECT_EQ(strOut, "");
    strOut = "stale";
    // Seven bytes are less than the shortest encoded text, one data word plus the extra word, so
    // nothing is decoded, yet the old content must still go.
    XteaDecodeText("1234567", "k", strOut);
    EXPECT_EQ(strOut, "");
}

TEST(XteaText, ShortAndRaggedInputToDecode)
{
    SString strEncoded, strDecoded;
    XteaEncodeText("abcdefgh", "key", strEncoded); // 12 bytes
    for (size_t uiLength = 0; uiLength <= 7; ++uiLength)
    {
        SCOPED_TRACE(uiLength);
        XteaDecodeText(strEncoded.substr(0, uiLength), "key", strDecoded);
        EXPECT_EQ(strDecoded, "");
    }
    // 1 to 3 bytes beyond the last whole word are ignored.
    SString strExpected;
    XteaDecodeText(strEncoded, "key", strExpected);
    for (const char* szTail : {"x", "xy", "xyz"})
    {
        SCOPED_TRACE(szTail);
        // With 1 to 3 bytes added, the 12 bytes still hold three whole words, so the result must
        // match the untouched text.
        XteaDecodeText(strEncoded + szTail, "key", strDecoded);
        EXPECT_EQ(strDecoded, strExpected);
    }
}

// Key text beyond 16 bytes is ignored and a shorter key is filled up with zeros, so "abc" and
// "abc" followed by a zero byte give the same output.
TEST(XteaText, KeyTextUsesItsFirstSixteenBytes)
{
    const SString strData = "some data to hide";
    SString a, b;
    struct SCase
    {
        std::string strKey, strSame;
    } cases[] = {
        {"0123456789abcdefEXTRA", "0123456789abcdef"},
        {"", std::string(16, '\0')},
        {"abc", std::string("abc\0", 4)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strKey);
        XteaEncodeText(strData, Bytes(c.strKey), a);
        XteaEncodeText(strData, Bytes(c.strSame), b);
        EXPECT_EQ(a, b);
    }
    XteaEncodeText(strData, "key one", a);
    XteaEncodeText(strData, "key two", b);
    EXPECT_NE(a, b);
    SString strWrong;
    XteaDecodeText(a, "key two", strWrong);
    // The 17 bytes were padded to 20, and the decoded size follows from the input length alone. A
    // wrong key therefore shows in the content, not in the size.
    EXPECT_EQ(strWrong.size(), 20u);
    EXPECT_NE(strWrong.substr(0, strData.size()), strData);
}

// Each output word depends on its own input word and all before it, never on later ones;
// the final carry depends on everything.
TEST(XteaText, ChainingCarriesForwardOnly)
{
    const SString strData = "0123456789ABCDEFGHIJ"; // five words
    SString strBase;
    XteaEncodeText(strData, "chain", strBase);
    for (size_t uiWord = 0; uiWord < 5; ++uiWord)
    {
        SCOPED_TRACE(uiWord);
        SString strChanged = strData;
        // Flipping a single bit in the second byte of the word is enough to change that word's
        // output.
        strChanged[4 * uiWord + 1] ^= 0x01;
        SString strEncoded;
        XteaEncodeText(strChanged, "chain", strEncoded);
        ASSERT_EQ(strEncoded.size(), 24u);
        EXPECT_EQ(strEncoded.substr(0, 4 * uiWord), strBase.substr(0, 4 * uiWord));
        // The loop runs to 6 to include the final carry word. For uiWord 2, bytes 0 to 7 stay the
        // same and words 2 to 5 must all differ.
        for (size_t uiAfter = uiWord; uiAfter < 6; ++uiAfter)
            EXPECT_NE(strEncoded.substr(4 * uiAfter, 4), strBase.substr(4 * uiAfter, 4))
                << "word " << uiAfter;
    }
}

// The length argument counts bytes, not words. The first byte is the lowest, so 01 02 03 04
// becomes 0x04030201. Marker values behind the expected output reveal a write past the end.
TEST(XteaWords, LittleEndianConversion)
{
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xF0, 0xE0, 0xD0, 0xC0};
    uint32_t words[3] = {0, 0, 0xDEADBEEF};
    BytesToWordsLE(words, bytes, 8);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0xC0D0E0F0u);
    EXPECT_EQ(words[2], 0xDEADBEEFu);

    uint8_t back[9];
    std::fill(back, back + 9, 0xAA);
    WordsToBytesLE(back, words, 8);
    EXPECT_TRUE(std::equal(bytes, bytes + 8, back));
    EXPECT_EQ(back[8], 0xAA);

    // A ragged length converts only whole words and writes nothing past them.
    std::fill(back, back + 9, 0xAA);
    // Six bytes hold one whole word, so bytes 0 to 3 are written and byte 4 keeps its marker.
    WordsToBytesLE(back, words, 6);
    EXPECT_EQ(back[3], 0x04);
    EXPECT_EQ(back[4], 0xAA);
    uint32_t single[2] = {0, 0x12345678};
    // Seven bytes likewise give one word, and the second must keep its value.
    BytesToWordsLE(single, bytes, 7);
    EXPECT_EQ(single[1], 0x12345678u);
}
} // namespace
