// Tests of opening the server's files without following planted links: what a base directory
// prepared by someone else may hold, and the operator's own paths outside it.
#include "operations/LinkSafeOpen.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Each case prepares a base directory, then opens a path below it for appending. A second
// directory plays the place a planted link leads to, and its contents must come through unchanged
// whatever the outcome.
TEST(LinkSafeOpen, RefusesLinksAndOtherKindsBelowTheBase)
{
    struct
    {
        const char* szName;
        // Lambdas without captures convert to this plain function pointer, which is why both
        // directories are passed in rather than captured.
        void (*pfnPrepare)(const std::string& strBase, const std::string& strTarget);
        const char* szPath; // below the base
        EPathRefusal eRefusal;
    } cases[] = {
        {"a missing file in missing folders", [](const std::string&, const std::string&) {}, "a/b/file",
         EPathRefusal::None},
        {"an existing file",
         [](const std::string& b, const std::string&) { KvrTest::WriteTextFile(b + "/file", "x"); }, "file",
         EPathRefusal::None},
        {"a link at the file",
         [](const std::string& b, const std::string& t) { fs::create_symlink(t + "/secret", b + "/file"); },
         "file", EPathRefusal::Link},
        {"a dangling link at the file",
         [](const std::string& b, const std::string& t) { fs::create_symlink(t + "/none", b + "/file"); },
         "file", EPathRefusal::Link},
        {"a link at a folder",
         [](const std::string& b, const std::string& t) { fs::create_directory_symlink(t, b + "/logs"); },
         "logs/file", EPathRefusal::Link},
        {"a link at a deeper folder",
         [](const std::string& b, const std::string& t)
         {
             // The real folder "a" has to exist before the link can be made inside it. The link is
             // then the second component of "a/b/file", so a check of the first folder or of the
             // file alone would miss it.
             fs::create_directories(b + "/a");
             fs::create_directory_symlink(t, b + "/a/b");
         },
         "a/b/file", EPathRefusal::Link},
        {"a FIFO without a reader",
         [](const std::string& b, const std::string&) { mkfifo((b + "/file").c_str(), 0600); }, "file",
         EPathRefusal::NotRegular},
        {"a folder at the file",
         [](const std::string& b, const std::string&) { fs::create_directories(b + "/file"); }, "file",
         EPathRefusal::NotRegular},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // New directories for each case keep a link or file planted by one from deciding the
        // result of the next.
        KvrTest::CTempDir base, target;
        KvrTest::WriteTextFile(target / "secret", "keep");
        c.pfnPrepare(base.Path(), target.Path());
        // The last argument accepts streams, so the refusals below the base do not come from a
        // caller that declined them. A blocking write-only open of the FIFO case would wait for a
        // reader and hang the test here.
        SLinkSafeFile file =
            OpenLinkSafe(base.Path(), base / c.szPath, O_WRONLY | O_CREAT | O_APPEND, 0644, true);
        EXPECT_EQ(file.eRefusal, c.eRefusal);
        // The descriptor and the refusal must agree: a usable descriptor comes only with None, so
        // a caller may test either one.
        EXPECT_EQ(file.iFd >= 0, c.eRefusal == EPathRefusal::None);
        if (file.iFd >= 0)
        {
            EXPECT_FALSE(file.bStream);
            EXPECT_EQ(write(file.iFd, "y", 1), 1);
            // A descriptor left non-blocking could make later writes fail with EAGAIN where the
            // caller expects them to wait.
            EXPECT_EQ(fcntl(file.iFd, F_GETFL) & O_NONBLOCK, 0) << "blocking again after the open";
            // The caller owns the returned descriptor and has to close it.
            close(file.iFd);
            // For "a/b/file" this also shows that the missing folders were created on the way.
            EXPECT_TRUE(fs::is_regular_file(base / c.szPath));
        }
        EXPECT_EQ(KvrTest::ReadTextFile(target / "secret"), "keep");
        // The one entry is "secret". Had the dangling link been followed, O_CREAT would have made
        // "none" beside it and the count would be 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(target.Path()), fs::directory_iterator()), 1)
            << "nothing made in the link's target";
    }
}

// The same base is passed throughout, but the paths lie in another directory, where folder links
// are allowed and only the last component is judged. The final case goes back below the base for
// contrast.
TEST(LinkSafeOpen, OutsideTheBaseTheOperatorsPathIsUsed)
{
    KvrTest::CTempDir base, elsewhere;
    fs::create_directories(elsewhere / "real");
    fs::create_directory_symlink(elsewhere / "real", elsewhere / "linked");
    KvrTest::WriteTextFile(elsewhere / "regular", "keep");
    fs::create_symlink(elsewhere / "regular", elsewhere / "to-regular");
    fs::create_symlink("/dev/null", elsewhere / "to-null");

    // A folder link in the operator's path is followed; the file itself never is, except to a
    // stream where the caller accepts one.
    SLinkSafeFile viaFolder =
        OpenLinkSafe(base.Path(), elsewhere / "linked/x.pid", O_RDWR | O_CREAT, 0644, false);
    EXPECT_EQ(viaFolder.eRefusal, EPathRefusal::None);
    // The file was requested as linked/x.pid; finding it under real shows that the folder link was
    // followed.
    EXPECT_TRUE(fs::exists(elsewhere / "real/x.pid"));
    close(viaFolder.iFd);

    SLinkSafeFile toRegular =
        OpenLinkSafe(base.Path(), elsewhere / "to-regular", O_WRONLY | O_CREAT | O_APPEND, 0644, true);
    // Accepting streams does not open the way to a regular file: the kind of the link's target
    // decides, not the flag alone.
    EXPECT_EQ(toRegular.eRefusal, EPathRefusal::Link);

    SLinkSafeFile toNull =
        OpenLinkSafe(base.Path(), elsewhere / "to-null", O_WRONLY | O_CREAT | O_APPEND, 0644, true);
    EXPECT_EQ(toNull.eRefusal, EPathRefusal::None);
    EXPECT_TRUE(toNull.bStream);
    close(toNull.iFd);

    // This is the link accepted just above; only the last argument differs, so a caller that needs
    // a real file is refused.
    SLinkSafeFile nullAsPidFile =
        OpenLinkSafe(base.Path(), elsewhere / "to-null", O_RDWR | O_CREAT, 0644, false);
    EXPECT_EQ(nullAsPidFile.eRefusal, EPathRefusal::Link);

    // Below the base even a link to a stream is refused.
    fs::create_symlink("/dev/null", base / "log");
    // The same target and the same stream flag as the accepted open above, so the location below
    // the base is what turns the answer into a refusal. No descriptor is kept, as a refusal
    // returns none.
    EXPECT_EQ(OpenLinkSafe(base.Path(), base / "log", O_WRONLY | O_CREAT, 0644, true).eRefusal,
              EPathRefusal::Link);
    EXPECT_EQ(KvrTest::ReadTextFile(elsewhere / "regular"), "keep");
}
