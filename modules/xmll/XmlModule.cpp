// The example XML module: the least an XML module must offer the core. Its interface object
// keeps the mod directory, where a real module would look for the mod's XML files.
#include "CXmlInterface.h"

#include "SString.h"

#define XML_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

class CXmlInterface
{
public:
    virtual const char* GetModDirectory() const { return m_strModDirectory.c_str(); }

    SString m_strModDirectory;

protected:
    ~CXmlInterface() = default;
};

namespace
{
class CExampleXml final : public CXmlInterface
{
};
} // namespace

XML_MODULE_EXPORT CXmlInterface* InitXMLInterface(const char* szModDirectory)
{
    // Called again on every server restart: the one object takes the directory of this run.
    static CExampleXml s_Xml;
    s_Xml.m_strModDirectory = SString(szModDirectory);
    return &s_Xml;
}
