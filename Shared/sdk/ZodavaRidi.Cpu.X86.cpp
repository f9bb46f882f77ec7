// Reads the x86-64 CPU features once per process.
#include "detail/CpuFeatures.h"

#if defined(__x86_64__)

#include <cpuid.h>

namespace ZodavaRidi::Detail
{
namespace
{
SCpuFeatures ReadCpuFeatures()
{
    SCpuFeatures features;
    unsigned a, b, c, d, bOut;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return features;
    bool bSse41 = c & (1u << 19), bSsse3 = c & (1u << 9);
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
    {
        features.bSha = bSse41 && bSsse3 && (b & (1u << 29));
        // AVX2 also needs the OS to save the YMM registers (OSXSAVE and XCR0 bits 1 and 2).
        bool bYmmSaved = false;
        if (__get_cpuid(1, &a, &bOut, &c, &d) && (c & (1u << 27)))
        {
            unsigned uiLow, uiHigh;
            __asm__("xgetbv" : "=a"(uiLow), "=d"(uiHigh) : "c"(0));
            bYmmSaved = (uiLow & 6) == 6;
        }
        features.bAvx2Bmi2 = bYmmSaved && (b & (1u << 5)) && (b & (1u << 8)) && (b & (1u << 3));
    }
    return features;
}
} // namespace

const SCpuFeatures& CpuFeatures()
{
    static const SCpuFeatures features = ReadCpuFeatures();
    return features;
}
} // namespace ZodavaRidi::Detail

#endif
