// Message digests (MD5, SHA-1, SHA-224/256, SHA-384/512, HMAC-SHA-1), hex text of bytes and
// the fast 32-bit lookup2 hash of byte strings.
#pragma once

#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ZodavaRidi
{
// The algorithm number of the dispatcher HashToHex. Any other value selects nothing.
enum EHashFunction : uint32_t
{
    HASH_MD5 = 0,    // 16 bytes, 32 hex characters
    HASH_SHA1 = 1,   // 20 bytes, 40 hex characters
    HASH_SHA224 = 2, // 28 bytes, 56 hex characters
    HASH_SHA256 = 3, // 32 bytes, 64 hex characters
    HASH_SHA384 = 4, // 48 bytes, 96 hex characters
    HASH_SHA512 = 5, // 64 bytes, 128 hex characters
};

// MD5 (RFC 1321). Init, Update any number of times, Finalize; the digest then stays in the
// context (GetDigest) until the next Init. Finalize clears the block buffer.
class CMd5Context
{
public:
    // The digest size in bytes; a fresh context is initialised. The steps, in the order described
    // above: start, feed bytes, finish, read the digest.
    static constexpr size_t DIGEST_SIZE = 16;
    CMd5Context() { Init(); }
    void Init();
    void Update(const void* pData, uint32_t uiLength);
    void Finalize();
    const uint8_t* GetDigest() const { return m_Digest; }

private:
    uint32_t m_State[4];
    uint64_t m_uiBitCount;
    uint8_t m_Buffer[64];
    uint8_t m_Digest[DIGEST_SIZE];
};

// SHA-1 (FIPS 180-4) and HMAC-SHA-1 (RFC 2104) in one context type. The HMAC pads are kept
// so that HmacReset can start a new message with the same key. Clear() zero-fills the
// whole context, key material included; the one-shot functions do so after use.
class CSha1Context
{
public:
    // The digest size in bytes; a fresh context is initialised. Init, Update any number of
    // times, then Final writes the digest.
    static constexpr size_t DIGEST_SIZE = 20;
    CSha1Context() { Init(); }
    void Init();
    void Update(const void* pData, size_t uiLength);
    void Final(uint8_t digest[DIGEST_SIZE]);

    // A key longer than 64 bytes is replaced by its SHA-1 digest first. pKey may be null
    // when uiKeyLength is 0.
    void HmacStart(const void* pKey, size_t uiKeyLength);
    void HmacUpdate(const void* pData, size_t uiLength) { Update(pData, uiLength); }
    void HmacFinal(uint8_t digest[DIGEST_SIZE]);
    // Starts a new message with the key of the last HmacStart.
    void HmacReset();
    void Clear();

private:
    uint32_t m_State[5];
    uint64_t m_uiByteCount;
    uint8_t m_Buffer[64];
    uint8_t m_InnerPad[64];
    uint8_t m_OuterPad[64];
};

// SHA-256, or SHA-224 when initialised with bSha224 (other initial values, 28-byte digest).
class CSha256Context
{
public:
    // Initialised for SHA-256 or SHA-224; Init starts again, Update feeds bytes.
    CSha256Context(bool bSha224 = false) { Init(bSha224); }
    void Init(bool bSha224 = false);
    void Update(const void* pData, uint32_t uiLength);
    // Writes GetDigestSize() bytes: 32, or 28 for SHA-224.
    void Final(uint8_t* pDigest);
    size_t GetDigestSize() const { return m_bSha224 ? 28 : 32; }

private:
    uint32_t m_State[8];
    uint64_t m_uiByteCount;
    uint8_t m_Buffer[64];
    bool m_bSha224;
};

// SHA-512, or SHA-384 when initialised with bSha384 (other initial values, 48-byte digest).
class CSha512Context
{
public:
    // Initialised for SHA-512 or SHA-384; Init starts again, Update feeds bytes.
    CSha512Context(bool bSha384 = false) { Init(bSha384); }
    void Init(bool bSha384 = false);
    void Update(const void* pData, uint32_t uiLength);
    // Writes GetDigestSize() bytes: 64, or 48 for SHA-384.
    void Final(uint8_t* pDigest);
    size_t GetDigestSize() const { return m_bSha384 ? 48 : 64; }

private:
    uint64_t m_State[8];
    uint64_t m_uiByteCount;
    uint8_t m_Buffer[128];
    bool m_bSha384;
};

// One-shot digests. A null pData is allowed with length 0.
void Md5(const void* pData, uint32_t uiLength, uint8_t digest[16]);
void Sha1(const void* pData, size_t uiLength, uint8_t digest[20]);
void Sha224(const void* pData, uint32_t uiLength, uint8_t digest[28]);
void Sha256(const void* pData, uint32_t uiLength, uint8_t digest[32]);
void Sha384(const void* pData, uint32_t uiLength, uint8_t digest[48]);
void Sha512(const void* pData, uint32_t uiLength, uint8_t digest[64]);
void HmacSha1(const void* pKey, size_t uiKeyLength, const void* pData, size_t uiLength, uint8_t digest[20]);

// The digest of uiLength bytes as upper-case hex text; an unknown type gives "".
//   HashToHex(HASH_MD5, nullptr, 0) == "D41D8CD98F00B204E9800998ECF8427E"
SString HashToHex(EHashFunction type, const void* pData, uint32_t uiLength);
SString HashToHex(EHashFunction type, const SString& strData);

// Digest of at most uiMaxLength bytes of an open file ("rb"), from iOffset bytes after its
// start (the seek happens for every type; its failure is ignored). Read errors end the data
// early without a report. The file stays open. An unknown type gives "". A null file gives
// the digest of no bytes.
SString HashFileToHex(EHashFunction type, FILE* pFile, uint32_t uiMaxLength, int32_t iOffset);
// As HashFileToHex on the named file; a file that cannot be opened hashes as no bytes.
SString HashFilePathToHex(EHashFunction type, const SString& strPath, uint32_t uiMaxLength, int32_t iOffset);
// SHA-256 of the whole file (up to 0x7FFFFFFF bytes); a missing file gives the digest of "".
SString Sha256FileToHex(const SString& strPath);

// A negative length counts as 0 in the functions taking a signed length.
SString Sha256ToHex(const void* pData, int32_t iLength);
SString Sha256ToHex(const SString& strData);
bool Md5Buffer(const void* pData, int32_t iLength, uint8_t digest[16]); // always true
SString Md5ToHex(const void* pData, int32_t iLength);
// False, and the digest untouched, when the file cannot be opened.
bool Md5File(const char* szPath, uint8_t digest[16]);
// "" when the file cannot be opened.
SString Md5FileToHex(const char* szPath);
// Writes 32 hex characters and a terminating zero into szOut.
void Md5DigestToHex(const uint8_t digest[16], char szOut[33]);

// Two upper-case hex digits per byte:  BytesToHex("\x00\xFF", 2) == "00FF"
SString BytesToHex(const void* pData, uint32_t uiLength);
// Fills uiSize bytes of pOut from at most 2 * uiSize characters of hex text (either case).
// Missing text leaves 0 bytes; a character that is no hex digit leaves its half-byte 0:
//   "0a1B" -> 0A 1B      "G1" -> 01      "ABCDEF" into 2 bytes -> AB CD
void HexToBytes(const SString& strHex, void* pOut, uint32_t uiSize);

// Bob Jenkins' lookup2 hash with the initial value 0xABCDEF89: fast, well mixed, not a
// digest (easy to collide on purpose).
uint32_t HashData(const void* pData, uint32_t uiLength);
// HashData of the bytes before the terminating zero.
uint32_t HashText(const char* szText);
} // namespace ZodavaRidi
