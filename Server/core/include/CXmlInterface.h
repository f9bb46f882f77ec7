// CXmlInterface: the XML module's interface object, opaque to the core and to this SDK.
#pragma once

// The XML module ("xmll.so") creates this object in its "InitXMLInterface" export and defines
// what it offers. The core stores the pointer, hands it to the mod through
// CServerInterface::GetXmlInterface and never calls through it or frees it; the object must
// stay valid while the module library is open. A mod that uses it includes the XML module's
// own definition of the class.
class CXmlInterface;

// Export the core looks up in the XML module (C linkage, looked up by name):
//
//   CXmlInterface* InitXMLInterface(const char* szModDirectory)
//     Receives the mod directory, e.g. "/srv/game/mods/dozidudize". Non-null on success.
//     Called once per run, right after the network module's initialiser.

using InitXMLInterfaceFn = CXmlInterface* (*)(const char* szModDirectory);
