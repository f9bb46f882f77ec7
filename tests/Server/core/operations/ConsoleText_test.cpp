// Tests of console text made fit for the log: both kinds of colour code removed, characters kept.
#include "operations/ConsoleText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(ConsoleText, RemovesBothKindsOfColourCode)
{
    struct
    {
        std::string strInput;
        std::string strExpected;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"\x82Players: \x83"
         "5",
         "Players: 5"},
        {"\x80\x81\x82\x83\x84\x85\x86\x87", ""},
        {"#FF0000red#00ff00green", "redgreen"},
        {"#FF0000\x82mixed", "mixed"},
        // Not codes: a short hex run, '#' without hex, bytes above 0x87 on their own.
        {"#12345 and # and #GGGGGG", "#12345 and # and #GGGGGG"},
        {"\x88\xff", "\x88\xff"},
        // The same byte values inside characters belong to them: euro sign (E2 82 AC),
        // U+0100 (C4 80), U+10000 (F0 90 80 80).
        {"5 \xE2\x82\xAC", "5 \xE2\x82\xAC"},
        {"\xC4\x80\xF0\x90\x80\x80", "\xC4\x80\xF0\x90\x80\x80"},
        // A lead byte whose sequence is broken does not shelter the code after it.
        {"\xE2\x82X", "\xE2X"},
        {"\xC0\x80", "\xC0"},
        // A sequence cut short by the end of the text.
        {"ab\xE2\x82", "ab\xE2"},
        // A zero byte does not end the cleaning.
        {std::string("a\0#FF0000b\x82", 11), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.strInput));
        EXPECT_EQ(std::string(RemoveConsoleColourCodes(c.strInput.data(), c.strInput.size())), c.strExpected);
    }
}

TEST(ConsoleText, NullTextGivesEmpty)
{
    EXPECT_EQ(RemoveConsoleColourCodes(nullptr, 5), "");
}
} // namespace
