// The example network module: the least a network module must offer the core, and a small
// interface object of its own for the mod.
#include "CNetInterface.h"

#include <cstdint>

#define NET_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// This module's interface object. A real transport would offer sockets and packets here; the
// example only tells the mod who it is talking to.
class CNetInterface
{
public:
    virtual const char* GetName() const { return "example network module"; }
    virtual uint32_t GetInterfaceVersion() const { return uint32_t(kNetInterfaceVersion); }

protected:
    ~CNetInterface() = default;
};

namespace
{
class CExampleNet final : public CNetInterface
{
};
} // namespace

// (171, 1): do we speak the core's version? (1, address): report ours through the address.
NET_MODULE_EXPORT bool CheckCompatibility(uintptr_t uiVersionOrQuery, uintptr_t uiArgument)
{
    if (uiVersionOrQuery == 1 && uiArgument != 0 && uiArgument != 1)
    {
        // The interface passes the address as an integer.
        *reinterpret_cast<uint64_t*>(uiArgument) = kNetInterfaceVersion; // NOLINT(performance-no-int-to-ptr)
        return true;
    }
    return uiVersionOrQuery == kNetInterfaceVersion;
}

NET_MODULE_EXPORT CNetInterface* InitNetServerInterface()
{
    // One object for the library's lifetime; the core never frees it.
    static CExampleNet s_Net;
    return &s_Net;
}
