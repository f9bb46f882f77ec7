// CDynamicLibrary: owns one handle of the system's dynamic loader.
#pragma once

// Loads with immediate binding of all symbols and local visibility; the object owns the
// handle and closes the library when it is destroyed. Built into the launcher and the core,
// which differ only in how a failed Load is reported (ReportLibraryLoadFailure, defined by each).
class CDynamicLibrary
{
public:
    CDynamicLibrary() = default;
    ~CDynamicLibrary();
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    // Closes any library already held (even when the new path then fails), opens szPath with
    // RTLD_NOW and reports a failure. A path with a '/' is first checked to be a complete ELF
    // shared object for this machine: a truncated file would crash the loader, so it fails here
    // with "<path>: file is truncated" (or the other texts of DescribeElfImageProblem) as the
    // error text. Returns whether a library is now held.
    bool Load(const char* szPath);
    // Closes the library if one is held; otherwise does nothing.
    void Unload();
    bool IsLoaded() const { return m_pHandle != nullptr; }
    // The symbol's address, or null when nothing is loaded (the loader is not asked then) or
    // the loader reports an error for the name.
    void* GetProcedureAddress(const char* szName);

private:
    void* m_pHandle = nullptr;
};

// How a failed Load is told to the operator; each deliverable defines its own.
// szLoaderError is dlerror()'s text, or null when the loader gave none.
void ReportLibraryLoadFailure(const char* szPath, const char* szLoaderError);
