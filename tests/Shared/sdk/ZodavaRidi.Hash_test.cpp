// Tests of the digests, HMAC-SHA-1, hex text and the lookup2 hash: published test vectors,
// OpenSSL as an oracle on random data (when the build found it), and the CPU-specific block
// functions against the portable ones.
#include "ZodavaRidi.Hash.h"

#include "detail/HashBlocks.h"
#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#if KVR_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

using namespace ZodavaRidi;

namespace
{
// Takes the text by value, so the caller's string stays as it was. The cast to unsigned char
// matters because std::tolower is undefined for negative values other than EOF, which a signed
// char can hold.
std::string Lower(std::string str)
{
    for (char& c : str)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

// Draws one generator value per byte and keeps its low 8 bits. The generator comes in by
// reference, so successive calls go on through one sequence, and a fixed seed in the test makes a
// failure repeatable. Length 0 gives an empty vector, whose data() may be null.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t uiLength)
{
    std::vector<uint8_t> bytes(uiLength);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// The tests that loop over this table cover each digest the dispatcher is expected to know; a new
// digest type has to be added here to get the same coverage.
const EHashFunction g_AllTypes[] = {HASH_MD5, HASH_SHA1, HASH_SHA224, HASH_SHA256, HASH_SHA384, HASH_SHA512};

// 56 bytes long. With the 0x80 marker and the 8-byte bit length that makes 65 bytes, one more than
// a 64-byte block, so the padding has to spill into a second block.
const std::string g_str448Bits = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same idea for the 128-byte blocks of SHA-384 and SHA-512: 112 bytes plus the marker and a
// 16-byte length come to 129, which forces a second block.
const std::string g_str896Bits =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

TEST(HashToHex, PublishedVectors)
{
    struct SCase
    {
        EHashFunction type;
        // Held as std::string so that the million-byte inputs can be built in place. 1000000 is
        // exactly 15625 blocks of 64 bytes, so there the padding forms a block of its own, while
        // with 128-byte blocks 64 bytes are left over.
        std::string strInput;
        const char* szExpected;
    } cases[] = {
        {HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {HASH_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {HASH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {HASH_MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {HASH_MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {HASH_MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HASH_SHA1, g_str448Bits, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {HASH_SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {HASH_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {HASH_SHA224, g_str448Bits, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {HASH_SHA224, std::string(1000000, 'a'), "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
        {HASH_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HASH_SHA256, g_str448Bits, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {HASH_SHA256, std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {HASH_SHA384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {HASH_SHA384, g_str896Bits,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {HASH_SHA512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f6"
         "3b931bd47417a81a538327af927da3e"},
        {HASH_SHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd4"
         "54d4423643ce80e2a9ac94fa54ca49f"},
        {HASH_SHA512, g_str896Bits,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac"
         "7d329eeb6dd26545e96e55b874be909"},
        {HASH_SHA512, std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31be"
         "b009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const SCase& c : cases)
    {
        // Only the first 40 characters go into the trace; otherwise a failure on a million-byte
        // input would print all of it.
        SCOPED_TRACE(std::to_string(c.type) + ": " + c.strInput.substr(0, 40));
        SString strHex = HashToHex(c.type, SString(c.strInput));
        // Compared without regard to case first, so that a wrong digest can be told from a digest
        // that is right but written in the wrong case, which the next check catches.
        EXPECT_EQ(Lower(strHex), c.szExpected);
        EXPECT_EQ(strHex,
                  [&]
                  {
                      SString s = c.szExpected;
                      for (char& ch : s)
                          ch = char(std::toupper(ch));
                      return s;
                  }())
            << "hex text is upper case";
    }
}

TEST(HashToHex, NoBytesAndUnknownTypes)
{
    // A null pointer is accepted as long as the length is 0 and counts as the empty message, so
    // the result is the digest of no bytes, not an empty text.
    EXPECT_EQ(HashToHex(HASH_MD5, nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(HashToHex(HASH_SHA256, nullptr, 0),
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // Numbers that stand for no digest must give an empty text. The cast pushes them past the
    // enum's type check, as a caller with a raw integer could do.
    for (uint32_t uiType : {6u, 7u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(uiType);
        EXPECT_EQ(HashToHex(static_cast<EHashFunction>(uiType), "abc", 3), "");
    }
}

// The direct functions must agree with the dispatcher, including their handling of signed
// lengths (a negative length hashes nothing instead of reading 4 GiB).
TEST(HashDirectFunctions, AgreeWithTheDispatcher)
{
    const char szData[] = "The quick brown fox jumps over the lazy dog";
    const int32_t iLength = int32_t(std::strlen(szData));
    // The direct functions take a signed length and the dispatcher an unsigned one, hence the
    // casts. For a real length such as the 43 bytes here, both must see the same number.
    EXPECT_EQ(Sha256ToHex(szData, iLength), HashToHex(HASH_SHA256, szData, uint32_t(iLength)));
    EXPECT_EQ(Sha256ToHex(SString(szData)), HashToHex(HASH_SHA256, szData, uint32_t(iLength)));
    EXPECT_EQ(Md5ToHex(szData, iLength), "9E107D9D372BB6826BD81D3542A419D6");
    uint8_t digest[16] = {};
    EXPECT_TRUE(Md5Buffer(szData, iLength, digest));
    // Room for 32 digits, the terminating zero and one spare byte. Filling it with 'x' first makes
    // a write to the spare byte, index 33, visible.
    char szHex[34];
    std::memset(szHex, 'x', sizeof(szHex));
    Md5DigestToHex(digest, szHex);
    EXPECT_STREQ(szHex, "9E107D9D372BB6826BD81D3542A419D6");
    EXPECT_EQ(szHex[33], 'x') << "writes exactly 33 characters";

    // Taken as an unsigned 32-bit number, -5 would be 4294967291, so the length has to be checked
    // before any such conversion.
    EXPECT_EQ(Sha256ToHex(szData, -5), Sha256ToHex(nullptr, 0));
    EXPECT_EQ(Md5ToHex(szData, -1), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(HmacSha1, Rfc2202Vectors)
{
    struct SCase
    {
        // Keys and data are std::string so that each length comes from size() and not from a
        // search for a zero byte. The 80-byte key is longer than the 64-byte SHA-1 block, which
        // makes HMAC hash the key down to 20 bytes before use; the last row has neither key nor
        // data.
        std::string strKey;
        std::string strData;
        const char* szExpected;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strData);
        uint8_t digest[20];
        HmacSha1(c.strKey.data(), c.strKey.size(), c.strData.data(), c.strData.size(), digest);
        EXPECT_EQ(Lower(BytesToHex(digest, 20)), c.szExpected);

        // The same through the context, fed in two pieces, then again after HmacReset.
        CSha1Context ctx;
        // The key is given once, outside the loop. The second round can match only if HmacReset
        // brings back the state as it was right after HmacStart, even though HmacFinal has already
        // run.
        ctx.HmacStart(c.strKey.data(), c.strKey.size());
        for (int iRound = 0; iRound < 2; ++iRound)
        {
            // An odd length puts the extra byte in the second piece. For the empty data both
            // pieces have length 0, so updates that add nothing are covered too.
            size_t uiHalf = c.strData.size() / 2;
            ctx.HmacUpdate(c.strData.data(), uiHalf);
            ctx.HmacUpdate(c.strData.data() + uiHalf, c.strData.size() - uiHalf);
            uint8_t again[20];
            ctx.HmacFinal(again);
            EXPECT_EQ(Lower(BytesToHex(again, 20)), c.szExpected) << "round " << iRound;
            ctx.HmacReset();
        }
    }
}

TEST(HmacSha1, ClearWipesKeyMaterial)
{
    CSha1Context ctx;
    ctx.HmacStart("secret key", 10);
    ctx.Clear();
    // Looks at the object as raw bytes, so any non-zero byte fails the test, wherever in the
    // context it lies. A member added to the context must therefore be zero after Clear as well,
    // and so must any padding it brings.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&ctx);
    EXPECT_EQ(std::count(p, p + sizeof(ctx), 0), ptrdiff_t(sizeof(ctx)));
}

// Feeding in pieces of every awkward size (across and exactly at block boundaries) must give
// the one-shot digest.
TEST(HashContexts, PiecewiseFeedingMatchesOneShot)
{
    std::mt19937 rng(1234);
    const std::vector<uint8_t> data = RandomBytes(rng, 1000);
    // The one-shot results are the reference for all piece sizes below. They are computed once, as
    // the data does not change.
    uint8_t oneShot256[32], oneShot512[64], oneShotSha1[20], oneShotMd5[16];
    Sha256(data.data(), uint32_t(data.size()), oneShot256);
    Sha512(data.data(), uint32_t(data.size()), oneShot512);
    Sha1(data.data(), data.size(), oneShotSha1);
    Md5(data.data(), uint32_t(data.size()), oneShotMd5);
    // The sizes lie around the limits of 64-byte and 128-byte blocks. Pieces of 64 keep landing on
    // a block boundary, while pieces of 65 shift the fill level by one byte each time, so a block
    // is completed from kept bytes plus part of a new piece.
    for (size_t uiPiece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 333u})
    {
        SCOPED_TRACE(uiPiece);
        CSha256Context sha256;
        CSha512Context sha512;
        CSha1Context sha1;
        CMd5Context md5;
        for (size_t i = 0; i < data.size(); i += uiPiece)
        {
            // The last piece is cut to what is left: with 333-byte pieces the fourth holds 1 byte,
            // since 3 * 333 = 999. Without the cut the contexts would read past the end of the
            // data.
            uint32_t n = uint32_t(std::min(uiPiece, data.size() - i));
            sha256.Update(data.data() + i, n);
            sha512.Update(data.data() + i, n);
            sha1.Update(data.data() + i, n);
            md5.Update(data.data() + i, n);
        }
        uint8_t d256[32], d512[64], dSha1[20];
        sha256.Final(d256);
        sha512.Final(d512);
        sha1.Final(dSha1);
        // The MD5 context keeps its digest inside and hands it out through GetDigest, so Finalize
        // has to come first; the other three write into the caller's buffer.
        md5.Finalize();
        EXPECT_EQ(0, std::memcmp(d256, oneShot256, 32));
        EXPECT_EQ(0, std::memcmp(d512, oneShot512, 64));
        EXPECT_EQ(0, std::memcmp(dSha1, oneShotSha1, 20));
        EXPECT_EQ(0, std::memcmp(md5.GetDigest(), oneShotMd5, 16));
    }
}

// The CPU-specific block functions against the portable ones on random blocks and states.
// On a CPU without them this checks nothing and says so.
TEST(HashBlocks, AcceleratedPathsMatchPortable)
{
    using namespace HashDetail;
    std::mt19937 rng(99);
    // Stays false only if none of the four lookups finds a function, and only then is the test
    // reported as skipped. One accelerated digest is enough for it to count as run.
    bool bAny = false;
    for (size_t uiBlocks : {1u, 2u, 3u, 7u, 16u})
    {
        SCOPED_TRACE(uiBlocks);
        // 128 bytes per block is the SHA-512 size. The other three digests use 64-byte blocks, so
        // for the same block count they read only the first half of the buffer.
        std::vector<uint8_t> data = RandomBytes(rng, uiBlocks * 128);
        // A null result means there is no accelerated version for this CPU, and the comparison is
        // left out. Each digest is looked up on its own, as a CPU may support one and not another.
        if (Sha256BlocksFn fn = FindSha256BlocksAccelerated())
        {
            bAny = true;
            // Both copies start from the same random state instead of the standard initial values,
            // so a path that works only for the normal start is found out. The functions update
            // the state in place, which is why two copies are needed.
            uint32_t a[8], b[8];
            for (int i = 0; i < 8; ++i)
                a[i] = b[i] = uint32_t(rng());
            fn(a, data.data(), uiBlocks);
            Sha256BlocksPortable(b, data.data(), uiBlocks);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "SHA-256";
        }
        if (Sha1BlocksFn fn = FindSha1BlocksAccelerated())
        {
            bAny = true;
            uint32_t a[5], b[5];
            for (int i = 0; i < 5; ++i)
                a[i] = b[i] = uint32_t(rng());
            fn(a, data.data(), uiBlocks);
            Sha1BlocksPortable(b, data.data(), uiBlocks);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "SHA-1";
        }
        if (Sha512BlocksFn fn = FindSha512BlocksAccelerated())
        {
            bAny = true;
            uint64_t a[8], b[8];
            // The generator yields 32 bits per call, so two draws make one 64-bit word. Which draw
            // lands in the upper half is up to the compiler, but one value is assigned to both
            // arrays, so they still start equal.
            for (int i = 0; i < 8; ++i)
                a[i] = b[i] = uint64_t(rng()) << 32 | rng();
            fn(a, data.data(), uiBlocks);
            Sha512BlocksPortable(b, data.data(), uiBlocks);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "SHA-512";
        }
        if (Md5BlocksFn fn = FindMd5BlocksAccelerated())
        {
            bAny = true;
            uint32_t a[4], b[4];
            for (int i = 0; i < 4; ++i)
                a[i] = b[i] = uint32_t(rng());
            fn(a, data.data(), uiBlocks);
            Md5BlocksPortable(b, data.data(), uiBlocks);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "MD5";
        }
    }
    if (!bAny)
        GTEST_SKIP() << "this CPU has no accelerated digest path";
}

#if KVR_HAVE_OPENSSL
const EVP_MD* OpenSslDigest(EHashFunction type)
{
    switch (type)
    {
    case HASH_MD5:
        return EVP_md5();
    case HASH_SHA1:
        return EVP_sha1();
    case HASH_SHA224:
        return EVP_sha224();
    case HASH_SHA256:
        return EVP_sha256();
    case HASH_SHA384:
        return EVP_sha384();
    case HASH_SHA512:
        return EVP_sha512();
    }
    // Reached only for a value outside the six cases.
    return nullptr;
}

SString OpenSslHex(EHashFunction type, const void* pData, size_t uiLength)
{
    // Sized for the largest digest OpenSSL can return. EVP_Digest reports the real size in uiSize,
    // and only that many bytes become text, for example 20 bytes and 40 digits for SHA-1.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int uiSize = 0;
    EVP_Digest(pData, uiLength, digest, &uiSize, OpenSslDigest(type), nullptr);
    return BytesToHex(digest, uiSize);
}
#endif

TEST(HashToHex, MatchesOpenSslOnEveryLengthUpTo300)
{
#if KVR_HAVE_OPENSSL
    std::mt19937 rng(2024);
    // Going byte by byte passes each point where the padding needs another block, such as 55 to 56
    // for 64-byte blocks and 111 to 112 for 128-byte ones, and does so again after one or more
    // full blocks.
    for (size_t uiLength = 0; uiLength <= 300; ++uiLength)
    {
        std::vector<uint8_t> data = RandomBytes(rng, uiLength);
        for (EHashFunction type : g_AllTypes)
        {
            SCOPED_TRACE(std::to_string(type) + " length " + std::to_string(uiLength));
            // ASSERT and not EXPECT: the first mismatch ends the test, as a broken digest would
            // otherwise report hundreds of lengths.
            ASSERT_EQ(HashToHex(type, data.data(), uint32_t(uiLength)),
                      OpenSslHex(type, data.data(), uiLength));
        }
        // Key lengths run from 0 to 149, so they fall on both sides of the 64-byte block above
        // which HMAC hashes the key. Lengths 0, 150 and 300 give an empty key.
        std::vector<uint8_t> key = RandomBytes(rng, uiLength % 150);
        uint8_t mine[20];
        unsigned char theirs[EVP_MAX_MD_SIZE];
        unsigned int uiSize = 0;
        HmacSha1(key.data(), key.size(), data.data(), data.size(), mine);
        // OpenSSL refuses a null key pointer even with length 0.
        static const unsigned char emptyKey[1] = {0};
        HMAC(EVP_sha1(), key.empty() ? emptyKey : key.data(), int(key.size()), data.data(), data.size(),
             theirs, &uiSize);
        ASSERT_EQ(BytesToHex(mine, 20), BytesToHex(theirs, uiSize)) << "HMAC, key " << key.size() << " bytes";
    }
#else
    GTEST_SKIP() << "OpenSSL not found for this build";
#endif
}

// GoogleTest builds a new fixture object for each test, so each one has its own m_Dir and file
// names need to be unique only within a test.
class HashFileTest : public ::testing::Test
{
protected:
    std::string WriteFile(const std::string& strName, const std::string& strContent)
    {
        std::string strPath = m_Dir / strName;
        KvrTest::WriteTextFile(strPath, strContent);
        return strPath;
    }
    KvrTest::CTempDir m_Dir;
};

TEST_F(HashFileTest, PiecesAndOffsetsOfAnOpenFile)
{
    const std::string strContent = "0123456789AB";
    const std::string strPath = WriteFile("twelve.bin", strContent);
    struct SCase
    {
        // The row gives the most bytes to hash and where to start. The end of the file cuts the
        // stretch short: {5, 10} asks for five bytes of a 12-byte file and gets the two at offsets
        // 10 and 11. An offset at or past the end counts as no bytes, not as an error.
        uint32_t uiMax;
        int32_t iOffset;
        std::string strExpectedBytes;
    } cases[] = {
        {0, 0, ""},    {5, 10, "AB"}, {0x7FFFFFFF, 0, strContent}, {3, 0, "012"}, {12, 4, "456789AB"},
        {100, 12, ""}, {100, 50, ""}, // beyond the end
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.uiMax) + "@" + std::to_string(c.iOffset));
        for (EHashFunction type : g_AllTypes)
        {
            // Opened anew for each digest, so the position left behind by one call cannot
            // influence the next.
            FILE* pFile = std::fopen(strPath.c_str(), "rb");
            ASSERT_NE(pFile, nullptr);
            std::fgetc(pFile); // the offset counts from the start, not from the current position
            EXPECT_EQ(HashFileToHex(type, pFile, c.uiMax, c.iOffset),
                      HashToHex(type, SString(c.strExpectedBytes)));
            std::fclose(pFile);
            // The variant that takes a path must choose the same bytes as the one working on an
            // open file.
            EXPECT_EQ(HashFilePathToHex(type, strPath, c.uiMax, c.iOffset),
                      HashToHex(type, SString(c.strExpectedBytes)));
        }
    }
}

TEST_F(HashFileTest, UnknownTypeStillSeeksAndGivesEmptyText)
{
    const std::string strPath = WriteFile("six.bin", "abcdef");
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    EXPECT_EQ(HashFileToHex(static_cast<EHashFunction>(6), pFile, 100, 4), "");
    // The moved file position is part of the expected behaviour: the seek to offset 4 happens even
    // though no digest is computed and the text comes back empty.
    EXPECT_EQ(std::ftell(pFile), 4);
    std::fclose(pFile);
}

TEST_F(HashFileTest, MissingAndEmptyFiles)
{
    const std::string strEmpty = WriteFile("empty.bin", "");
    const std::string strMissing = m_Dir / "missing.bin";
    // For these SHA functions a missing file gives the same text as an empty one, so a caller
    // cannot tell the two apart from the result. The MD5 file functions differ: they report a
    // missing file by an empty text or by false.
    EXPECT_EQ(Sha256FileToHex(strMissing), Sha256FileToHex(strEmpty));
    EXPECT_EQ(Sha256FileToHex(strEmpty), Sha256ToHex(nullptr, 0));
    EXPECT_EQ(HashFilePathToHex(HASH_SHA1, strMissing, 10, 0), HashToHex(HASH_SHA1, nullptr, 0));
    EXPECT_EQ(Md5FileToHex(strMissing.c_str()), "");
    EXPECT_EQ(Md5FileToHex(strEmpty.c_str()), "D41D8CD98F00B204E9800998ECF8427E");

    uint8_t digest[16];
    // A known pattern in all 16 bytes shows whether the failing call wrote anything into the
    // buffer.
    std::memset(digest, 0x5A, sizeof(digest));
    EXPECT_FALSE(Md5File(strMissing.c_str(), digest));
    EXPECT_EQ(std::count(digest, digest + 16, 0x5A), 16) << "the digest is left untouched";
}

TEST_F(HashFileTest, FilesAcrossReadPieces)
{
    // Sizes around the 32 KiB and 64 KiB read pieces.
    std::mt19937 rng(7);
    // One byte below, at and above a piece size catches a lost or repeated byte at the joint.
    // 200000 is three pieces of 64 KiB plus 3392 bytes, so several full reads are followed by a
    // short one.
    for (size_t uiSize : {1u, 32767u, 32768u, 32769u, 65536u, 65537u, 200000u})
    {
        SCOPED_TRACE(uiSize);
        std::vector<uint8_t> bytes = RandomBytes(rng, uiSize);
        std::string strContent(bytes.begin(), bytes.end());
        const std::string strPath = WriteFile("piece.bin", strContent);
        EXPECT_EQ(Sha256FileToHex(strPath), HashToHex(HASH_SHA256, SString(strContent)));
        // The largest 32-bit limit stands for the whole file here; the read must end at the end of
        // the file and not fail for want of more bytes.
        EXPECT_EQ(HashFilePathToHex(HASH_SHA512, strPath, 0xFFFFFFFF, 0),
                  HashToHex(HASH_SHA512, SString(strContent)));
        EXPECT_EQ(Md5FileToHex(strPath.c_str()), HashToHex(HASH_MD5, SString(strContent)));
    }
}

// A sparse file past 512 MiB: its bit length in the final block needs more than 32 bits.
TEST_F(HashFileTest, LargeSparseFileMatchesOpenSsl)
{
#if KVR_HAVE_OPENSSL
    const std::string strPath = m_Dir / "large.bin";
    // 600 MiB are 629145600 bytes or 5033164800 bits, above the 4294967296 at which a 32-bit bit
    // count wraps to 0.
    const off_t iSize = off_t(600) << 20;
    {
        FILE* pFile = std::fopen(strPath.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        // A few marks so that a digest of the wrong stretch of zeros cannot pass.
        for (off_t iAt : {off_t(0), off_t(1) << 29, iSize - 7})
        {
            std::fseek(pFile, long(iAt), SEEK_SET);
            std::fwrite("marker!", 1, 7, pFile);
        }
        // Closing flushes the buffered marks, so it has to come before truncate sets the length
        // through the path.
        std::fclose(pFile);
        ASSERT_EQ(0, truncate(strPath.c_str(), iSize));
    }
    for (EHashFunction type : {HASH_SHA256, HASH_SHA512, HASH_MD5})
    {
        SCOPED_TRACE(type);
        EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(pCtx, OpenSslDigest(type), nullptr);
        FILE* pFile = std::fopen(strPath.c_str(), "rb");
        ASSERT_NE(pFile, nullptr);
        std::vector<uint8_t> buffer(1 << 20);
        // The loop ends when fread returns 0. Reading 1 MiB at a time keeps the large file out of
        // memory.
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pFile))
            EVP_DigestUpdate(pCtx, buffer.data(), n);
        std::fclose(pFile);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int uiSize = 0;
        EVP_DigestFinal_ex(pCtx, digest, &uiSize);
        EVP_MD_CTX_free(pCtx);
        const SString strExpected = BytesToHex(digest, uiSize);
        // MD5 goes through its own file function, the two SHA digests through the general one. The
        // limit 0x7FFFFFFF is above the file size, so the whole file is hashed.
        if (type == HASH_MD5)
            EXPECT_EQ(Md5FileToHex(strPath.c_str()), strExpected);
        else
            EXPECT_EQ(HashFilePathToHex(type, strPath, 0x7FFFFFFF, 0), strExpected);
    }
#else
    GTEST_SKIP() << "OpenSSL not found for this build";
#endif
}

TEST(HexText, BytesToHexAndBack)
{
    const uint8_t bytes[] = {0x00, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2), "00FF");
    EXPECT_EQ(BytesToHex(nullptr, 0), "");

    struct SCase
    {
        const char* szText;
        // The number of output bytes, which rules over the length of the text: surplus digits are
        // ignored, and bytes without digits become 0. "ABCDEF" with size 2 gives AB CD, "AB" with
        // size 3 gives AB 00 00.
        uint32_t uiSize;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"0a1B", 2, {0x0A, 0x1B}},
        {"G1", 1, {0x01}}, // G is no digit: its high half stays 0
        {":1", 1, {0x01}}, // ':' follows '9' in ASCII but is no digit
        {"1G", 1, {0x10}},
        {"ABCDEF", 2, {0xAB, 0xCD}},
        {"AB", 3, {0xAB, 0x00, 0x00}},
        {"", 2, {0x00, 0x00}},
        {"fF", 1, {0xFF}},
        {"@`gz", 2, {0x00, 0x00}}, // neighbours of the letter ranges
        {"ABC", 0, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szText);
        // One byte more than asked for, all set to 0xEE. The extra byte reveals a write past the
        // end, and the others show that missing digits are really stored as 0 and not just left
        // alone.
        std::vector<uint8_t> out(c.uiSize + 1, 0xEE);
        HexToBytes(c.szText, out.data(), c.uiSize);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.uiSize), c.expected);
        EXPECT_EQ(out[c.uiSize], 0xEE) << "wrote past the given size";
    }

    std::mt19937 rng(5);
    std::vector<uint8_t> random = RandomBytes(rng, 64), back(64);
    HexToBytes(BytesToHex(random.data(), 64), back.data(), 64);
    EXPECT_EQ(back, random);
}

// lookup2 written a second way: the last 0 to 11 bytes as a zero-padded 12-byte block whose
// third word is shifted up by 8 bits to make room for the length in the lowest byte of c.
uint32_t Lookup2ByPaddedBlock(const uint8_t* p, uint32_t uiLength, uint32_t uiInit)
{
    // One row is one mixing step: subtract two words from the target, then XOR it with the second
    // of them, shifted. The first row reads a -= b, a -= c, a ^= c >> 13, with v[0] to v[2] as a,
    // b and c. The order of the rows matters, as each step uses the results of those before it.
    struct SStep
    {
        int iTarget, iFirst, iSecond, iShift; // positive shift: right, negative: left
    } steps[] = {{0, 1, 2, 13}, {1, 2, 0, -8}, {2, 0, 1, 13},  {0, 1, 2, 12}, {1, 2, 0, -16},
                 {2, 0, 1, 5},  {0, 1, 2, 3},  {1, 2, 0, -10}, {2, 0, 1, 15}};
    uint32_t v[3] = {0x9e3779b9, 0x9e3779b9, uiInit};
    auto mix = [&]
    {
        for (const SStep& s : steps)
        {
            v[s.iTarget] -= v[s.iFirst];
            v[s.iTarget] -= v[s.iSecond];
            uint32_t uiSource = v[s.iSecond];
            // The sign picks the direction, and the amount is negated for a left shift because
            // shifting by a negative count is undefined in C++.
            v[s.iTarget] ^= s.iShift > 0 ? uiSource >> s.iShift : uiSource << -s.iShift;
        }
    };
    // Rounds down to whole 12-byte blocks: length 30 gives 24 and leaves 6 bytes for the final
    // block.
    uint32_t uiWhole = uiLength / 12 * 12;
    for (uint32_t i = 0; i < uiWhole; i += 12)
    {
        for (int w = 0; w < 3; ++w)
        {
            uint32_t uiWord;
            // memcpy reads the word from any address without breaking alignment rules, in the byte
            // order of the CPU.
            std::memcpy(&uiWord, p + i + 4 * w, 4);
            v[w] += uiWord;
        }
        mix();
    }
    uint8_t last[12] = {};
    // At most 11 bytes are copied, so last[11] stays 0. On a little-endian CPU that is the top
    // byte of the third word, so the shift by 8 below loses no data.
    std::memcpy(last, p + uiWhole, uiLength - uiWhole);
    uint32_t words[3];
    std::memcpy(words, last, 12);
    v[0] += words[0];
    v[1] += words[1];
    v[2] += uiLength + (words[2] << 8);
    // The final mix runs for every length, even when no bytes are left over or the input is empty,
    // since the length still has to be worked in.
    mix();
    return v[2];
}

TEST(HashData, MatchesTheBlockPaddedFormulation)
{
    std::mt19937 rng(31);
    std::vector<uint8_t> data = RandomBytes(rng, 64);
    // Lengths up to 64 cover each tail of 0 to 11 bytes, after none and after up to five whole
    // blocks.
    for (uint32_t uiLength = 0; uiLength <= 64; ++uiLength)
    {
        SCOPED_TRACE(uiLength);
        EXPECT_EQ(HashData(data.data(), uiLength), Lookup2ByPaddedBlock(data.data(), uiLength, 0xABCDEF89));
    }
    // Empty text and a null pointer with length 0 must hash alike. The other two checks show that
    // the text's terminator is not counted and that a change in the last character alone alters
    // the hash.
    EXPECT_EQ(HashText(""), HashData(nullptr, 0));
    EXPECT_EQ(HashText("hello"), HashData("hello", 5));
    EXPECT_NE(HashText("hello"), HashText("hellp"));
}
} // namespace
