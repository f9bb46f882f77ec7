// CServerImpl: the server object and its run sequence.
#include "CServerImpl.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int CServerImpl::Run(int /*argc*/, char** /*argv*/)
{
    std::vector<int> results;
    if (const char* szScript = std::getenv("KVR_TEST_RUN_RESULTS"))
    {
        std::stringstream in(szScript);
        std::string item;
        while (std::getline(in, item, ','))
            results.push_back(std::atoi(item.c_str()));
    }
    int iRun = m_iRunCount++;
    std::printf("run %d\n", iRun);
    if (const char* szStatus = std::getenv("KVR_TEST_EXIT_STATUS"))
        m_nExitStatus = std::atoi(szStatus);
    return iRun < int(results.size()) ? results[iRun] : 0;
}
