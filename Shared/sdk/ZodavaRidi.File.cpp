// Whole-file operations over the C library's buffered streams, and the system-call wrappers.
#include "ZodavaRidi.File.h"

#include "ZodavaRidi.Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace ZodavaRidi
{
namespace File
{
FILE* Fopen(const char* szPath, const char* szMode)
{
    return std::fopen(szPath, szMode);
}

// The process umask removes bits from mode, so the directory may get fewer permissions than asked
// for.
int Mkdir(const char* szPath, mode_t mode)
{
    return mkdir(szPath, mode);
}

// The working directory belongs to the whole process: relative paths in every thread change with
// it.
int Chdir(const char* szPath)
{
    return chdir(szPath);
}

int Rmdir(const char* szPath)
{
    return rmdir(szPath);
}

// The C library's remove also deletes an empty directory, so RemoveFile does as well.
int Remove(const char* szPath)
{
    return std::remove(szPath);
}

// An existing file at the new path is replaced. A rename from one file system to another fails.
int Rename(const char* szOldPath, const char* szNewPath)
{
    return std::rename(szOldPath, szNewPath);
}

// Repeats because write may accept only part of the data: if 6 of 10 bytes are taken, the next
// call starts 6 bytes further with 4 left. On false, some bytes may already have been written. The
// descriptor stays open.
bool WriteAll(int iDescriptor, const void* pData, size_t uiSize)
{
    const char* pBytes = static_cast<const char*>(pData);
    while (uiSize > 0)
    {
        ssize_t iWritten = RetryOnEintr(-1, write, iDescriptor, pBytes, uiSize);
        // Zero counts as failure too; without that, a write making no progress would loop forever.
        if (iWritten <= 0)
            return false;
        pBytes += iWritten;
        uiSize -= size_t(iWritten);
    }
    return true;
}
} // namespace File

namespace
{
// Bounds both the offset and the size of the whole file, however little of it is asked for.
constexpr uint64_t kSizedLoadLimit = 0x40000000; // 1 GiB
// Bounds the bytes from the offset to the end of the file, not the size of the file.
constexpr int64_t kBufferLoadLimit = 999999999;  // just under 10^9 bytes

// Closes the stream on every way out of a scope.
class CFileCloser
{
public:
    explicit CFileCloser(FILE* pFile) : m_pFile(pFile) {}
    ~CFileCloser()
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    // A copy would close the same stream a second time.
    CFileCloser(const CFileCloser&) = delete;
    CFileCloser& operator=(const CFileCloser&) = delete;
    // Closes now and reports whether the close (and so the final flush) succeeded.
    bool Close()
    {
        FILE* pFile = m_pFile;
        // Forgotten before closing, because the stream is gone even when fclose fails and the
        // destructor must not close it again. Close may therefore be called only once.
        m_pFile = nullptr;
        return std::fclose(pFile) == 0;
    }

private:
    FILE* m_pFile;
};

// Writes into a stream opened for writing; true only if every byte reached the file.
bool WriteAndClose(FILE* pFile, const void* pBuffer, size_t uiSize)
{
    CFileCloser closer(pFile);
    // A size of 0 skips fwrite, so a null buffer is never passed to it. The result is kept rather
    // than returned at once, since the close has to be checked as well.
    const bool bWritten = uiSize == 0 || std::fwrite(pBuffer, 1, uiSize, pFile) == uiSize;
    // Buffered bytes only meet a full disk when they are flushed, which fclose does.
    return closer.Close() && bWritten;
}
} // namespace

bool DoesFileExist(const SString& strPath)
{
    struct stat info;
    // stat follows symbolic links, so a dangling link does not exist here. Anything that is not a
    // directory counts as a file, devices and sockets included.
    return stat(strPath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DoesDirectoryExist(const SString& strPath)
{
    struct stat info;
    return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RemoveFile(const SString& strPath)
{
    return File::Remove(strPath.c_str()) == 0;
}

bool RenameFile(const SString& strOldPath, const SString& strNewPath, int* piErrorCode)
{
    if (File::Rename(strOldPath.c_str(), strNewPath.c_str()) == 0)
        return true;
    // errno is read directly after the failed call, before anything can change it. On success
    // *piErrorCode is left untouched.
    if (piErrorCode)
        *piErrorCode = errno;
    return false;
}

// Returns 0 for an empty file and also for one that cannot be opened or measured; the caller
// cannot tell these apart.
uint64_t GetFileSize(const SString& strPath)
{
    FILE* pFile = File::Fopen(strPath.c_str(), "rb");
    if (!pFile)
        return 0;
    CFileCloser closer(pFile);
    if (fseeko(pFile, 0, SEEK_END) != 0)
        return 0;
    const off_t size = ftello(pFile);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

bool LoadFile(const SString& strPath, SString& strOutContent, uint64_t ullMaxSize, uint64_t ullOffset)
{
    // Cleared before the path is used, so strOutContent must not be the same string as strPath.
    strOutContent.clear();
    if (ullOffset > kSizedLoadLimit)
        return false;
    struct stat info;
    if (stat(strPath.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_size) > kSizedLoadLimit)
        return false;
    const uint64_t ullSize = static_cast<uint64_t>(info.st_size);
    // Nothing to read is a success with empty output. This also keeps the subtraction below from
    // wrapping around.
    if (ullSize == 0 || ullOffset >= ullSize)
        return true;

    // With 100 bytes in the file, offset 90 and a maximum of 50, the length is 10.
    const uint64_t ullLength = std::min(ullMaxSize, ullSize - ullOffset);
    try
    {
        strOutContent.assign(static_cast<size_t>(ullLength), '\0');
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    FILE* pFile = File::Fopen(strPath.c_str(), "rb");
    if (!pFile)
        return false;
    CFileCloser closer(pFile);
    if (fseeko(pFile, static_cast<off_t>(ullOffset), SEEK_SET) != 0)
        return false;
    // A file that shrank after stat gives a short read and so false. The string already has its
    // full length by then, so its content counts only when the result is true.
    return ullLength == 0 ||
           std::fread(&strOutContent[0], 1, static_cast<size_t>(ullLength), pFile) == ullLength;
}

bool LoadFile(const SString& strPath, std::vector<char>& outBuffer, int iMaxSize, int iOffset)
{
    outBuffer.clear();
    if (iOffset < 0)
        return false; // a seek before the start would make the "remaining" count up bytes that are not there
    FILE* pFile = File::Fopen(strPath.c_str(), "rb");
    if (!pFile)
        return false;
    CFileCloser closer(pFile);
    // The size is measured in 64 bits: in an int a file of 2 GiB or more would turn negative
    // and pass for an empty one.
    if (fseeko(pFile, 0, SEEK_END) != 0)
        return false;
    const int64_t llSize = ftello(pFile);
    if (llSize < 0)
        return false;
    // An offset past the end succeeds with an empty buffer; one exactly at the end does so below,
    // where nothing remains.
    if (llSize < iOffset)
        return true;
    if (fseeko(pFile, iOffset, SEEK_SET) != 0)
        return false;
    const int64_t llRemaining = llSize - iOffset;
    if (llRemaining == 0)
        return true;
    // Tested before iMaxSize is applied: 1,500,000,000 remaining bytes are refused even when only
    // 100 are asked for.
    if (llRemaining > kBufferLoadLimit)
        return false;
    // A negative iMaxSize gives a negative length, which the next test catches before the
    // conversion to size_t.
    const int64_t llLength = std::min<int64_t>(llRemaining, iMaxSize);
    if (llLength <= 0)
        return true; // nothing asked for, nothing read
    try
    {
        outBuffer.assign(static_cast<size_t>(llLength), '\0');
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return std::fread(outBuffer.data(), 1, outBuffer.size(), pFile) == outBuffer.size();
}

bool LoadFile(const SString& strPath, SString& strOutContent, int iMaxSize, int iOffset)
{
    strOutContent.clear();
    std::vector<char> buffer;
    // The bytes go through a separate buffer, so on failure strOutContent stays empty.
    if (!LoadFile(strPath, buffer, iMaxSize, iOffset))
        return false;
    if (!buffer.empty())
        strOutContent.assign(buffer.data(), buffer.size());
    return true;
}

bool SaveFile(const SString& strPath, const void* pBuffer, size_t uiSize, bool bCreateDirectories)
{
    // A null buffer is accepted only with size 0, which leaves an empty file.
    if (!pBuffer && uiSize != 0)
        return false;
    // The result is not looked at: if the directory is still missing, the open below fails.
    if (bCreateDirectories)
        EnsureDirectoryExists(strPath);
    // Opening empties an existing file at once, so the old content is lost even if the write then
    // fails.
    FILE* pFile = File::Fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    return WriteAndClose(pFile, pBuffer, uiSize);
}

bool SaveFile(const SString& strPath, const SString& strContent, bool bCreateDirectories)
{
    return SaveFile(strPath, strContent.data(), strContent.size(), bCreateDirectories);
}

bool AppendToFile(const SString& strPath, const void* pBuffer, size_t uiSize)
{
    if (!pBuffer && uiSize != 0)
        return false;
    // Append mode creates a missing file and puts every write at the current end.
    FILE* pFile = File::Fopen(strPath.c_str(), "ab");
    if (!pFile)
        return false;
    return WriteAndClose(pFile, pBuffer, uiSize);
}

bool AppendToFile(const SString& strPath, const SString& strContent)
{
    return AppendToFile(strPath, strContent.data(), strContent.size());
}

bool CopyFile(const SString& strSourcePath, const SString& strDestinationPath, bool bCreateDirectories)
{
    if (bCreateDirectories)
        EnsureDirectoryExists(strDestinationPath);
    // Opened before the destination, so a missing source does not empty an existing destination.
    FILE* pSource = File::Fopen(strSourcePath.c_str(), "rb");
    if (!pSource)
        return false;
    CFileCloser sourceCloser(pSource);
    // This empties the destination, so the two paths must name different files.
    FILE* pDestination = File::Fopen(strDestinationPath.c_str(), "wb");
    if (!pDestination)
        return false;
    CFileCloser destinationCloser(pDestination);

    // A short write or a read error would otherwise leave a cut-off copy reported as complete.
    std::vector<char> block(65536);
    bool bComplete = true;
    for (;;)
    {
        // Zero means either the end of the file or a read error; ferror tells them apart after the
        // loop.
        const size_t uiRead = std::fread(block.data(), 1, block.size(), pSource);
        if (uiRead == 0)
            break;
        if (std::fwrite(block.data(), 1, uiRead, pDestination) != uiRead)
        {
            bComplete = false;
            break;
        }
    }
    if (std::ferror(pSource))
        bComplete = false;
    // Close comes first so that the flush is always attempted. After a failure the partial
    // destination stays on disk.
    return destinationCloser.Close() && bComplete;
}

// A limit of 0 turns rotation off and 1 rotates whatever the size. Other values rotate only a file
// above that many KiB.
void RotateFile(const SString& strPath, unsigned int uiSizeLimitKb, int iBackups)
{
    if (uiSizeLimitKb == 0)
        return;
    if (uiSizeLimitKb != 1)
    {
        FILE* pFile = File::Fopen(strPath.c_str(), "rb");
        if (!pFile)
            return;
        CFileCloser closer(pFile);
        if (fseeko(pFile, 0, SEEK_END) != 0)
            return;
        const off_t size = ftello(pFile);
        // The division rounds down: with a limit of 100, 103,423 bytes count as 100 and stay,
        // while 103,424 count as 101 and rotate.
        if (size < 0 || static_cast<uint64_t>(size) / 1024 <= uiSizeLimitKb)
            return;
    }
    // Works from the oldest down so that each name is free before it is needed. With 2 backups, .1
    // moves to .2, replacing it, and then the file itself moves to .1.
    for (int i = iBackups - 1; i >= 0; --i)
    {
        const SString strSource = i == 0 ? strPath : SString("%s.%d", strPath.c_str(), i);
        const SString strTarget("%s.%d", strPath.c_str(), i + 1);
        File::Remove(strTarget.c_str());
        File::Rename(strSource.c_str(), strTarget.c_str());
        // After a successful rename there is nothing left to remove; after a failed one this still
        // frees the name for the next step.
        File::Remove(strSource.c_str());
    }
    // Matters when iBackups is 0 or less: the loop does not run, and the file is simply deleted.
    File::Remove(strPath.c_str());
}
} // namespace ZodavaRidi
