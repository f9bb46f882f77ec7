// CDynamicLibrary: dlopen/dlsym/dlclose with ownership of the handle.
#include "CDynamicLibrary.h"

#include <dlfcn.h>

CDynamicLibrary::~CDynamicLibrary()
{
    Unload();
}

bool CDynamicLibrary::Load(const char* szPath)
{
    Unload();
    m_pHandle = dlopen(szPath, RTLD_NOW);
    if (!m_pHandle)
        ReportLibraryLoadFailure(szPath, dlerror());
    return m_pHandle != nullptr;
}

void CDynamicLibrary::Unload()
{
    if (m_pHandle)
    {
        dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
}

void* CDynamicLibrary::GetProcedureAddress(const char* szName)
{
    if (!m_pHandle)
        return nullptr;
    // A symbol may legitimately be null, so success is told by dlerror, not by the address.
    dlerror();
    void* pAddress = dlsym(m_pHandle, szName);
    if (dlerror() != nullptr)
        return nullptr;
    return pAddress;
}
