// CNetInterface: the network module's interface object, opaque to the core and to this SDK.
#pragma once

#include <cstdint>

// The network module ("net.so") creates this object in its "InitNetServerInterface" export
// and defines what it offers. The core stores the pointer, hands it to the mod through
// CServerInterface::GetNetInterface and never calls through it or frees it; the object must
// stay valid while the module library is open. A mod that uses it includes the network
// module's own definition of the class.
class CNetInterface;

// Exports the core looks up in the network module (C linkage, looked up by name):
//
//   bool CheckCompatibility(uintptr_t a, uintptr_t b)
//     Called with (171, 1): true means the module speaks network interface version 171.
//     After a false answer it is called once more with (1, address of a zeroed uint64_t);
//     the module stores its own interface version there and the core reports the low 32 bits.
//
//   CNetInterface* InitNetServerInterface()
//     Non-null on success. Called once per run, before the XML module's initialiser.

// The network interface version this core speaks (printed as 0xab).
constexpr uintptr_t kNetInterfaceVersion = 171;

// The types of the network module's "CheckCompatibility" and "InitNetServerInterface" exports.
using CheckCompatibilityFn = bool (*)(uintptr_t, uintptr_t);
using InitNetServerInterfaceFn = CNetInterface* (*)();
