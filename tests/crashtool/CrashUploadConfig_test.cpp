// Tests of the upload configuration and of how a collector's address is shown.
#include "CrashUploadConfig.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace CrashTool;

TEST(CrashUploadConfig, ReadsEveryKey)
{
    SCrashUploadConfig config;
    std::string strError;
    ASSERT_TRUE(ParseCrashUploadConfig("# collector\n\n url = https://c.example/submit \nproduct=Game\n"
                                       "fields=sentry[release]=1.5.9 sentry[environment]=prod\nfields=a==b\n"
                                       "attach-log=yes\nkeep=no\ngzip=yes\nca-file=/etc/ca.pem\n"
                                       "connect-timeout=3\ntimeout=30",
                                       config, strError))
        << strError;
    EXPECT_EQ(config.strUrl, "https://c.example/submit");
    EXPECT_EQ(config.strProduct, "Game");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"sentry[release]", "1.5.9"}, {"sentry[environment]", "prod"}, {"a", "=b"}};
    EXPECT_EQ(config.extra, expected);
    EXPECT_TRUE(config.bAttachLog);
    EXPECT_FALSE(config.bKeep);
    EXPECT_TRUE(config.bGzip);
    EXPECT_EQ(config.strCaFile, "/etc/ca.pem");
    EXPECT_EQ(config.lConnectTimeoutSeconds, 3);
    EXPECT_EQ(config.lTimeoutSeconds, 30);

    ASSERT_TRUE(ParseCrashUploadConfig("url=http://127.0.0.1:1/", config, strError));
    EXPECT_TRUE(config.bKeep);
    EXPECT_FALSE(config.bGzip);
    EXPECT_FALSE(config.bAttachLog);
}

TEST(CrashUploadConfig, RefusesBadLines)
{
    const struct
    {
        const char* szText;
        const char* szError;
    } cases[] = {
        {"url=http://h/\nkeep=maybe", "line 2: bad value for keep"},
        {"url=http://h/\ntimeout=0", "line 2: bad value for timeout"},
        {"url=http://h/\ntimeout=5s", "line 2: bad value for timeout"},
        {"url=http://h/\nurl http://h", "line 2: expected key=value"},
        {"uri=http://h/", "line 1: unknown key \"uri\""},
        {"url=http://h/\nfields=release", "line 2: a field is NAME=VALUE, not \"release\""},
        {"url=http://h/\nfields==x", "line 2: a field is NAME=VALUE"},
        {"product=x", "no url="},
        {"url=c.example/submit", "no url="},
        {"url=http:///path", "no url="},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        SCrashUploadConfig config;
        std::string strError;
        EXPECT_FALSE(ParseCrashUploadConfig(c.szText, config, strError));
        EXPECT_EQ(strError.rfind(c.szError, 0), 0u) << strError;
    }
}

TEST(CrashUploadConfig, RefusesAFileOthersMayRead)
{
    KvrTest::CTempDir dir;
    const std::string strPath = dir / "crash-upload.conf";
    KvrTest::WriteTextFile(strPath, "url=https://c.example/api/1/minidump/?sentry_key=0123456789abcdef\n");
    SCrashUploadConfig config;
    std::string strError;
    ASSERT_EQ(chmod(strPath.c_str(), 0644), 0);
    EXPECT_FALSE(LoadCrashUploadConfig(strPath, config, strError));
    EXPECT_NE(strError.find("readable by everyone"), std::string::npos) << strError;
    EXPECT_EQ(strError.find("0123456789abcdef"), std::string::npos) << strError;
    ASSERT_EQ(chmod(strPath.c_str(), 0640), 0);
    EXPECT_TRUE(LoadCrashUploadConfig(strPath, config, strError)) << strError;
    EXPECT_FALSE(LoadCrashUploadConfig(dir / "missing.conf", config, strError));
    EXPECT_NE(strError.find("No such file"), std::string::npos) << strError;
}

TEST(CrashUploadConfig, ShowsTheHostOnly)
{
    const struct
    {
        const char* szUrl;
        const char* szShown;
    } cases[] = {
        {"https://o1.ingest.example/api/5/minidump/?sentry_key=abc123", "https://o1.ingest.example"},
        {"https://user:pass@c.example:8443/submit", "https://c.example:8443"},
        {"http://127.0.0.1:8080/submit", "http://127.0.0.1:8080"},
        {"http://[::1]:9/x", "http://[::1]:9"},
        {"http://h?token=1", "http://h"},
        {"http://h#frag", "http://h"},
        {"not a url", "(the collector)"},
        {"", "(the collector)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szUrl);
        EXPECT_EQ(ShowableUrl(c.szUrl), c.szShown);
    }
}

TEST(CrashUploadConfig, HidesWhatTheHostLeavesOut)
{
    const std::string strSentry = "https://o1.example/api/5/minidump/?sentry_key=0123456789abcdef&page=2";
    const std::string strToken = "https://submit.example/universe/a1b2c3d4e5f6a7b8/minidump";
    const std::string strUser = "https://alice:s3cretpass@c.example/submit";
    const struct
    {
        const std::string& strUrl;
        const char* szText;
        const char* szShown;
    } cases[] = {
        {strSentry, "POST https://o1.example/api/5/minidump/?sentry_key=0123456789abcdef&page=2 failed",
         "POST *** failed"},
        {strSentry, "bad key 0123456789abcdef for page 2", "bad key *** for page 2"},
        {strToken, "unknown token a1b2c3d4e5f6a7b8", "unknown token ***"},
        {strToken, "no route /universe/a1b2c3d4e5f6a7b8/minidump", "no route ***"},
        {strUser, "user alice, password s3cretpass", "user ***, password ***"},
        {strUser, "Failed to connect to c.example port 443", "Failed to connect to c.example port 443"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(HideUrlSecrets(c.szText, c.strUrl), c.szShown);
    }
}
