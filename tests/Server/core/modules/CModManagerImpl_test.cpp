// Tests of the mod manager: loading the mod with every failure message, the call order into
// the mod, the defaults without a mod, the services it offers the mod, and what its
// destructor shuts down.
#include "modules/CModManagerImpl.h"

#include "CServerImpl.h"
#include "InstancePaths.h"
#include "ServerOptions.h"
#include "ServerTestInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using KvrTest::CServerTestInstall;

// The paths a run decides for this base directory with no options.
SInstancePaths PathsFor(const std::string& strBase)
{
    return MakeInstancePaths(strBase, SServerOptions());
}

// Arguments as the process would pass them, with the scripted mod's options.
struct SArgs
{
    // The strings are moved into the member before their addresses are taken; pointers into the
    // parameter would dangle once the constructor returns.
    explicit SArgs(std::vector<std::string> args) : m_Strings(std::move(args))
    {
        for (auto& s : m_Strings)
            m_Pointers.push_back(s.data());
        // The terminating null that argv has by convention. Count() is taken from the strings and
        // so leaves it out.
        m_Pointers.push_back(nullptr);
    }
    int Count() const { return int(m_Strings.size()); }
    char** Vector() { return m_Pointers.data(); }

    std::vector<std::string> m_Strings;
    // Points into the buffers of m_Strings, so the strings must not be changed or resized
    // afterwards. A copy of an SArgs would still point at the original's strings.
    std::vector<char*> m_Pointers;
};

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& strPrefix)
{
    // Keeps the order of the lines. rfind with position 0 tests the very start of a line, so a
    // prefix further along does not count.
    std::vector<std::string> result;
    for (const auto& l : lines)
        if (l.rfind(strPrefix, 0) == 0)
            result.push_back(l);
    return result;
}

