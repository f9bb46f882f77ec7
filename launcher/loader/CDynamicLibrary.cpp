// CDynamicLibrary: dlopen/dlsym/dlclose with ownership of the handle.
#include "CDynamicLibrary.h"

#include "detail/ElfImageCheck.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

CDynamicLibrary::~CDynamicLibrary()
{
    Unload();
}

bool CDynamicLibrary::Load(const char* szPath)
{
    Unload();
    // A name without a '/' is searched for by the loader, so there is no one file to check.
    if (std::strchr(szPath, '/'))
    {
        EElfImageProblem eProblem = FindElfFileProblem(szPath, HostElfMachine());
        if (eProblem != EElfImageProblem::None)
        {
            // Worded like the loader's own messages: the path, then what is wrong with it.
            std::string strError = std::string(szPath) + ": " + DescribeElfImageProblem(eProblem);
            ReportLibraryLoadFailure(szPath, strError.c_str());
            return false;
        }
    }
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
