// kvrdx-crash upload and upload-symbols: the queued dumps to a crash collector, symbol files to
// a symbol server, one POST each.
#include "CrashCommands.h"
#include "CrashQueue.h"
#include "CrashTool.h"
#include "CrashToolFiles.h"
#include "CrashUploadConfig.h"
#include "CrashUploadForm.h"
#include "HttpPost.h"
#include "MinidumpSummary.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CrashTool
{
namespace
{
// Sends files to a collector as multipart forms and keeps the dump queue in step with what was
// accepted. CommandUpload locks the folder, walks the queue oldest first, and builds each form
// from the dump, the configured fields and optional logs. After a 2xx answer it links the dump
// into uploaded/, records it, and only then removes the queue's name; that order must hold, so
// that a failure leaves the dump queued. CommandUploadSymbols gathers .sym files recursively and
// posts each one without changing any file. VersionFromDumpName and GuidOfDump supply two of the
// dump's form fields.
constexpr size_t kServerLogLines = 200;
constexpr long long kCrashLogWindowNs = 120LL * 1000000000LL;

// The crash log written for the same crash: the one whose modification time is nearest the
// dump's, within two minutes.
std::string FindCrashLog(const std::string& strFolder, const SDumpEntry& dump)
{
    std::string strBest;
    // Starting at the window's width makes it the upper limit. With a dump at 100 s, a log at 90 s
    // beats one at 130 s, and one at 221 s is refused because its distance of 121 s is over the
    // limit.
    long long llBestDistance = kCrashLogWindowNs;
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir)
        return "";
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName.rfind("server_custom_", 0) != 0 || strName.size() < 5 ||
            strName.compare(strName.size() - 4, 4, ".log") != 0)
            continue;
        struct stat info;
        // A symbolic link is passed over here, so its target is not picked up as a log and sent.
        if (lstat(JoinPath(strFolder, strName).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const long long llModified = (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
        // The log may be older or newer than the dump, so the larger time always comes first in
        // the subtraction.
        const long long llDistance =
            llModified > dump.llModifiedNs ? llModified - dump.llModifiedNs : dump.llModifiedNs - llModified;
        if (llDistance <= llBestDistance)
        {
            llBestDistance = llDistance;
            strBest = strName;
        }
    }
    closedir(pDir);
    return strBest;
}

// Walks back one newline per wanted line and returns what follows the last one found. With
// "a\nb\nc\n" and 2 lines, uiPos goes from 5 to 3 to 1, and the result is "b\nc\n".
std::string LastLines(const std::string& strText, size_t uiLines)
{
    size_t uiPos = strText.size();
    // A newline at the very end closes the last line; counted as a separator it would use up one
    // of the wanted lines.
    if (uiPos > 0 && strText[uiPos - 1] == '\n')
        --uiPos;
    for (size_t ui = 0; ui < uiLines; ++ui)
    {
        const size_t uiNewline = strText.rfind('\n', uiPos == 0 ? 0 : uiPos - 1);
        // There are no more line starts to find, so the text has no more lines than asked for and
        // is returned whole.
        if (uiNewline == std::string::npos || uiPos == 0)
            return strText;
        uiPos = uiNewline;
    }
    return strText.substr(uiPos + 1);
}

// Gives the sent dump a second name in uploaded/ without replacing anything there: the server
// reuses a name once its dump has left the queue, so an earlier upload may hold it already.
// The queue's name is removed only after the upload is recorded.
bool LinkIntoUploaded(const std::string& strFolder, const SDumpEntry& entry, std::string& strStoredName,
                      std::string& strStoredPath)
{
    const std::string strUploaded = strFolder + "/" + kUploadedFolder;
    // EEXIST is the usual case after the first kept upload.
    if (mkdir(strUploaded.c_str(), 0750) != 0 && errno != EEXIST)
        return false;
    // ListDumps returns only names that end in .dmp and are longer than that, so cutting four
    // characters leaves a non-empty stem.
    const std::string strStem = entry.strName.substr(0, entry.strName.size() - 4);
    for (int i = 0; i < 1000; ++i)
    {
        // The names tried are x.dmp, x_u1.dmp, x_u2.dmp and so on up to x_u999.dmp.
        strStoredName = i == 0 ? entry.strName : strStem + "_u" + std::to_string(i) + ".dmp";
        strStoredPath = JoinPath(strUploaded, strStoredName);
        // link fails on an existing name instead of replacing it, so testing the name and taking
        // it are one step.
        if (link(entry.strPath.c_str(), strStoredPath.c_str()) == 0)
            return true;
        // Another name helps only when this one is taken. Any other error ends the search, with
        // errno left for the caller's message.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

// Returns kExitOk only when every waiting dump was sent, recorded and taken off the queue. A
// problem with a single dump moves on to the next one, while a problem that would likely meet the
// others too ends the loop.
int CommandUpload(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr)
{
    std::string strConfigPath = kDefaultConfigPath, strFolder;
    for (size_t ui = 0; ui < args.size(); ++ui)
    {
        if (args[ui] == "--config" && ui + 1 < args.size())
            strConfigPath = args[++ui];
        else if (strFolder.empty() && !args[ui].empty() && args[ui][0] != '-')
            strFolder = args[ui];
        else
        {
            PrintUsage(pErr);
            return kExitUsage;
        }
    }
    if (strFolder.empty())
        strFolder = DefaultDumpsFolder();
    SCrashUploadConfig config;
    std::string strError;
    // The configuration is loaded before the folder is touched, so a bad one is reported even when
    // nothing waits.
    if (!LoadCrashUploadConfig(strConfigPath, config, strError))
    {
        std::fprintf(pErr, "kvrdx-crash: %s\n", strError.c_str());
        return kExitFailed;
    }
    const std::string strHost = ShowableUrl(config.strUrl);
    // One upload at a time per folder (the path unit and an operator may start one together):
    // a lock on the folder itself, so that nothing is added to it.
    const int iFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iFolder < 0 && errno == ENOENT)
    {
        // A server that never crashed has no dumps folder yet: nothing waits.
        std::fprintf(pOut, "No dump waits in %s.\n", strFolder.c_str());
        return kExitOk;
    }
    if (iFolder < 0)
    {
        std::fprintf(pErr, "kvrdx-crash: %s: %s\n", strFolder.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    // This waits for another run to finish. The list is read only after the lock is held, so dumps
    // which that run has already moved are not sent a second time.
    while (flock(iFolder, LOCK_EX) != 0 && errno == EINTR)
    {
    }

    SHttpSettings settings;
    settings.strCaFile = config.strCaFile;
    settings.lConnectTimeoutSeconds = config.lConnectTimeoutSeconds;
    settings.lTimeoutSeconds = config.lTimeoutSeconds;
    int iExit = kExitOk;
    size_t uiQueued = 0;
    // The list is taken once, so a dump that arrives during the loop waits for the next run.
    for (const SDumpEntry& entry : ListDumps(strFolder))
    {
        if (entry.bUploaded)
            continue;
        // Counted before the dump is read, so that an unreadable one also keeps the closing "No
        // dump waits" line from being printed.
        ++uiQueued;
        std::string strDump;
        SMinidumpSummary summary;
        if (!ReadWholeFile(entry.strPath, strDump) || !ReadMinidumpSummary(strDump, summary))
        {
            std::fprintf(pErr, "kvrdx-crash: %s is not a readable minidump: left where it is\n",
                         entry.strName.c_str());
            iExit = kExitFailed;
            // Bad contents concern this dump alone, so the later ones still get their turn.
            continue;
        }
        std::vector<SFormPart> parts;
        parts.push_back({"upload_file_minidump", strDump, entry.strName, "application/octet-stream"});
        parts.push_back({"prod", config.strProduct, "", ""});
        parts.push_back({"ver", VersionFromDumpName(entry.strName), "", ""});
        // Made from the bytes alone, so a dump that is sent again after a failed record or removal
        // carries the same guid.
        parts.push_back({"guid", GuidOfDump(strDump), "", ""});
        // The dump does not say when the process started, so its run time is unknown.
        parts.push_back({"ptime", "0", "", ""});
        for (const auto& field : config.extra)
            parts.push_back({field.first, field.second, "", ""});
        if (config.bAttachLog)
        {
            const std::string strCrashLog = FindCrashLog(strFolder, entry);
            std::string strText;
            // Both logs are extras: one that is missing or cannot be read is left out without a
            // message, and the dump is sent all the same.
            if (!strCrashLog.empty() && ReadWholeFile(JoinPath(strFolder, strCrashLog), strText))
                parts.push_back({"crash_log", strText, strCrashLog, "text/plain"});
            // The dumps folder is <base>/mods/dozidudize/dumps; the server log <base>/logs/server.log.
            if (ReadWholeFile(strFolder + "/../../../logs/server.log", strText))
                parts.push_back(
                    {"server_log", LastLines(strText, kServerLogLines), "server.log", "text/plain"});
        }
        // The boundary is chosen once the list is complete, because a multipart boundary must not
        // occur inside any part. The header and the body must then use the same one.
        const std::string strBoundary = ChooseBoundary(parts);
        const SHttpAnswer answer = PostBody(settings, config.strUrl, MultipartContentType(strBoundary),
                                            BuildMultipartBody(parts, strBoundary), config.bGzip);
        if (!answer.bAnswered)
        {
            std::fprintf(pErr, "kvrdx-crash: %s not sent to %s: %s%s; it stays queued\n",
                         entry.strName.c_str(), strHost.c_str(),
                         answer.bTimedOut ? "no answer in time: " : "", answer.strError.c_str());
            iExit = kExitFailed;
            // The collector cannot be reached: the next dumps would fare no better.
            break;
        }
        if (answer.lStatus < 200 || answer.lStatus > 299)
        {
            // The excerpt comes from the collector and may repeat the request's URL, so it is
            // filtered before it is printed.
            const std::string strExcerpt = HideUrlSecrets(AnswerExcerpt(answer.strBody), config.strUrl);
            if (answer.lStatus == 413)
                std::fprintf(
                    pErr,
                    "kvrdx-crash: %s not sent to %s: it is too large for that collector (%lld bytes, "
                    "answer 413); it stays queued\n",
                    entry.strName.c_str(), strHost.c_str(), entry.llSize);
            else
                std::fprintf(pErr, "kvrdx-crash: %s not sent to %s: answer %ld%s%s; it stays queued\n",
                             entry.strName.c_str(), strHost.c_str(), answer.lStatus,
                             strExcerpt.empty() ? "" : ": ", strExcerpt.c_str());
            iExit = kExitFailed;
            // Only this dump is too large, and a smaller one may still be accepted. Other
            // refusals, such as a rejected key or a server error, would probably meet the next
            // dump too, so they end the loop.
            if (answer.lStatus == 413)
                continue;
            break;
        }
        const std::string strId = HideUrlSecrets(ReadCollectorId(answer.strBody), config.strUrl);
        std::fprintf(pOut, "%s sent to %s: id %s\n", entry.strName.c_str(), strHost.c_str(), strId.c_str());
        std::string strStoredName = entry.strName, strStoredPath;
        // After this the dump has two names for the same file, one in the queue and one in
        // uploaded/. If the program stops before the queue's name is removed, the dump is merely
        // sent again, not lost.
        if (config.bKeep && !LinkIntoUploaded(strFolder, entry, strStoredName, strStoredPath))
        {
            std::fprintf(pErr, "kvrdx-crash: %s cannot be moved to %s/: %s; it would be sent again\n",
                         entry.strName.c_str(), kUploadedFolder, std::strerror(errno));
            iExit = kExitFailed;
            break;
        }
        // A kept dump is recorded under the name it was stored as, such as uploaded/x_u1.dmp,
        // because ListDumps looks up its id by that name.
        if (!RecordUpload(strFolder,
                          config.bKeep ? std::string(kUploadedFolder) + "/" + strStoredName : entry.strName,
                          strId))
        {
            std::fprintf(
                pErr, "kvrdx-crash: %s was sent, but %s/%s cannot be written: %s; it would be sent again\n",
                entry.strName.c_str(), strFolder.c_str(), kUploadLogName, std::strerror(errno));
            // Takes back the new link, so that the dump is in the queue alone again. Otherwise
            // uploaded/ would hold a dump without a record, and the next run would store a second
            // copy under another name.
            if (config.bKeep)
                unlink(strStoredPath.c_str());
            iExit = kExitFailed;
            break;
        }
        // With bKeep this removes just the queue's name, and the file lives on in uploaded/.
        // Without bKeep it deletes the dump itself, which is why it comes after the record.
        if (unlink(entry.strPath.c_str()) != 0)
        {
            std::fprintf(pErr,
                         "kvrdx-crash: %s cannot be removed from the queue: %s; it would be sent again\n",
                         entry.strName.c_str(), std::strerror(errno));
            iExit = kExitFailed;
            break;
        }
    }
    if (uiQueued == 0)
        std::fprintf(pOut, "No dump waits in %s.\n", strFolder.c_str());
    // Closing the descriptor also releases the lock, so it has to stay open until the last change
    // to the folder.
    close(iFolder);
    return iExit;
}
namespace
{

// Adds the paths to files in depth-first order, sorted by name within each folder. A folder or
// entry that cannot be read is skipped silently, so the caller notices only when nothing at all
// was found.
void FindSymbolFiles(const std::string& strFolder, std::vector<std::string>& files, int iDepth)
{
    DIR* pDir = opendir(strFolder.c_str());
    // The starting folder has depth 0, so nine levels are read. A folder below them may already be
    // open at this point and has to be closed again.
    if (!pDir || iDepth > 8)
    {
        if (pDir)
            closedir(pDir);
        return;
    }
    // The names are collected and the folder closed before descending, so the recursion does not
    // hold one open folder per level.
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..")
            names.push_back(strName);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    for (const std::string& strName : names)
    {
        const std::string strPath = JoinPath(strFolder, strName);
        struct stat info;
        // lstat does not follow symbolic links, so a link back to a parent folder cannot lead the
        // recursion in circles.
        if (lstat(strPath.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            FindSymbolFiles(strPath, files, iDepth + 1);
        else if (S_ISREG(info.st_mode) && strName.size() > 4 &&
                 strName.compare(strName.size() - 4, 4, ".sym") == 0)
            files.push_back(strPath);
    }
}

} // namespace

// Posts each symbol file by itself and goes on after a refusal, so one bad file does not hold back
// the rest; the exit status still reports it.
int CommandUploadSymbols(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr)
{
    std::string strFolder, strUrl;
    SHttpSettings settings;
    for (size_t ui = 0; ui < args.size(); ++ui)
    {
        long lSeconds = 0;
        if (args[ui] == "--url" && ui + 1 < args.size())
            strUrl = args[++ui];
        else if (args[ui] == "--ca-file" && ui + 1 < args.size())
            settings.strCaFile = args[++ui];
        else if (args[ui] == "--timeout" && ui + 1 < args.size() &&
                 (lSeconds = std::strtol(args[ui + 1].c_str(), nullptr, 10)) > 0)
        {
            settings.lTimeoutSeconds = lSeconds;
            ++ui;
        }
        else if (strFolder.empty() && !args[ui].empty() && args[ui][0] != '-')
            strFolder = args[ui];
        else
        {
            PrintUsage(pErr);
            return kExitUsage;
        }
    }
    if (strUrl.empty())
    {
        PrintUsage(pErr);
        return kExitUsage;
    }
    if (strFolder.empty())
    {
        const std::vector<std::string> installed = InstalledSymbolFolders();
        if (installed.empty())
        {
            std::fprintf(pErr, "kvrdx-crash: no installed symbol files; name a SYMBOLS-FOLDER\n");
            return kExitFailed;
        }
        // Only the first installed folder is sent, unlike the show command, which searches all of
        // them.
        strFolder = installed.front();
    }
    const std::string strHost = ShowableUrl(strUrl);
    std::vector<std::string> files;
    FindSymbolFiles(strFolder, files, 0);
    if (files.empty())
    {
        std::fprintf(pErr, "kvrdx-crash: no .sym files in %s\n", strFolder.c_str());
        return kExitFailed;
    }
    int iExit = kExitOk;
    for (const std::string& strPath : files)
    {
        std::string strText;
        // "MODULE <os> <cpu> <identifier> <file name>"
        std::vector<std::string> fields;
        // Only the first line is parsed, though the whole text is sent. A file that cannot be read
        // leaves fields empty and is reported by the check below.
        if (ReadWholeFile(strPath, strText))
            fields = SplitFields(strText.substr(0, strText.find('\n')), ' ');
        if (fields.size() < 5 || fields[0] != "MODULE")
        {
            std::fprintf(pErr, "kvrdx-crash: %s is not a symbol file\n", strPath.c_str());
            iExit = kExitFailed;
            continue;
        }
        std::string strName = fields[4];
        // A file name with blanks was split as well, so it is put together again: "my" and
        // "lib.so" become "my lib.so".
        for (size_t ui = 5; ui < fields.size(); ++ui)
            strName += " " + fields[ui];
        // The path came from JoinPath, so it holds at least one slash.
        const std::string strFileName = strPath.substr(strPath.find_last_of('/') + 1);
        const std::vector<SFormPart> parts = {{"os", fields[1], "", ""},
                                              {"cpu", fields[2], "", ""},
                                              {"debug_file", strName, "", ""},
                                              {"debug_identifier", fields[3], "", ""},
                                              {"code_file", strName, "", ""},
                                              {"version", KVR_VERSION, "", ""},
                                              {"symbol_file", strText, strFileName, "text/plain"}};
        const std::string strBoundary = ChooseBoundary(parts);
        const SHttpAnswer answer = PostBody(settings, strUrl, MultipartContentType(strBoundary),
                                            BuildMultipartBody(parts, strBoundary), false);
        if (!answer.bAnswered || answer.lStatus < 200 || answer.lStatus > 299)
        {
            const std::string strWhy = answer.bAnswered
                                           ? "answer " + std::to_string(answer.lStatus) +
                                                 (answer.lStatus == 413 ? " (too large for that server)" : "")
                                           : answer.strError;
            std::fprintf(pErr, "kvrdx-crash: %s/%s not sent to %s: %s\n", strName.c_str(), fields[3].c_str(),
                         strHost.c_str(), HideUrlSecrets(strWhy, strUrl).c_str());
            iExit = kExitFailed;
            // Without any answer the server is taken to be out of reach, and the remaining files
            // are not tried. Every answered refusal, whatever its status, moves on to the next
            // file.
            if (!answer.bAnswered)
                break;
            continue;
        }
        std::fprintf(pOut, "%s/%s sent to %s\n", strName.c_str(), fields[3].c_str(), strHost.c_str());
    }
    return iExit;
}
// "server_1.4.2_x.dmp" gives "1.4.2". A name with another prefix, without a second underscore, or
// with nothing between the two, as in "server__x.dmp", gives KVR_VERSION.
std::string VersionFromDumpName(const std::string& strName)
{
    // server_<version>_<YYYYMMDD>_<HHMM>[_<n>].dmp
    const std::string strPrefix = "server_";
    if (strName.rfind(strPrefix, 0) == 0)
    {
        const size_t uiEnd = strName.find('_', strPrefix.size());
        if (uiEnd != std::string::npos && uiEnd > strPrefix.size())
            return strName.substr(strPrefix.size(), uiEnd - strPrefix.size());
    }
    return KVR_VERSION;
}

std::string GuidOfDump(const std::string& strDump)
{
    // Two FNV-1a digests of the bytes with different offsets: not a secure digest, only a
    // stable, well-spread name for the same bytes.
    unsigned long long ullA = 0xcbf29ce484222325ULL, ullB = 0x84222325cbf29ce4ULL;
    // The bytes are taken as unsigned, because a negative char would be sign-extended and change
    // the upper bits in the XOR.
    for (unsigned char uc : strDump)
    {
        ullA = (ullA ^ uc) * 0x100000001b3ULL;
        ullB = (ullB ^ uc) * 0x100000001b3ULL;
        // Both digests multiply by the same prime; this extra shift makes the second one differ by
        // more than its starting value.
        ullB ^= ullB >> 29;
    }
    // The text is 36 characters and a closing null. The fourth group keeps 14 bits of ullB and
    // sets the top bit, so 0xffff becomes 0xbfff and its first digit is always 8, 9, a or b.
    char sz[40];
    // The layout of a version 4 UUID: the version digit 4 and the variant bits 10.
    std::snprintf(sz, sizeof(sz), "%08llx-%04llx-4%03llx-%04llx-%012llx", ullA >> 32, (ullA >> 16) & 0xffff,
                  ullA & 0xfff, ((ullB >> 48) & 0x3fff) | 0x8000, ullB & 0xffffffffffffULL);
    return sz;
}
} // namespace CrashTool
