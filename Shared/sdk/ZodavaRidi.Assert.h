// Assertions of the utility library and the core: report the condition, the source, the line
// and the function signature on standard error, then end the process.
#pragma once

namespace ZodavaRidi
{
// Prints "<source>:<line>: <function>: Assertion `<condition>' failed." and aborts.
// Exposed as a function so a caller can report a fixed source and line of its own.
[[noreturn]] void AssertionFailed(const char* szCondition, const char* szSource, int iLine,
                                  const char* szFunction);
} // namespace ZodavaRidi

// ZR_ASSERT(condition, "SString") guards an invariant; it is active in every build type,
// because the conditions it guards are misuse that must never pass silently.
#define ZR_ASSERT(cond, source)                                                                              \
    ((cond) ? static_cast<void>(0)                                                                           \
            : ::ZodavaRidi::AssertionFailed(#cond, source, __LINE__, __PRETTY_FUNCTION__))
