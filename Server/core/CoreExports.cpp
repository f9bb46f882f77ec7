// The exports of core.so and the restart loop.
#include "CoreExports.h"

#include "CServerImpl.h"
#include "CoreVersion.h"
#include "RunResult.h"
#include "SignalHandling.h"

#include <cstdio>
#include <cstring>
#include <memory>

int Run(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0))
    {
        std::printf("%s", CoreVersion::kVersionQueryAnswer);
        return 1;
    }

    int iResult;
    int iExitStatus;
    {
        auto pServer = std::make_unique<CServerImpl>();
        do
        {
            iResult = pServer->Run(argc, argv);
        } while (iResult == RunResult::kRestart);
        iExitStatus = pServer->GetExitStatus();
    }
    // Last, after the server object is gone: the launcher unloads the core once Run returns,
    // and a signal must then find the dispositions the process had, not a handler in
    // unmapped code.
    RestoreSignalDispositions();
    return iResult != RunResult::kStopped ? iResult : iExitStatus;
}

void GetLibKvrVersion(char* szBuffer, uint32_t uiBufferSize)
{
    if (uiBufferSize == 0)
        return;
    SString strVersion = CoreVersion::GetVersionText();
    size_t uiCopy = std::min<size_t>(strVersion.length(), uiBufferSize - 1);
    std::memcpy(szBuffer, strVersion.data(), uiCopy);
    std::memset(szBuffer + uiCopy, 0, uiBufferSize - uiCopy);
}
