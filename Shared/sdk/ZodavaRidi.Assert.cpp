// Assertion reporting shared by the utility library and the core.
#include "ZodavaRidi.Assert.h"

#include <cstdio>
#include <cstdlib>

namespace ZodavaRidi
{
void AssertionFailed(const char* szCondition, const char* szSource, int iLine, const char* szFunction)
{
    // stderr is unbuffered, so the message is out before abort() raises SIGABRT.
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", szSource, iLine, szFunction, szCondition);
    std::abort();
}
} // namespace ZodavaRidi
