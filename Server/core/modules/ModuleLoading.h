// The module phase of a run: loading and checking the network and XML modules.
#pragma once

#include "SString.h"

class CDynamicLibrary;
class CNetInterface;
class CXmlInterface;

// The two module libraries of the server object and the interface objects they hand out.
struct SModuleSlots
{
    CDynamicLibrary& netLibrary;
    CDynamicLibrary& xmlLibrary;
    CNetInterface*& pNetInterface;
    CXmlInterface*& pXmlInterface;
};

// Loads <base>/arm64/net.so, checks that it speaks network interface version 171, loads
// <base>/arm64/xmll.so and calls both initialisers (network first, the XML one with
// strModDirectory), storing their objects in the slots. Returns 0 on success, otherwise
// RunResult::kModuleNotLoaded when a module cannot be loaded and kModuleUnsuitable when one is
// unsuitable, after printing the failure and RunResult::kPressQToShutDown. What was opened
// stays open on failure.
int LoadServerModules(const SModuleSlots& modules, const SString& strBaseDirectory,
                      const SString& strModDirectory);
