// The module phase of a run: loading and checking the network and XML modules.
#pragma once

#include "CDynamicLibrary.h"
#include "SString.h"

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
// strModDirectory), storing their objects in the slots. Returns 0 on success, 1 when a module
// cannot be loaded and 2 when a module is unsuitable, after printing the failure and
// "Press Q to shut down the server!\n". What was opened stays open on failure.
int LoadServerModules(const SModuleSlots& modules, const SString& strBaseDirectory,
                      const SString& strModDirectory);
