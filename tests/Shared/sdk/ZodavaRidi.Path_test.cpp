// Tests of the path utilities: pure string functions by tables, file-system ones on real
// temporary directories.
#include "ZodavaRidi.Path.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>
#include <set>

namespace
{
using namespace ZodavaRidi;

// stat follows symbolic links, so a link to a directory counts as one. False covers a missing
// path, a plain file and any failing stat alike, so a test that needs true absence uses Exists
// instead.
bool IsDir(const std::string& strPath)
{
    struct stat info;
    return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& strPath)
{
    // lstat looks at the entry itself, so a dangling link still exists here. That makes the
    // negative checks strict: anything left under the name, whatever its kind, fails them.
    struct stat info;
    return lstat(strPath.c_str(), &info) == 0;
}

// A path longer than PATH_MAX made of short components.
std::string VeryLongPath()
{
    // Each pass adds ten characters. With a PATH_MAX of 4096 the loop ends at 4200, and the file
    // name brings the result to 4208. Every component is far below the limit for a single name, so
    // only the total length can make a system call fail.
    std::string str;
    while (str.size() <= PATH_MAX + 100)
        str += "component/";
    return str + "file.txt";
}

TEST(ConformPath, Cases)
{
    struct
    {
        const char* szInput;
        const char* szExpected;
    } cases[] = {
        {"", ""},
        {"a/b/c", "a/b/c"},
        {"a\\b\\\\c", "a/b/c"},
        {"a//b///c////", "a/b/c/"},
        {"//server//share", "//server/share"},
        {"////a//b", "//a/b"},
        {"\\\\server\\share", "//server/share"},
        {"//", "//"},
        {"///", "//"},
        {"/", "/"},
        {"C://x", "C:/x"},
        {"C:\\\\x\\\\y", "C:/x/y"},
        {"res://h//p", "res://h/p"},
        {"res:///x", "res://x"},
        {"res:\\\\pack\\\\x", "res://pack/x"},
        {"x/y://z", "x/y:/z"},
        {"ab:c//d", "ab:c/d"},
        {"foo/../bar//./", "foo/../bar/./"},
        {" a // b ", " a / b "},
        {"\xff\xfe//\x80", "\xff\xfe/\x80"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szInput);
        EXPECT_EQ(ConformPath(c.szInput), c.szExpected);
    }
}

TEST(ConformPath, KeepsEmbeddedZeroBytes)
{
    // The explicit length is needed because building the string from the literal alone would stop
    // at the zero byte and leave just "a". Six bytes go in and five come out, since one of the two
    // slashes is dropped.
    const std::string strInput("a\0b//c", 6);
    EXPECT_EQ(ConformPath(strInput), std::string("a\0b/c", 5));
}

TEST(JoinPaths, TwoAndFiveSegments)
{
    // The separator is written even when a segment is empty, so an empty first segment turns a
    // relative name into an absolute path. RemovedWorkingDirectoryGivesDot depends on this.
    EXPECT_EQ(JoinPaths("", "x"), "/x");
    EXPECT_EQ(JoinPaths("dir/", "/file"), "dir/file");
    EXPECT_EQ(JoinPaths("base", "arm64\\net.so"), "base/arm64/net.so");
    EXPECT_EQ(JoinPaths("", ""), "/");

    // The third segment brings its slash even when it is empty, hence "a/b/". An empty fourth or
    // fifth one leaves no trace: "a", "b", "c", "", "e" gives "a/b/c/e" with no gap.
    struct
    {
        const char* sz[5];
        const char* szExpected;
    } cases[] = {
        {{"a", "b", "", "", ""}, "a/b/"},
        {{"a", "b", "c", "", ""}, "a/b/c"},
        {{"a", "b", "c", "d", ""}, "a/b/c/d"},
        {{"a", "b", "c", "", "e"}, "a/b/c/e"},
        {{"a/", "/b/", "/c", "/d/", "/e"}, "a/b/c/d/e"},
        {{"/base", "mods", "dozidudize", "dumps", "x.dmp"}, "/base/mods/dozidudize/dumps/x.dmp"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        EXPECT_EQ(JoinPaths(c.sz[0], c.sz[1], c.sz[2], c.sz[3], c.sz[4]), c.szExpected);
    }
}

TEST(SplitAtLast, Cases)
{
    // When the delimiter does not occur, the whole text goes to the right side and the left side
    // becomes empty. An empty delimiter is treated as not found. "a.." split at ".." shows that
    // the full delimiter is removed, not just one character.
    struct
    {
        const char* szText;
        const char* szDelimiter;
        bool bFound;
        const char* szLeft;
        const char* szRight;
    } cases[] = {
        {"a.b.c", ".", true, "a.b", "c"},
        {"abc", ".", false, "", "abc"},
        {"", ".", false, "", ""},
        {".", ".", true, "", ""},
        {"a..", "..", true, "a", ""},
        {"x", "xyz", false, "", "x"},
        {"k::v::w", "::", true, "k::v", "w"},
        {"abc", "", false, "", "abc"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szText) + " at " + c.szDelimiter);
        // Both results start with a wrong value, so a side that is left unwritten shows up. For
        // "abc" at "." the left side has to be overwritten with the empty text.
        SString strLeft = "stale", strRight = "stale";
        EXPECT_EQ(SplitAtLast(c.szText, c.szDelimiter, &strLeft, &strRight), c.bFound);
        EXPECT_EQ(strLeft, c.szLeft);
        EXPECT_EQ(strRight, c.szRight);
        EXPECT_EQ(SplitAtLast(c.szText, c.szDelimiter), c.bFound) << "without out parameters";
    }
}

TEST(SplitAtLast, OutParameterMayBeTheInput)
{
    // The input is also the left output. Storing "dir/sub" in it before "file" has been taken out
    // would lose the right side.
    SString str = "dir/sub/file";
    SString strRight;
    EXPECT_TRUE(SplitAtLast(str, "/", &str, &strRight));
    EXPECT_EQ(str, "dir/sub");
    EXPECT_EQ(strRight, "file");

    // The previous call cut str down, so it is set again before the mirrored case, in which the
    // right output is the input.
    str = "dir/sub/file";
    SString strLeft;
    EXPECT_TRUE(SplitAtLast(str, "/", &strLeft, &str));
    EXPECT_EQ(strLeft, "dir/sub");
    EXPECT_EQ(str, "file");

    // Here the delimiter is overwritten by the result, so it must have served its purpose before
    // the first output is stored. The null pointer drops the side that is not wanted.
    SString strDelimiter = "/";
    EXPECT_TRUE(SplitAtLast("a/b", strDelimiter, &strDelimiter, nullptr));
    EXPECT_EQ(strDelimiter, "a");
}

TEST(SplitPath, DirectoryAndFileName)
{
    // The path is conformed before it is cut at its last slash, so the parts come back with single
    // forward slashes. "/c.txt" and "c.txt" both give an empty directory, so a caller cannot tell
    // the root from no directory by the parts alone.
    struct
    {
        const char* szPath;
        const char* szDirectory;
        const char* szFileName;
    } cases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},
        {"/c.txt", "", "c.txt"},
        {"c.txt", "", "c.txt"},
        {"a\\\\b\\c", "a/b", "c"},
        {"dir/", "dir", ""},
        {"", "", ""},
        {"//server/share", "//server", "share"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        SString strDirectory, strFileName;
        SplitPath(c.szPath, &strDirectory, &strFileName);
        EXPECT_EQ(strDirectory, c.szDirectory);
        EXPECT_EQ(strFileName, c.szFileName);
        // The two single-part functions must agree with SplitPath for every row, including the
        // empty path and the one ending in a slash.
        EXPECT_EQ(GetDirectoryPart(c.szPath), c.szDirectory);
        EXPECT_EQ(GetFileNamePart(c.szPath), c.szFileName);
    }
}

