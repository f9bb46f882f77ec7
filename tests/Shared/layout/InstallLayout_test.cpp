// Tests of the installation layout: the exact paths the launcher and the core derive, which an
// installation on disk has to match.
#include "InstallLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(InstallLayout, PathsOfAnInstallation)
{
    struct
    {
        std::string strGot;
        const char* szExpected;
    } cases[] = {
        {InstallLayout::CoreLibraryPath(), "./arm64/core.so"},
        {InstallLayout::PlatformLibrary("net.so"), "arm64/net.so"},
        {InstallLayout::PlatformLibrary("xmll.so"), "arm64/xmll.so"},
        {InstallLayout::ModLibrary(InstallLayout::kModName), "arm64/dozidudize.so"},
        {InstallLayout::DumpFolder(), "mods/dozidudize/dumps"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        EXPECT_EQ(c.strGot, c.szExpected);
    }
}

TEST(InstallLayout, ModDirectoryKeepsTheBaseAsItIs)
{
    // The base is joined unchanged: the mod sees its folder below the base it was given.
    struct
    {
        const char* szBase;
        const char* szExpected;
    } cases[] = {
        {"/srv/game", "/srv/game/mods/dozidudize"},
        {"", "/mods/dozidudize"},
        {"/srv//game", "/srv//game/mods/dozidudize"},
        {"relative", "relative/mods/dozidudize"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szBase);
        EXPECT_EQ(InstallLayout::ModDirectory(c.szBase, InstallLayout::kModName), c.szExpected);
    }
}
} // namespace
