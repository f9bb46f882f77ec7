// Tests of the escaping of server text for the terminal.
#include "PrintableText.h"

#include <gtest/gtest.h>

#include <string>

// Checks that MakePrintableText writes bytes a terminal could act on as visible \xNN text. Control
// characters including tab and line end, DEL, C1 controls encoded in UTF-8 and ill-formed UTF-8
// are escaped byte by byte. Backslashes stay single, so the result cannot be reliably turned back
// into the input.
TEST(PrintableText, EscapesWhatATerminalWouldObey)
{
    // The input with a NUL needs its explicit length of 7, or the string would end after "a".
    struct
    {
        std::string strIn, strOut;
    } cases[] = {
        {"", ""},
        {"plain text, a \\ kept", "plain text, a \\ kept"},
        {"a tab\there", "a tab\\x09here"},
        {"\x1b]0;PWNED\a\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
        {std::string("a\0b\rc\nd", 7), "a\\x00b\\x0dc\\x0ad"},
        {"DEL\x7f", "DEL\\x7f"},
        {"gr\xc3\xbc\xc3\x9f"
         "e \xe2\x98\x83 \xf0\x9f\x98\x80",
         "gr\xc3\xbc\xc3\x9f"
         "e \xe2\x98\x83 \xf0\x9f\x98\x80"},
        {"C1 CSI \xc2\x9b"
         "2J, NEL \xc2\x85",
         "C1 CSI \\xc2\\x9b2J, NEL \\xc2\\x85"},
        {"\xc2\xa0 no-break space kept", "\xc2\xa0 no-break space kept"},
        {"lone \xff and \x80", "lone \\xff and \\x80"},
        {"cut \xe2\x98", "cut \\xe2\\x98"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strIn);
        EXPECT_EQ(MakePrintableText(c.strIn), c.strOut);
    }
}