TEST(FileExtension, Parts)
{
    // The cut is made at the last dot of the whole text, not of the file name, so "dir.d/file"
    // gives the extension "d/file". Without a dot the whole text is the extension and the part
    // before it is empty, just as SplitAtLast reports a missing delimiter.
    struct
    {
        const char* szText;
        const char* szBefore;
        const char* szExtension;
    } cases[] = {
        {"server.log", "server", "log"}, {"archive.tar.gz", "archive.tar", "gz"},
        {"noext", "", "noext"},          {".hidden", "", "hidden"},
        {"trailing.", "trailing", ""},   {"dir.d/file", "dir", "d/file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(GetPartBeforeExtension(c.szText), c.szBefore);
        EXPECT_EQ(GetExtensionPart(c.szText), c.szExtension);
        SString strName, strExtension;
        SplitFileExtension(c.szText, &strName, &strExtension);
        EXPECT_EQ(strName, c.szBefore);
        EXPECT_EQ(strExtension, c.szExtension);
    }
}

TEST(IsRootedPath, Cases)
{
    // Only a leading slash of either kind makes a path rooted. A drive letter does not.
    struct
    {
        const char* szPath;
        bool bRooted;
    } cases[] = {{"/a", true},   {"\\a", true}, {"//share", true},
                 {"a/b", false}, {"", false},   {"C:/x", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        EXPECT_EQ(IsRootedPath(c.szPath), c.bRooted);
    }
}

TEST(StripBaseDirectory, Cases)
{
    // The comparison ignores case and slash style, but the base must end at a component boundary:
    // "/srv/gamedata/x" is not below "/srv/game". A path outside the base comes back whole yet
    // conformed, as "/srv/other" shows. An empty base takes off just the leading slash.
    struct
    {
        const char* szBase;
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {"/srv/Game", "/srv/game/mods/x", "mods/x"},
        {"/srv/game/", "/srv/game//mods/x", "mods/x"},
        {"\\srv\\game", "/srv/game/mods", "mods"},
        {"/srv/game", "/srv/game", ""},
        {"/srv/game", "/srv/gamedata/x", "/srv/gamedata/x"},
        {"/srv/game", "/other/x", "/other/x"},
        {"/srv/game", "/srv", "/srv"},
        {"/srv/game", "\\srv\\\\other", "/srv/other"},
        {"", "/a/b", "a/b"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szBase) + " | " + c.szPath);
        EXPECT_EQ(StripBaseDirectory(c.szBase, c.szPath), c.szExpected);
    }
}

TEST(WildcardMatch, Cases)
{
    // The pattern has to cover the whole text, case counts, and brackets are ordinary characters.
    // "*ab" against "aab" needs a retry: with the star empty, "a" fits but "b" meets the second
    // "a", so the star must take one character and the rest is compared again.
    struct
    {
        const char* szPattern;
        const char* szText;
        bool bMatch;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"?", "", false},
        {"**", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a*", "bbb", false},
        {"ABC", "abc", false},
        {"*.log", "server.log.1", false},
        {"server_*.log", "server_12.log", true},
        {"*?", "", false},
        {"*?", "x", true},
        {"a*", "a", true},
        {"*ab", "aab", true},
        {"[a]", "a", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szPattern) + " ~ " + c.szText);
        EXPECT_EQ(WildcardMatch(c.szPattern, c.szText), c.bMatch);
    }
}

