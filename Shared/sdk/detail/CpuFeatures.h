// What the x86-64 CPU offers beyond the baseline, as CPUID and the OS report it. Internal to
// the library: the platform files use it to pick their faster paths once per process.
#pragma once

#if defined(__x86_64__)
namespace ZodavaRidi::Detail
{
struct SCpuFeatures
{
    bool bSha = false;      // SHA extensions, with SSSE3 and SSE4.1
    bool bAvx2Bmi2 = false; // AVX2, BMI1 and BMI2, with the YMM registers saved by the OS
};

const SCpuFeatures& CpuFeatures();
} // namespace ZodavaRidi::Detail
#endif
