// A temporary server installation for the core's tests: a base directory whose arm64/ folder
// holds whichever test modules a case wants, and the record file the modules write.
#pragma once

#include "KvrTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace KvrTest
{
class CServerTestInstall
{
public:
    CServerTestInstall()
    {
        std::filesystem::create_directories(m_Dir / "arm64");
        setenv("KVR_FIXTURE_RECORD", RecordPath().c_str(), 1);
    }
    ~CServerTestInstall() { unsetenv("KVR_FIXTURE_RECORD"); }

    const std::string& Base() const { return m_Dir.Path(); }
    std::string RecordPath() const { return m_Dir / "record.txt"; }

    // Copies fixture szFixture (without ".so") to arm64/szAs; a null fixture installs nothing.
    void Install(const char* szFixture, const char* szAs) const
    {
        if (szFixture)
            CopyFile(std::string(KVR_FIXTURE_DIR) + "/" + szFixture + ".so",
                     m_Dir / (std::string("arm64/") + szAs));
    }
    void WriteModule(const char* szAs, const std::string& strBytes) const
    {
        WriteTextFile(m_Dir / (std::string("arm64/") + szAs), strBytes);
    }

    // strText with "<base>" in place of the base directory, which differs in every run.
    std::string ShowBase(std::string strText) const
    {
        for (size_t uiAt; (uiAt = strText.find(Base())) != std::string::npos;)
            strText.replace(uiAt, Base().size(), "<base>");
        return strText;
    }

    // The record's lines, with "<base>" in place of the base directory.
    std::vector<std::string> RecordLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadTextFile(RecordPath()));
        for (std::string strLine; std::getline(in, strLine);)
            lines.push_back(ShowBase(strLine));
        return lines;
    }
    void ClearRecord() const { std::filesystem::remove(RecordPath()); }

private:
    CTempDir m_Dir;
};
} // namespace KvrTest