TEST(WildcardMatch, AgreesWithFnmatchOnRandomInput)
{
    // fnmatch without flags treats "*" and "?" the same way; the alphabet leaves out its
    // other special characters ("[" and "\").
    std::mt19937 rng(12345);
    // The letters come first so that one array serves both strings: patterns draw from all four
    // characters, texts from the first two. The terminating zero is never drawn.
    const char kAlphabet[] = "ab*?";
    for (int i = 0; i < 20000; ++i)
    {
        // Patterns have 0 to 6 characters and texts 0 to 8, so empty strings occur on both sides
        // and the short lengths make real matches frequent.
        std::string strPattern, strText;
        for (int n = int(rng() % 7); n > 0; --n)
            strPattern += kAlphabet[rng() % 4];
        for (int n = int(rng() % 9); n > 0; --n)
            strText += kAlphabet[rng() % 2];
        SCOPED_TRACE(strPattern + " ~ " + strText);
        // The assertion stops at the first disagreement, and the trace above names the pair. The
        // fixed seed makes the same pair come up again on the next run.
        ASSERT_EQ(WildcardMatch(strPattern.c_str(), strText.c_str()),
                  fnmatch(strPattern.c_str(), strText.c_str(), 0) == 0);
    }
}

TEST(WildcardMatch, WorstCaseStaysQuadraticAtMost)
{
    // Many stars against a long text that nearly matches: exponential backtracking would not
    // finish; the bounded algorithm takes well under a second.
    const std::string strText(20000, 'a');
    // The text holds no "b", so each star can be satisfied and the match still fails at the final
    // letter. That is the case in which trying every split for every star would explode.
    const std::string strPattern = "*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(WildcardMatch(strPattern.c_str(), strText.c_str()));
}

