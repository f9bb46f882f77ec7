// Tests of the dumps folder as a queue: order, what counts as a dump, recorded ids.
#include "CrashQueue.h"
#include "CrashTool.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CrashTool;

namespace
{
void WriteWithTime(const std::string& strPath, time_t seconds)
{
    KvrTest::WriteTextFile(strPath, "dump");
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), times, 0), 0);
}
} // namespace

TEST(CrashQueue, OldestFirstDumpsOnly)
{
    KvrTest::CTempDir dir;
    ASSERT_EQ(mkdir((dir / "uploaded").c_str(), 0750), 0);
    WriteWithTime(dir / "server_1.5.9_20261219_1000.dmp", 3000);
    WriteWithTime(dir / "server_1.5.9_20261219_0900.dmp", 2000);
    WriteWithTime(dir / "b.dmp", 2000); // same time: by name
    WriteWithTime(dir / "uploaded/server_1.5.9_20261218_0800.dmp", 1000);
    WriteWithTime(dir / "server_custom_20261219_1000.log", 10);
    WriteWithTime(dir / ".dmp", 10);
    ASSERT_EQ(symlink("b.dmp", (dir / "link.dmp").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder.dmp").c_str(), 0750), 0);
    ASSERT_TRUE(RecordUpload(dir.Path(), "uploaded/server_1.5.9_20261218_0800.dmp", "bp-old"));
    ASSERT_TRUE(RecordUpload(dir.Path(), "uploaded/server_1.5.9_20261218_0800.dmp", "bp-new"));
    ASSERT_TRUE(RecordUpload(dir.Path(), "deleted.dmp", ""));

    const std::vector<SDumpEntry> entries = ListDumps(dir.Path());
    std::vector<std::string> names;
    for (const SDumpEntry& entry : entries)
        names.push_back(entry.strName);
    const std::vector<std::string> expected = {"server_1.5.9_20261218_0800.dmp", "b.dmp",
                                               "server_1.5.9_20261219_0900.dmp",
                                               "server_1.5.9_20261219_1000.dmp"};
    ASSERT_EQ(names, expected);
    EXPECT_TRUE(entries[0].bUploaded);
    EXPECT_EQ(entries[0].strId, "bp-new");
    EXPECT_EQ(entries[0].strPath, dir / "uploaded/server_1.5.9_20261218_0800.dmp");
    EXPECT_FALSE(entries[1].bUploaded);
    EXPECT_EQ(entries[1].strId, "");
    EXPECT_EQ(entries[1].llSize, 4);
    EXPECT_EQ(RecordedId(dir.Path(), "deleted.dmp"), "-");
    EXPECT_EQ(RecordedId(dir.Path(), "never.dmp"), "");
    EXPECT_TRUE(ListDumps(dir / "missing").empty());
}

TEST(CrashQueue, UploadFieldsFromTheDump)
{
    const struct
    {
        const char* szName;
        const char* szVersion;
    } cases[] = {{"server_1.5.9_20261219_1000.dmp", "1.5.9"},
                 {"server_2.0_20261219_1000_1.dmp", "2.0"},
                 {"server__x.dmp", "1.5.9"},
                 {"core.dmp", "1.5.9"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(VersionFromDumpName(c.szName), c.szVersion);
    }
    const std::string strGuid = GuidOfDump("MDMP one dump");
    EXPECT_EQ(strGuid, GuidOfDump("MDMP one dump"));
    EXPECT_NE(strGuid, GuidOfDump("MDMP another dump"));
    ASSERT_EQ(strGuid.size(), 36u);
    EXPECT_EQ(strGuid[14], '4');
    EXPECT_NE(std::string("89ab").find(strGuid[19]), std::string::npos) << strGuid;
}
