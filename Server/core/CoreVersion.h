// The core's version constants and the texts built from them.
#pragma once

#include "SString.h"

namespace CoreVersion
{
constexpr int kMajor = 1;
constexpr int kMinor = 5;
constexpr int kMaintenance = 9;
constexpr int kBuildType = 1;
constexpr int kBuildNumber = 21236;
constexpr int kLastField = 0;

// The answer to "-v" and "--version".
constexpr const char* kVersionQueryAnswer = "KVR:DX Server v1.5.9\n";

// "1.5.9-1.21236.0": the build number at least five digits, zero-padded.
inline SString GetVersionText()
{
    return SString("%d.%d.%d-%d.%05d.%d", kMajor, kMinor, kMaintenance, kBuildType, kBuildNumber, kLastField);
}
} // namespace CoreVersion