TEST(WildcardMatchDeathTest, NullArgumentsEndTheProcess)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    // The "threadsafe" style runs the test binary again for the child instead of carrying on in a
    // plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message quotes the asserted condition, so renaming the parameters of WildcardMatch
    // breaks this expectation. The next one checks the file, line and function part of the message
    // instead.
    EXPECT_DEATH(WildcardMatch(nullptr, "x"), "Assertion `wild && string' failed");
    EXPECT_DEATH(WildcardMatch("*", nullptr), "ZodavaRidi.Misc:[0-9]+: .*WildcardMatch");
}

TEST(ShortenPathForDisplay, Cases)
{
    // The text is cut after a marker directory that must have a slash on both sides, so
    // "resources/x" stays whole. In "/resources/a/resources/b" the first occurrence decides. In
    // "a/resources/b/dozidudize/c" the cut falls after "/resources/" and the later "/dozidudize/"
    // is kept. Backslashes are accepted as separators too.
    struct
    {
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {"mods/dozidudize/resources/admin/meta.xml", "admin/meta.xml"},
        {"mods/dozidudize/logs/server.log", "logs/server.log"},
        {".../x/y", "x/y"},
        {"...", "..."},
        {"a/resources/b/dozidudize/c", "b/dozidudize/c"},
        {"mods\\dozidudize\\resources\\x.lua", "x.lua"},
        {"/c/resource-cache/unzipped/pack/f", "pack/f"},
        {"/c/http-client-files-no-client-cache/f", "f"},
        {"/resources/a/resources/b", "a/resources/b"},
        {"plain/path", "plain/path"},
        {"resources/x", "resources/x"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        EXPECT_EQ(ShortenPathForDisplay(c.szPath), c.szExpected);
    }
    // Null is a valid argument here and gives the empty text, whereas WildcardMatch ends the
    // process on it.
    EXPECT_EQ(ShortenPathForDisplay(nullptr), "");
}

// Every string function takes the awkward inputs without trouble and keeps its invariants.
TEST(PathFunctions, AwkwardInputs)
{
    // The list mixes lone separators, bytes that are not valid UTF-8, colons without a name before
    // them, and texts of thousands of characters. New inputs must contain no zero byte, because
    // some of the functions below receive them as C strings.
    const std::string awkward[] = {"",
                                   "/",
                                   "\\",
                                   "///foo///",
                                   "foo/../bar",
                                   "\\\\\\",
                                   "a b/c d.e f",
                                   "\xc3\x28/\xff.\xfe",
                                   ":",
                                   "://",
                                   "a:",
                                   "...",
                                   VeryLongPath(),
                                   std::string(5000, '/'),
                                   std::string(5000, '\\') + "x"};
    for (const std::string& str : awkward)
    {
        // Some inputs are thousands of characters long, so the trace shows only their beginning.
        SCOPED_TRACE(str.substr(0, 40));
        // Conforming replaces or removes characters but adds none, hence the size check.
        // "///foo///" becomes "//foo/", and a second pass must leave the leading pair alone.
        const SString strConformed = ConformPath(str);
        EXPECT_EQ(ConformPath(strConformed), strConformed) << "conforming twice changes nothing";
        EXPECT_EQ(strConformed.find('\\'), std::string::npos);
        EXPECT_LE(strConformed.size(), str.size());

        SString strDirectory, strFileName;
        SplitPath(str, &strDirectory, &strFileName);
        // Without a slash the directory part is empty and the name is the whole text, so joining
        // with "/" would wrongly turn "a:" into "/a:".
        const SString strRejoined = strConformed.find('/') == std::string::npos
                                        ? strFileName
                                        : SString(strDirectory + "/" + strFileName);
        EXPECT_EQ(strRejoined, strConformed);
        // The two parts together miss exactly the dot at the cut. "a b/c d.e f" has 11 characters:
        // 7 before the dot, 3 after it, and the dot itself. Without a dot nothing is removed.
        EXPECT_EQ(GetPartBeforeExtension(str).size() + GetExtensionPart(str).size() +
                      (str.find('.') == std::string::npos ? 0 : 1),
                  str.size());
        EXPECT_EQ(WildcardMatch("*", str.c_str()), true);
        (void)StripBaseDirectory(str, str);
        (void)ShortenPathForDisplay(str.c_str());
        (void)IsRootedPath(str);
    }
}

class PathFileSystemTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with a temporary
    // directory of its own and may reuse names.
    KvrTest::CTempDir m_TempDir;
    std::string Path(const std::string& strRelative) const { return m_TempDir / strRelative; }

    // An mtime of 0 means "leave the time as written", so a file dated exactly at the epoch cannot
    // be requested.
    void MakeFile(const std::string& strRelative, time_t mtime = 0)
    {
        KvrTest::WriteTextFile(Path(strRelative), "x");
        if (mtime)
        {
            timeval times[2] = {{mtime, 0}, {mtime, 0}};
            // A fatal failure inside a helper returns from the helper only. The calling test is
            // marked as failed but runs on.
            ASSERT_EQ(utimes(Path(strRelative).c_str(), times), 0);
        }
    }
};