TEST(CModManagerImpl, LoadFailuresPrintTheirMessageAndLeaveNoModRunning)
{
    struct SCase
    {
        const char* szName;
        const char* szFixture; // installed as dozidudize.so
        const char* szBytes;   // or these bytes
        bool bEmptyBase;
        const char* szTail; // "%s" stands for the library path
        // Whether text from the loader must come before szTail. Without it the whole output has to
        // equal szTail.
        bool bLoaderMessage;
    };
    const SCase cases[] = {
        {"empty base directory", "mod_scripted", nullptr, true, "", false},
        {"no mod library", nullptr, nullptr, false, "\nERROR: Loading mod (%s) failed!\n", true},
        {"not an ELF file", nullptr, "garbage", false, "\nERROR: Loading mod (%s) failed!\n", true},
        {"no InitServer", "mod_without_initserver", nullptr, false, "\nERROR: Bad file: %s!\n", false},
        {"InitServer returns null", "mod_initserver_null", nullptr, false,
         "\nERROR: Failed initializing '%s'!\n", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerTestInstall install;
        // A null fixture installs nothing, which gives the case without a library; the garbage
        // bytes are then written in its place where a case has them.
        install.Install(c.szFixture, "dozidudize.so");
        if (c.szBytes)
            install.WriteModule("dozidudize.so", c.szBytes);
        CServerImpl server;
        CModManagerImpl& mods = *server.GetModManager();
        // For the empty base the paths are left unset. The library is installed all the same, so
        // the silent failure comes from the missing base and not from a missing file.
        if (!c.bEmptyBase)
            mods.SetInstancePaths(PathsFor(install.Base()));
        SArgs args({"launcher"});

        testing::internal::CaptureStdout();
        bool bLoaded = mods.LoadMod("dozidudize", args.Count(), args.Vector());
        std::string strOut = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(bLoaded);
        EXPECT_FALSE(mods.IsModRunning());
        std::string strPath = install.Base() + "/arm64/dozidudize.so";
        std::string strTail = c.szTail;
        // Fills in the library path, which differs per case because every installation has its own
        // folder. A tail without %s stays as it is.
        if (size_t uiAt = strTail.find("%s"); uiAt != std::string::npos)
            strTail.replace(uiAt, 2, strPath);
        if (c.bLoaderMessage)
        {
            // Strictly longer, so that something precedes the tail. It is fatal because the
            // subtraction in the next check would wrap around on a shorter output.
            ASSERT_GT(strOut.size(), strTail.size()) << strOut;
            EXPECT_EQ(strOut.substr(strOut.size() - strTail.size()), strTail);
            // The tail names the path itself, at offset 21 for the "Loading mod" message. If the
            // first match in the output were that one, the loader would not have named the path;
            // an earlier match proves that it did.
            EXPECT_NE(strOut.find(strPath), strOut.size() - strTail.size() + strTail.find(strPath))
                << "no loader message";
        }
        else
            EXPECT_EQ(strOut, strTail);
        // Nothing is forwarded to a mod that is not running.
        EXPECT_TRUE(mods.HasFinished());
    }
}

TEST(CModManagerImpl, TheLibraryPathIsConformedTheModDirectoryIsNot)
{
    // The library path is joined and conformed; the mod directory is the base as given plus
    // its folder, which is the text the mod receives.
    struct
    {
        // The second case loses its doubled slash in the library path but keeps it in the mod
        // directory. In the third, a leading "//" survives in both.
        const char* szBase;
        const char* szLibrary;
        const char* szModDirectory;
    } cases[] = {
        {"/nonexistent/srv", "/nonexistent/srv/arm64/dozidudize.so", "/nonexistent/srv/mods/dozidudize"},
        {"/nonexistent//srv", "/nonexistent/srv/arm64/dozidudize.so", "/nonexistent//srv/mods/dozidudize"},
        {"//share/srv", "//share/srv/arm64/dozidudize.so", "//share/srv/mods/dozidudize"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szBase);
        CServerImpl server;
        CModManagerImpl& mods = *server.GetModManager();
        mods.SetInstancePaths(PathsFor(c.szBase));
        SArgs args({"launcher"});
        testing::internal::CaptureStdout();
        // Nothing exists at these paths, so the load fails and its message is what reveals the
        // library path. The mod directory can still be read afterwards.
        EXPECT_FALSE(mods.LoadMod("dozidudize", args.Count(), args.Vector()));
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_NE(strOut.find(std::string("\nERROR: Loading mod (") + c.szLibrary + ") failed!\n"),
                  std::string::npos)
            << strOut;
        EXPECT_STREQ(mods.GetModDirectory(), c.szModDirectory);
    }
}

TEST(CModManagerImpl, DrivesTheModInOrderAndShutsItDownOnce)
{
    CServerTestInstall install;
    install.Install("mod_scripted", "dozidudize.so");
    CServerImpl server;
    CModManagerImpl& mods = *server.GetModManager();
    mods.SetInstancePaths(PathsFor(install.Base()));
    // The scripted mod acts on these options: it writes its calls to the record file, reports
    // finished after two ticks and answers 5 as its sleep time.
    SArgs args({"launcher", "-x", "--record", install.RecordPath(), "--finish-after", "2", "--sleep", "5"});

    ASSERT_TRUE(mods.LoadMod("dozidudize", args.Count(), args.Vector()));
    EXPECT_STREQ(mods.GetModDirectory(), (install.Base() + "/mods/dozidudize").c_str());
    mods.Tick();
    EXPECT_FALSE(mods.HasFinished());
    mods.Tick();
    EXPECT_TRUE(mods.HasFinished());
    // Starts from values that are not a valid answer, so an output left unwritten would show.
    int iSleep = -1, iMaxSleep = -1, iLimit = -1;
    mods.GetSleepTimes(&iSleep, &iMaxSleep, &iLimit);
    // The record below has the mod receiving 20 40 0: the manager fills in its defaults before
    // asking, and the mod replaces just the first with 5.
    EXPECT_EQ(std::vector<int>({iSleep, iMaxSleep, iLimit}), std::vector<int>({5, 40, 0}));
    // The two bytes after the h are one UTF-8 character and must reach the mod unchanged.
    mods.ExecuteCommand("say h\xc3\xa9");
    mods.UnloadMod();
    mods.UnloadMod(); // nothing left to shut down

    std::vector<std::string> lines = install.RecordLines();
    // A line is kept when it has no '=' or when its first '=' comes after a space, as in
    // "AttachServer calls=1"; a line of the form name=value is dropped. Whatever follows " t=" is
    // cut off, since it would differ between runs.
    std::vector<std::string> calls;
    // The calls only: leave out the interface strings the mod records during Initialize.
    for (const auto& l : lines)
        if (l.find('=') == std::string::npos || l.find('=') > l.find(' '))
            calls.push_back(l.substr(0, l.find(" t=")));
    EXPECT_EQ(calls, (std::vector<std::string>{"AttachServer calls=1 server=set",
                                               "Initialize argc=8 [launcher] [-x] [--record] "
                                               "[<base>/record.txt] [--finish-after] [2] [--sleep] [5]",
                                               "Initialize -> 1", "Tick 1", "HasFinished -> 0", "Tick 2",
                                               "HasFinished -> 1", "GetSleepTimes 20 40 0",
                                               "ExecuteCommand [say h\xc3\xa9]", "Shutdown"}));
    EXPECT_FALSE(mods.IsModRunning());
}

TEST(CModManagerImpl, ARefusedInitializeGetsShutdownOnceAndPrintsNothing)
{
    CServerTestInstall install;
    install.Install("mod_scripted", "dozidudize.so");
    CServerImpl server;
    CModManagerImpl& mods = *server.GetModManager();
    mods.SetInstancePaths(PathsFor(install.Base()));
    SArgs args({"launcher", "--record", install.RecordPath(), "--init-fail"});

    testing::internal::CaptureStdout();
    EXPECT_FALSE(mods.LoadMod("dozidudize", args.Count(), args.Vector()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(mods.IsModRunning());
    std::vector<std::string> lines = install.RecordLines();
    // The server is still alive here, so this one Shutdown comes from the failed LoadMod itself
    // and not from the destructor.
    EXPECT_EQ(LinesStartingWith(lines, "Shutdown"), std::vector<std::string>{"Shutdown"});
    EXPECT_EQ(lines.back(), "Shutdown");
}

TEST(CModManagerImpl, TheDestructorShutsDownARunningMod)
{
    CServerTestInstall install;
    install.Install("mod_scripted", "dozidudize.so");
    {
        // The inner scope ends the server while the installation, and with it the record file, is
        // still there to be read. Locals go in reverse order, so args is destroyed before the
        // server and the argument strings are already gone when Shutdown runs.
        CServerImpl server;
        server.GetModManager()->SetInstancePaths(PathsFor(install.Base()));
        SArgs args({"launcher", "--record", install.RecordPath()});
        ASSERT_TRUE(server.GetModManager()->LoadMod("dozidudize", args.Count(), args.Vector()));
    }
    EXPECT_EQ(install.RecordLines().back(), "Shutdown");
}

TEST(CModManagerImpl, DefaultsWithoutAMod)
{
    CServerImpl server;
    CModManagerImpl& mods = *server.GetModManager();
    // None of these equals its default, so the check below proves that all three are written even
    // though the call returns false.
    int iSleep = 1, iMaxSleep = 2, iLimit = 3;
    EXPECT_FALSE(mods.GetSleepTimes(&iSleep, &iMaxSleep, &iLimit));
    EXPECT_EQ(std::vector<int>({iSleep, iMaxSleep, iLimit}), std::vector<int>({20, 40, 0}));
    EXPECT_TRUE(mods.HasFinished());
    EXPECT_FALSE(mods.HasPendingWork());
    // Without a mod the buffer must stay as the caller left it, which the unchanged "abc" shows.
    char szStatus[4] = {'a', 'b', 'c', 0};
    mods.GetStatusText(szStatus, 4);
    EXPECT_STREQ(szStatus, "abc");
    // With no mod to receive them, these two calls just have to return.
    mods.Tick();
    mods.ExecuteCommand("anything");
    EXPECT_FALSE(mods.Reserved());
    // An empty string and not null: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(mods.GetModDirectory(), "");
}

TEST(CModManagerImpl, ServicesOfferedToTheMod)
{
    CServerImpl server;
    CModManagerImpl& mods = *server.GetModManager();
    mods.SetInstancePaths(PathsFor("/srv/game"));
    // The mod directory stays when the library then fails to load.
    testing::internal::CaptureStdout();
    SArgs args({"launcher"});
    // The result is ignored, since the call is made to set the mod directory from the name.
    mods.LoadMod("dozidudize", args.Count(), args.Vector());
    testing::internal::GetCapturedStdout();

    // A relative path is appended to the mod directory after one "/" and is not conformed. "/maps"
    // therefore gives a double slash, "a//b" keeps its own, and an empty path leaves the directory
    // with a trailing slash.
    struct
    {
        const char* szRelative;
        const char* szExpected;
    } cases[] = {{"maps", "/srv/game/mods/dozidudize/maps"},
                 {"/maps", "/srv/game/mods/dozidudize//maps"},
                 {"a//b", "/srv/game/mods/dozidudize/a//b"},
                 {"", "/srv/game/mods/dozidudize/"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szRelative);
        EXPECT_EQ(mods.MakeModPath(c.szRelative), c.szExpected);
    }
    EXPECT_STREQ(mods.GetBaseDirectory(), "/srv/game");

    // The exit status is the server's: set through the manager, read by Run.
    EXPECT_EQ(mods.GetExitStatus(), 0);
    mods.SetExitStatus(7);
    // Manager and server must show the same value, so a status set by the mod through the manager
    // is the one the server reports.
    EXPECT_EQ(server.GetExitStatus(), 7);
    EXPECT_EQ(mods.GetExitStatus(), 7);
}
} // namespace
