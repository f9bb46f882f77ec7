// Tests of the plain console's input path: the decoder of standard input's bytes and the key
// read through the console interface.
#include "console/PlainConsole.h"

#include "console/CLineEditor.h"
#include "console/CPlainInputDecoder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Decodes in the UTF-8 locale the console runs in, whatever the test process was given.
class PlainInputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_strOldLocale = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_CTYPE, m_strOldLocale.c_str()); }
    std::string m_strOldLocale;
};

TEST_F(PlainInputTest, DecoderSkipsInvalidBytesAndWaitsForSplitSequences)
{
    struct SCase
    {
        std::vector<std::string> chunks; // fed one after another
        std::wstring expected;
    };
    const SCase kCases[] = {
        {{"abc"}, L"abc"},
        {{"a\xC3\xA9"
          "b"},
         L"a\x00E9"
         L"b"},
        {{"a\xFF"
          "b"},
         L"ab"},
        {{"\x80\x80"
          "x"},
         L"x"},
        {{"\xC3", "\xA9"}, L"\x00E9"},
        {{"\xF0\x9D", "\x84", "\x9E!"}, L"\x0001D11E!"},
        {{"a\xE2\x82", "A"}, L"aA"}, // truncated sequence, then a new character
        {{"\xC0\x80"
          "z"},
         L"z"}, // overlong form of zero
        {{std::string("a\0b", 3)}, std::wstring(L"a\0b", 3)},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message() << test.chunks.size() << " chunk(s), first " << test.chunks[0]);
        CPlainInputDecoder decoder;
        std::wstring decoded;
        for (const auto& chunk : test.chunks)
        {
            EXPECT_EQ(decoder.Feed(chunk.data(), chunk.size()), chunk.size());
            wchar_t wc;
            while (decoder.NextChar(wc))
                decoded += wc;
        }
        EXPECT_EQ(decoded, test.expected);
    }
}

TEST_F(PlainInputTest, DecoderTakesOnlyWhatFitsAndKeepsTheRest)
{
    CPlainInputDecoder decoder;
    std::string strPaste(10000, 'q');
    size_t uiOffset = 0;
    size_t uiDecoded = 0;
    wchar_t wc;
    for (;;)
    {
        if (decoder.NextChar(wc))
        {
            ++uiDecoded;
            continue;
        }
        if (uiOffset == strPaste.size())
            break;
        size_t uiTaken = decoder.Feed(strPaste.data() + uiOffset, strPaste.size() - uiOffset);
        ASSERT_GT(uiTaken, 0u);
        EXPECT_LE(uiTaken, 64u);
        uiOffset += uiTaken;
    }
    EXPECT_EQ(uiDecoded, strPaste.size());
}

// The plain console through its real read path: standard input is a pipe holding the keys.
TEST_F(PlainInputTest, InvalidBytesOnStandardInputDoNotStopLaterKeys)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int iSavedStdin = dup(STDIN_FILENO);
    ASSERT_GE(iSavedStdin, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    const std::string strKeys = "say \xFF\xFE"
                                "caf\xC3\xA9\n\xC3(x\nsay caf\xC3\xA9\n";
    ASSERT_EQ(write(fds[1], strKeys.data(), strKeys.size()), ssize_t(strKeys.size()));

    std::unique_ptr<CConsole> pConsole = MakePlainConsole();
    CLineEditor editor;
    std::vector<std::string> entered;
    for (int iFrame = 0; iFrame < 200; ++iFrame)
    {
        if (std::optional<SString> strLine = pConsole->ReadKey(editor))
        {
            entered.push_back(*strLine);
            editor.FinishEntry(true);
        }
    }
    dup2(iSavedStdin, STDIN_FILENO);
    close(iSavedStdin);
    close(fds[1]);

    // The lines that lost bytes are handed on empty (not run, an error line says why); the
    // keys after them still arrive.
    EXPECT_EQ(entered, (std::vector<std::string>{"", "", "say caf\xC3\xA9"}));
}

} // namespace