TEST_F(PathFileSystemTest, EnsureDirectoryExistsCreatesAllButTheLastComponent)
{
    // Whatever follows the last slash is taken for a file name and not created, and a trailing
    // slash turns every component into a directory. The rows share one temporary directory, so
    // each needs a first component of its own, or an earlier row would spoil the checks for
    // absence.
    struct
    {
        const char* szPath;
        std::vector<const char*> created;
        std::vector<const char*> absent;
    } cases[] = {
        {"x/y/", {"x", "x/y"}, {}},
        {"p/q", {"p"}, {"p/q"}},
        {"a/b/c/file", {"a", "a/b", "a/b/c"}, {"a/b/c/file"}},
        {"m\\\\n\\o", {"m", "m/n"}, {"m/n/o"}},
        {"single", {}, {"single"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        EnsureDirectoryExists(Path(c.szPath));
        for (const char* sz : c.created)
            EXPECT_TRUE(IsDir(Path(sz))) << sz;
        for (const char* sz : c.absent)
            EXPECT_FALSE(Exists(Path(sz))) << sz;
    }
    // Existing directories are fine, and a file in the way just stops the chain.
    EnsureDirectoryExists(Path("a/b/c/d/"));
    EXPECT_TRUE(IsDir(Path("a/b/c/d")));
    // The function's outcome is read from the disk: with a plain file in the place of a directory,
    // nothing can appear below it and the call must simply return.
    MakeFile("blocker");
    EnsureDirectoryExists(Path("blocker/sub/"));
    EXPECT_FALSE(Exists(Path("blocker/sub")));
}

TEST_F(PathFileSystemTest, EnsureDirectoryExistsSurvivesLongAndOddPaths)
{
    // The full path is too long for the system, so the deeper levels cannot be created through it.
    // The call has to get past that and leave the shallow levels in place.
    EnsureDirectoryExists(Path(VeryLongPath()));
    EXPECT_TRUE(IsDir(Path("component/component"))); // the part short enough to exist
    EnsureDirectoryExists(Path("sp ace/\xff\xfe/"));
    EXPECT_TRUE(IsDir(Path("sp ace/\xff\xfe")));
}

TEST_F(PathFileSystemTest, MakeDirectory)
{
    // Unlike EnsureDirectoryExists, this creates the last component too, with or without a
    // trailing slash. A directory that is already there counts as success.
    EXPECT_TRUE(MakeDirectory(Path("new/deep/dir")));
    EXPECT_TRUE(IsDir(Path("new/deep/dir")));
    EXPECT_TRUE(MakeDirectory(Path("new/deep/dir/")));
    EXPECT_TRUE(MakeDirectory(Path("new")));
    MakeFile("file");
    // A path that exists but is a file is a failure, so true means that a directory is really
    // there.
    EXPECT_FALSE(MakeDirectory(Path("file")));
    EXPECT_FALSE(MakeDirectory(Path("file/sub")));
    EXPECT_FALSE(MakeDirectory(Path(VeryLongPath())));
}

TEST_F(PathFileSystemTest, FindFreePath)
{
    ASSERT_TRUE(MakeDirectory(Path("logs")));
    MakeFile("logs/server.log");
    MakeFile("logs/server_1.log");
    ASSERT_TRUE(MakeDirectory(Path("data")));
    MakeFile("archive.tar.gz");

    // The number goes before the last dot, or at the end when there is none, and counts up from 1
    // until the name is free. With server.log and server_1.log present the answer is server_2.log.
    // A free path comes back unnumbered, and existing directories are avoided as files are.
    struct
    {
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {"logs/server.log", "logs/server_2.log"}, {"logs//server.log", "logs/server_2.log"},
        {"logs/fresh.log", "logs/fresh.log"},     {"data", "data_1"},
        {"archive.tar.gz", "archive.tar_1.gz"},   {"logs", "logs_1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        // The result comes back conformed, as the row with the double slash shows, so the expected
        // path gets the same treatment.
        EXPECT_EQ(FindFreePath(Path(c.szPath)), ConformPath(Path(c.szExpected)));
    }
}

TEST(FindFreePath, FileBelowTheRootStaysThere)
{
    // "/" always exists and so does "/proc"; their variants must stay absolute.
    EXPECT_EQ(FindFreePath("/"), "/_1");
    // Splitting "/proc" leaves an empty directory part. If the slash were lost when the numbered
    // name is put together, the result would be the relative "proc_1".
    EXPECT_EQ(FindFreePath("/proc"), "/proc_1");
    EXPECT_EQ(FindFreePath("/proc/self/status.x"), "/proc/self/status.x");
}

TEST_F(PathFileSystemTest, ListDirectoryEntries)
{
    ASSERT_TRUE(MakeDirectory(Path("dir/sub.log"))); // a directory that matches *.log
    ASSERT_TRUE(MakeDirectory(Path("dir/other")));
    // The files are created out of age order, so a listing in creation order cannot pass for a
    // sorted one. b.log and same2.log get equal times on purpose, to test ties.
    MakeFile("dir/c.log", 3000);
    MakeFile("dir/a.log", 1000);
    MakeFile("dir/b.log", 2000);
    MakeFile("dir/same2.log", 2000);
    MakeFile("dir/notes.txt", 500);
    // One link leads to a directory and the other to nothing. Both are expected among the files,
    // since a link is classed by itself and not by its target.
    ASSERT_EQ(symlink(Path("dir/other").c_str(), Path("dir/link.log").c_str()), 0);
    ASSERT_EQ(symlink(Path("missing").c_str(), Path("dir/dangling").c_str()), 0);

    using List = std::vector<std::string>;
    // Unsorted results arrive in whatever order the directory yields them, so they are compared as
    // sets.
    auto asSet = [](const std::vector<SString>& v) { return std::set<std::string>(v.begin(), v.end()); };

    // The text after the last slash is the pattern, and an empty one stands for everything.
    // "?.log" takes exactly one character before the dot and so leaves out same2.log, link.log and
    // sub.log. A missing directory gives an empty list, as does asking for neither files nor
    // directories.
    struct
    {
        const char* szArgument;
        bool bFiles;
        bool bDirectories;
        List expected;
    } unsortedCases[] = {
        {"dir/*.log", true, false, {"a.log", "b.log", "c.log", "same2.log", "link.log"}},
        {"dir/*.log", false, true, {"sub.log"}},
        {"dir/",
         true,
         true,
         {"a.log", "b.log", "c.log", "same2.log", "notes.txt", "link.log", "dangling", "sub.log", "other"}},
        {"dir\\\\?.log", true, true, {"a.log", "b.log", "c.log"}},
        {"dir/*.none", true, true, {}},
        {"missing/*", true, true, {}},
        {"dir/", false, false, {}},
    };
    for (const auto& c : unsortedCases)
    {
        SCOPED_TRACE(c.szArgument);
        std::vector<SString> result =
            ListDirectoryEntries(Path(c.szArgument), c.bFiles, c.bDirectories, false);
        // Turning the result into a set would hide a name listed twice, so the size is compared
        // separately.
        EXPECT_EQ(result.size(), c.expected.size()) << "no duplicates";
        EXPECT_EQ(asSet(result), std::set<std::string>(c.expected.begin(), c.expected.end()));
    }

    // Oldest first; b.log and same2.log share a time and keep the order readdir gave them.
    std::vector<SString> sorted = ListDirectoryEntries(Path("dir/*.log"), true, false, true);
    // The assertion protects the indexing below, which would run past the end of a shorter list.
    ASSERT_EQ(sorted.size(), 5u);
    EXPECT_EQ(sorted[0], "a.log");
    EXPECT_EQ(std::set<std::string>(sorted.begin() + 1, sorted.begin() + 3),
              (std::set<std::string>{"b.log", "same2.log"}));
    // This second listing reveals the directory's own order, which the sorted one must keep for
    // equal times. It relies on an unchanged directory being read in the same order twice.
    std::vector<SString> unsorted = ListDirectoryEntries(Path("dir/*.log"), true, false, false);
    auto readOrder = [&](const char* sz)
    { return std::find(unsorted.begin(), unsorted.end(), sz) - unsorted.begin(); };
    EXPECT_EQ(sorted[1], readOrder("b.log") < readOrder("same2.log") ? "b.log" : "same2.log");
    EXPECT_EQ(sorted[3], "c.log");
    EXPECT_EQ(sorted[4], "link.log") << "a link sorts by its target's time (now)";
}

TEST(ListDirectoryEntries, NoSlashReadsTheRootDirectory)
{
    std::set<std::string> expected;
    // The standard library supplies the expected names independently. is_directory follows links,
    // so links to directories, such as /bin on many systems, have to be left out explicitly.
    for (const auto& entry : std::filesystem::directory_iterator("/"))
    {
        if (!entry.is_directory() || entry.is_symlink())
            continue;
        expected.insert(entry.path().filename().string());
    }
    // The argument has no slash, so its directory part is empty, and that stands for the root and
    // not for the working directory.
    std::vector<SString> result = ListDirectoryEntries("*", false, true, false);
    EXPECT_EQ(std::set<std::string>(result.begin(), result.end()), expected);
}

class CurrentDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override { m_strSaved = std::filesystem::current_path().string(); }
    // The working directory belongs to the whole process, so a test that moved away would affect
    // the later ones. TearDown runs before the members are destroyed, so the process has already
    // left m_TempDir when that goes away.
    void TearDown() override { std::filesystem::current_path(m_strSaved); }

    std::string m_strSaved;
    KvrTest::CTempDir m_TempDir;
};

TEST_F(CurrentDirectoryTest, MatchesTheSystemAlsoBeyondPathMax)
{
    // qemu-user answers getcwd itself and fails beyond PATH_MAX where the kernel does not.
    KVR_SKIP_IF_EMULATED("the emulator's getcwd stops at PATH_MAX");
    EXPECT_EQ(GetCurrentDirectoryPath(), std::filesystem::current_path().string());

    // Descend one short step at a time: no single call sees the whole long path.
    ASSERT_EQ(chdir(m_TempDir.Path().c_str()), 0);
    // Each step adds 39 characters, the slash included, so roughly 110 levels are needed. The
    // relative names keep every mkdir and chdir argument short.
    while (std::filesystem::current_path().string().size() <= 4096 + 200)
    {
        ASSERT_EQ(mkdir("a-fairly-long-directory-name-for-depth", 0775), 0);
        ASSERT_EQ(chdir("a-fairly-long-directory-name-for-depth"), 0);
    }
    const SString strCurrent = GetCurrentDirectoryPath();
    // This proves that the path really outgrew a 4096-byte buffer. Otherwise the comparison below
    // could pass without testing the long case.
    EXPECT_GT(strCurrent.size(), 4096u);
    EXPECT_EQ(strCurrent, std::filesystem::current_path().string());
}

TEST_F(CurrentDirectoryTest, RemovedWorkingDirectoryGivesDot)
{
    const std::string strGone = m_TempDir / "gone";
    ASSERT_EQ(mkdir(strGone.c_str(), 0775), 0);
    ASSERT_EQ(chdir(strGone.c_str()), 0);
    // Linux lets an empty directory be removed while a process is still in it. After that getcwd
    // has no path to report and fails.
    ASSERT_EQ(rmdir(strGone.c_str()), 0);
    EXPECT_EQ(GetCurrentDirectoryPath(), ".");
    // An empty text in place of "." would make JoinPaths return "/arm64/net.so", a path at the
    // root of the file system.
    EXPECT_EQ(JoinPaths(GetCurrentDirectoryPath(), "arm64/net.so"), "./arm64/net.so") << "stays relative";
}
} // namespace
