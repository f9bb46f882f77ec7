// Helpers shared by the test suites.
#include "KvrTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Gives the test suites an emulation check, scratch folders, whole-file reads, writes and copies,
// and a child process runner. The runner, RunProcess, connects three pipes to the child, forks,
// then uses one poll loop to feed input and collect both outputs until they close or the deadline
// passes. Only after that loop does it reap the child and turn its wait status into the result.
// The environment flag and TMPDIR are read afresh on each call, so nothing is cached between
// tests.
extern char** environ;

namespace KvrTest
{
bool RunningUnderEmulation()
{
    // Only the exact value "1" counts; unset, empty or "true" all give false.
    const char* szFlag = std::getenv("KVR_EMULATED");
    return szFlag && std::strcmp(szFlag, "1") == 0;
}

CTempDir::CTempDir()
{
    // An empty TMPDIR is treated like an unset one, so the folder then goes below /tmp.
    const char* szBase = std::getenv("TMPDIR");
    std::string strTemplate = std::string(szBase && *szBase ? szBase : "/tmp") + "/kvrtest-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy; the final path is read back from that buffer.
    std::vector<char> buf(strTemplate.begin(), strTemplate.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_strPath = buf.data();
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(m_strPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    {
        // The iterator yields a folder before descending into it, so the added permissions apply
        // in time for the next increment. Symlinks are skipped because permissions() follows them
        // and would alter a target outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_strPath, ec);
}

void WriteTextFile(const std::string& strPath, const std::string& strText)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strText;
}

std::string ReadTextFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void CopyFile(const std::string& strFrom, const std::string& strTo)
{
    // This overload takes no error_code, so a failed copy throws.
    std::filesystem::copy_file(strFrom, strTo, std::filesystem::copy_options::overwrite_existing);
}

SProcessResult RunProcess(const std::vector<std::string>& args, const std::string& strInput,
                          const char* szWorkDir, int iTimeoutMs, const std::vector<std::string>& extraEnv,
                          const char* szExecPath)
{
    SProcessResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must drop its spare copy of inPipe[1] too, or it would hold its own input open
        // and never see end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (szWorkDir && chdir(szWorkDir) != 0)
            _exit(126);
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(szExecPath ? szExecPath : argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process.
        _exit(127);
    }
    // While the parent held the write ends of the output pipes, its reads could never report end
    // of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // The child may exit without reading its input; a write to a closed pipe must not kill us.
    signal(SIGPIPE, SIG_IGN);
    size_t uiWritten = 0;
    if (strInput.empty())
    {
        close(inPipe[1]);
        inPipe[1] = -1;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    bool bOutOpen = true, bErrOpen = true;
    while (bOutOpen || bErrOpen)
    {
        int iLeft = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (iLeft <= 0)
        {
            result.bTimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outPipe[0], short(bOutOpen ? POLLIN : 0), 0},
                         {errPipe[0], short(bErrOpen ? POLLIN : 0), 0},
                         {inPipe[1], short(inPipe[1] >= 0 ? POLLOUT : 0), 0}};
        // With 250 ms left this waits at most 100, with 40 left at most 40. An interrupted poll
        // leaves every revents at 0, so the pass does nothing and the deadline is checked again.
        if (poll(fds, 3, std::min(iLeft, 100)) < 0 && errno != EINTR)
            break;
        char buf[4096];
        for (int i = 0; i < 2; ++i)
        {
            // A hangup can arrive with data still buffered, so the stream counts as closed only
            // once read returns no bytes.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0)
                    (i == 0 ? result.strOut : result.strErr).append(buf, size_t(n));
                else
                    (i == 0 ? bOutOpen : bErrOpen) = false;
            }
        }
        if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)))
        {
            ssize_t n = write(inPipe[1], strInput.data() + uiWritten, strInput.size() - uiWritten);
            if (n > 0)
                uiWritten += size_t(n);
            if (n <= 0 || uiWritten == strInput.size())
            {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
    }
    if (inPipe[1] >= 0)
        close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    // An exit with status 3 gives iExitCode 3 and iSignal 0; a child ended by SIGKILL keeps
    // iExitCode -1 and gets iSignal 9.
    if (WIFEXITED(iStatus))
        result.iExitCode = WEXITSTATUS(iStatus);
    else if (WIFSIGNALED(iStatus))
        result.iSignal = WTERMSIG(iStatus);
    return result;
}
} // namespace KvrTest
