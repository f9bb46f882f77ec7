// Whole-file operations (existence, size, loading, saving, appending, copying, rotating) and the
// thin system-call wrappers in ZodavaRidi::File.
#pragma once

#include "SString.h"

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace ZodavaRidi
{
// Each wrapper returns exactly what the C library call returns.
namespace File
{
// fopen, mkdir, chdir, rmdir, remove and rename.
FILE* Fopen(const char* szPath, const char* szMode);
int Mkdir(const char* szPath, mode_t mode = 0775);
int Chdir(const char* szPath);
int Rmdir(const char* szPath);
int Remove(const char* szPath);
int Rename(const char* szOldPath, const char* szNewPath);

// Calls fnCall(args...) again for as long as it returns failValue with errno EINTR (a signal
// arrived while it waited), and returns its last result. Any other result, and a failure for
// another reason, is returned at once with its errno. Allocates nothing and is async-signal-safe
// when fnCall is. The arguments are passed again as they are on every try, never moved.
//   ssize_t iRead = RetryOnEintr(-1, read, fd, buffer, sizeof buffer);
//   int iResult = RetryOnEintr(-1, [&] { return nanosleep(&left, &left); });
template <typename TFail, typename TCall, typename... TArgs>
auto RetryOnEintr(const TFail& failValue, const TCall& fnCall, TArgs&&... args) -> decltype(fnCall(args...))
{
    decltype(fnCall(args...)) result;
    do
    {
        errno = 0;
        result = fnCall(args...);
    } while (result == failValue && errno == EINTR);
    return result;
}

// Writes all uiSize bytes to the descriptor, going on after short writes and interruptions.
// False when a write fails (errno tells why) or writes nothing; part of the bytes may then have
// been written. Async-signal-safe and allocation-free: the crash path and signal handlers use it.
bool WriteAll(int iDescriptor, const void* pData, size_t uiSize);
} // namespace File

// Paths are used as given (not conformed). Content is raw bytes, never converted. Failures are
// reported by the result only; nothing prints or throws, and a file once opened is closed on
// every path.

// True if stat succeeds and the entry is not a directory (files, devices, pipes and links to
// them all count). False for a missing path.
bool DoesFileExist(const SString& strPath);
// True if stat succeeds and the entry is a directory.
bool DoesDirectoryExist(const SString& strPath);

// Removes the entry as remove(3) does; true when that succeeds.
bool RemoveFile(const SString& strPath);
// On failure the system error number goes to *piErrorCode when that is not null.
bool RenameFile(const SString& strOldPath, const SString& strNewPath, int* piErrorCode = nullptr);

// The size in bytes, or 0 when the file cannot be opened (the same as an empty file).
uint64_t GetFileSize(const SString& strPath);

// Loads at most ullMaxSize bytes from ullOffset on. Files above 1 GiB, and offsets above it,
// fail; an offset at or beyond the end succeeds with an empty string. Pass 64-bit arguments:
// LoadFile(path, str, 10, 0) with int literals picks the int form below.
bool LoadFile(const SString& strPath, SString& strOutContent, uint64_t ullMaxSize, uint64_t ullOffset);

// Loads at most iMaxSize bytes from iOffset on. An offset beyond the end succeeds with nothing;
// more than 999,999,999 bytes from the offset to the end fail, whatever the maximum. A negative
// offset, or a file that cannot be opened or measured, fails. A maximum of 0 or less asks for
// nothing: it succeeds with an empty result without reading.
bool LoadFile(const SString& strPath, std::vector<char>& outBuffer, int iMaxSize = INT_MAX, int iOffset = 0);
// The same into a string.
bool LoadFile(const SString& strPath, SString& strOutContent, int iMaxSize = INT_MAX, int iOffset = 0);

// Writes the bytes to the file, replacing it; with bCreateDirectories the missing directories
// leading to it are created first. Empty content creates or truncates the file. Succeeds only
// when every byte reached the file, including the final flush (a full disk fails here). A
// failure may leave a truncated file.
bool SaveFile(const SString& strPath, const void* pBuffer, size_t uiSize, bool bCreateDirectories = true);
bool SaveFile(const SString& strPath, const SString& strContent, bool bCreateDirectories = true);

// Appends the bytes, creating the file (but no directories) when missing; empty content still
// creates it. A failure may leave part of the content appended.
bool AppendToFile(const SString& strPath, const SString& strContent);
bool AppendToFile(const SString& strPath, const void* pBuffer, size_t uiSize);

// Copies the source's bytes to the destination, replacing it; with bCreateDirectories the
// destination's missing directories are created. Fails when either file cannot be opened or any
// block cannot be read or written in full.
bool CopyFile(const SString& strSourcePath, const SString& strDestinationPath,
              bool bCreateDirectories = true);

// Keeps numbered backups "<path>.1" (newest) to "<path>.<iBackups>" (oldest): when the file is
// larger than uiSizeLimitKb whole KiB, each backup moves one number up (the oldest is lost), the
// file becomes "<path>.1", and the path no longer exists. A limit of 0 does nothing; a limit of 1
// rotates without looking at the size. With 0 (or fewer) backups the file is only removed.
// Failures are ignored.
void RotateFile(const SString& strPath, unsigned int uiSizeLimitKb, int iBackups);
} // namespace ZodavaRidi
