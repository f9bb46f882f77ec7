// Block functions behind the digest contexts: the portable code and the CPU-specific paths.
// Internal to the library (outside the public header set); the tests include it to compare
// the paths with each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZodavaRidi::HashDetail
{
// Each function runs the compression function over uiBlocks whole blocks at pBlocks
// (64 bytes each for MD5, SHA-1 and SHA-256; 128 bytes for SHA-512), updating the state
// words in place. The state words are held in host order.
using Md5BlocksFn = void (*)(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks);
using Sha1BlocksFn = void (*)(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks);
using Sha256BlocksFn = void (*)(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks);
using Sha512BlocksFn = void (*)(uint64_t* pState, const uint8_t* pBlocks, size_t uiBlocks);

void Md5BlocksPortable(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks);
void Sha1BlocksPortable(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks);
void Sha256BlocksPortable(uint32_t* pState, const uint8_t* pBlocks, size_t uiBlocks);
void Sha512BlocksPortable(uint64_t* pState, const uint8_t* pBlocks, size_t uiBlocks);

// The CPU-specific block functions, or null when this CPU (as the kernel reports it) has no
// faster path for that algorithm. Defined in the platform files ZodavaRidi.Hash.X86.cpp and
// ZodavaRidi.Hash.Arm64.cpp.
Sha1BlocksFn FindSha1BlocksAccelerated();
Sha256BlocksFn FindSha256BlocksAccelerated();
Sha512BlocksFn FindSha512BlocksAccelerated();
Md5BlocksFn FindMd5BlocksAccelerated();

// The functions the contexts use: the accelerated one when present, else the portable one.
// Chosen once per process.
Md5BlocksFn SelectedMd5Blocks();
Sha1BlocksFn SelectedSha1Blocks();
Sha256BlocksFn SelectedSha256Blocks();
Sha512BlocksFn SelectedSha512Blocks();

// Round constants shared by the portable and the accelerated SHA-256 and SHA-512 code.
extern const uint32_t g_Sha256RoundConstants[64];
extern const uint64_t g_Sha512RoundConstants[80];
} // namespace ZodavaRidi::HashDetail
