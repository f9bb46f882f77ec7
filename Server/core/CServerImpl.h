// CServerImpl: the server object and its run sequence.
#pragma once

// Placeholder of the server object until the run sequence lands: it lets Run and its restart
// loop be exercised end to end. KVR_TEST_RUN_RESULTS (a comma-separated list of results,
// e.g. "500,0") scripts the results of successive runs.
class CServerImpl
{
public:
    CServerImpl() = default;
    int Run(int argc, char** argv);
    int GetExitStatus() const { return m_nExitStatus; }

private:
    int m_nExitStatus = 0;
    int m_iRunCount = 0;
};
