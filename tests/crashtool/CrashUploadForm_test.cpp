// Tests of the upload's multipart body and of the crash id read from a collector's answer.
#include "CrashUploadForm.h"

#include <gtest/gtest.h>

using namespace CrashTool;

TEST(CrashUploadForm, BodyLayout)
{
    const std::vector<SFormPart> parts = {
        {"prod", "KVR", "", ""},
        {"upload_file_minidump", std::string("MDMP\0\r\n--x", 10), "a.dmp", ""},
        {"crash_log", "text", "c.log", "text/plain"}};
    const std::string strExpected =
        "--b\r\nContent-Disposition: form-data; name=\"prod\"\r\n\r\nKVR\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"a.dmp\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string("MDMP\0\r\n--x", 10) +
        "\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"crash_log\"; filename=\"c.log\"\r\n"
        "Content-Type: text/plain\r\n\r\ntext\r\n"
        "--b--\r\n";
    EXPECT_EQ(BuildMultipartBody(parts, "b"), strExpected);
    EXPECT_EQ(BuildMultipartBody({}, "b"), "--b--\r\n");
    EXPECT_EQ(MultipartContentType("kvrdx-1"), "multipart/form-data; boundary=kvrdx-1");
}

TEST(CrashUploadForm, NamesCannotBreakTheHeaderLine)
{
    const std::string strBody = BuildMultipartBody({{"a\"b\r\nX-Evil: 1", "v", "f\"\n.dmp", ""}}, "b");
    EXPECT_NE(strBody.find("name=\"a%22b%0D%0AX-Evil: 1\"; filename=\"f%22%0A.dmp\""), std::string::npos)
        << strBody;
    EXPECT_EQ(strBody.find("\r\nX-Evil"), std::string::npos);
}

TEST(CrashUploadForm, BoundaryOccursInNoPart)
{
    const std::string strFirst = ChooseBoundary({});
    EXPECT_EQ(ChooseBoundary({}), strFirst);
    EXPECT_EQ(strFirst.rfind("kvrdx-", 0), 0u);
    // A dump that happens to hold the first candidate, in its data and its name.
    const std::vector<std::vector<SFormPart>> cases = {
        {{"upload_file_minidump", "xx" + strFirst + "yy", "d", ""}},
        {{strFirst, "v", "", ""}},
        {{"n", "v", "f" + strFirst, ""}}};
    for (const auto& parts : cases)
    {
        const std::string strBoundary = ChooseBoundary(parts);
        EXPECT_NE(strBoundary, strFirst);
        EXPECT_EQ(parts[0].strData.find(strBoundary), std::string::npos);
        EXPECT_EQ(parts[0].strName.find(strBoundary), std::string::npos);
        EXPECT_EQ(parts[0].strFileName.find(strBoundary), std::string::npos);
    }
}

TEST(CrashUploadForm, CollectorIds)
{
    const struct
    {
        const char* szBody;
        const char* szId;
    } cases[] = {
        {"CrashID=bp-5d1c7a3e-3a0b-4f7e-9e53-1f6c0a251219\n", "bp-5d1c7a3e-3a0b-4f7e-9e53-1f6c0a251219"},
        {"CrashID=bp-1 trailing words", "bp-1"},
        {"Accepted\nCrashID=bp-2\r\n", "bp-2"},
        {"{\"id\": \"fc6d8c0c43fc4630ad850ee518f1b9d0\"}", "fc6d8c0c43fc4630ad850ee518f1b9d0"},
        {"  {\"other\": 1, \"id\": 12345}\n", "12345"},
        {"{\"id\": \"a b\\tc\"}", "a_b_c"},
        {"{\"id\": null}", "{\"id\":_null}"},
        {"{not json", "{not_json"},
        {"\n\n  first line  \nsecond", "first_line"},
        {"caf\xc3\xa9\x01", "caf???"},
        {"CrashID=", "CrashID="},
        {"", ""},
        {"\r\n \n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szBody);
        EXPECT_EQ(ReadCollectorId(c.szBody), c.szId);
    }
    EXPECT_EQ(ReadCollectorId(std::string(500, 'x')).size(), 128u);
    EXPECT_EQ(AnswerExcerpt("\nPayload Too Large\x7f\nmore"), "Payload Too Large?");
}
