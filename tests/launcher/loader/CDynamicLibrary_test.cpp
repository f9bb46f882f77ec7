// Tests of the dynamic-library owner: loading, symbol look-up, reloading and what a failed load
// reports, with a fixture module as the library.
#include "CDynamicLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SReport
{
    std::string strPath;
    std::string strLoaderError; // "(null)" when the loader gave none
};
std::vector<SReport> g_Reports;
} // namespace

// This program's way of telling a failed load: remember it for the test to read.
void ReportLibraryLoadFailure(const char* szPath, const char* szLoaderError)
{
    g_Reports.push_back({szPath ? szPath : "(null)", szLoaderError ? szLoaderError : "(null)"});
}

namespace
{
const std::string kFixtureModule = std::string(KVR_FIXTURE_DIR) + "/net_compatible.so";

class CDynamicLibraryTest : public testing::Test
{
protected:
    void SetUp() override { g_Reports.clear(); }
};

TEST_F(CDynamicLibraryTest, LoadsLooksUpAndUnloads)
{
    CDynamicLibrary lib;
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.GetProcedureAddress("CheckCompatibility"), nullptr);
    lib.Unload(); // nothing held: nothing happens

    ASSERT_TRUE(lib.Load(kFixtureModule.c_str()));
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_NE(lib.GetProcedureAddress("CheckCompatibility"), nullptr);
    EXPECT_NE(lib.GetProcedureAddress("InitNetServerInterface"), nullptr);
    EXPECT_EQ(lib.GetProcedureAddress("NoSuchSymbol"), nullptr);
    // A failed look-up leaves the library usable.
    EXPECT_NE(lib.GetProcedureAddress("CheckCompatibility"), nullptr);

    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.GetProcedureAddress("CheckCompatibility"), nullptr);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(CDynamicLibraryTest, AFailedLoadIsReportedAndClosesWhatWasHeld)
{
    CDynamicLibrary lib;
    ASSERT_TRUE(lib.Load(kFixtureModule.c_str()));

    const std::string strMissing = "/nonexistent/folder/lib.so";
    EXPECT_FALSE(lib.Load(strMissing.c_str()));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.GetProcedureAddress("CheckCompatibility"), nullptr);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].strPath, strMissing);
    // The loader's own words, which name the file.
    EXPECT_NE(g_Reports[0].strLoaderError.find(strMissing), std::string::npos) << g_Reports[0].strLoaderError;

    // The same object loads again after a failure.
    EXPECT_TRUE(lib.Load(kFixtureModule.c_str()));
    EXPECT_EQ(g_Reports.size(), 1u);
}
} // namespace
