// Tests of the console's line editor and history, driven by key scripts against a model of
// the one-line input window.
#include "console/CLineEditor.h"
#include "console/FullScreenKeys.h"

#include "KvrTestSupport.h"
#include "WString.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The input window as the editor last showed it: the text Enter would send, the text held
// beyond the cursor (shown dimmed), the cursor's character position, and the lines echoed
// into the log area. Cells and scrolling are the console's part (LayOutInputLine).
class CFakeInputScreen final : public CInputLineScreen
{
public:
    void ShowInputLine(const wchar_t* pLine, unsigned int uiHeld, unsigned int uiCursor) override
    {
        ++m_iShows;
        unsigned int uiSent = std::min(uiCursor, uiHeld);
        m_strSent = ZodavaRidi::ToUtf8(WString(std::wstring(pLine, uiSent)));
        m_strHeld = ZodavaRidi::ToUtf8(WString(std::wstring(pLine + uiSent, uiHeld - uiSent)));
        m_uiCursor = uiCursor;
    }
    void EchoToLog(const SString& strText) override { m_Log.push_back(strText); }

    // "sent[held]", the held part in brackets when there is one.
    std::string Visible() const { return m_strSent + (m_strHeld.empty() ? "" : "[" + m_strHeld + "]"); }

    std::string m_strSent;
    std::string m_strHeld;
    unsigned int m_uiCursor = 0;
    std::vector<std::string> m_Log;
    int m_iShows = 0;
};

// Plays a key script: characters are typed, <CR> <BS> <DEL> <L> <R> <U> <D> are the editing
// keys as the terminal delivers them, <F1> <HOME> <DC> <RESIZE> other function keys.
// Returns the lines the editor reported as entered. Each entry is finished at once and
// remembered, as the server does with a line it passes to the mod.
std::vector<std::string> Play(CLineEditor& editor, const std::wstring& strScript, CInputLineScreen* pScreen)
{
    struct SNamedKey
    {
        const wchar_t* szName;
        wint_t wiKey;
        bool bFunctionKey;
    };
    static const SNamedKey kNamedKeys[] = {
        {L"<CR>", 13, false},     {L"<BS>", KEY_BACKSPACE, true},  {L"<DEL>", 127, false},
        {L"<L>", KEY_LEFT, true}, {L"<R>", KEY_RIGHT, true},       {L"<U>", KEY_UP, true},
        {L"<D>", KEY_DOWN, true}, {L"<F1>", KEY_F(1), true},       {L"<HOME>", KEY_HOME, true},
        {L"<DC>", KEY_DC, true},  {L"<RESIZE>", KEY_RESIZE, true}, {L"<LF>", 10, false},
    };
    std::vector<std::string> reports;
    for (size_t i = 0; i < strScript.size();)
    {
        wint_t wiKey = strScript[i];
        bool bFunctionKey = false;
        size_t uiLength = 1;
        for (const auto& named : kNamedKeys)
        {
            if (strScript.compare(i, std::wcslen(named.szName), named.szName) == 0)
            {
                wiKey = named.wiKey;
                bFunctionKey = named.bFunctionKey;
                uiLength = std::wcslen(named.szName);
                break;
            }
        }
        i += uiLength;
        std::optional<SString> strEntered =
            editor.HandleKey(ClassifyConsoleKey(wiKey, bFunctionKey), wchar_t(wiKey), pScreen);
        EXPECT_EQ(editor.IsEntryPending(), strEntered.has_value());
        if (strEntered)
        {
            reports.push_back(*strEntered);
            editor.FinishEntry(true);
        }
    }
    return reports;
}

struct SScriptCase
{
    const wchar_t* szScript;
    std::vector<std::string> expectedReports;
    const char* szVisible; // the input window afterwards: "sent[held beyond the cursor]"
    unsigned int uiCursor; // the cursor afterwards
    size_t uiHistorySize;  // entries, entry 0 included
};

TEST(CLineEditor, KeyScriptsOnTheFullScreenConsole)
{
    const SScriptCase kCases[] = {
        {L"say hello<CR>", {"say hello"}, "", 0, 2},
        {L"say hello<LF>", {"say hello"}, "", 0, 2},
        // The editor gives no line a meaning of its own; the server decides.
        {L"QUIT<CR>", {"QUIT"}, "", 0, 2},
        {L" quit<CR>quit now<CR>", {" quit", "quit now"}, "", 0, 3},
        // An empty line is reported too, and never remembered.
        {L"<CR>", {""}, "", 0, 1},
        {L"a<L><CR>", {""}, "", 0, 1},
        // The command is the text before the cursor.
        {L"abc<L>x<CR>", {"abx"}, "", 0, 2},
        {L"abc<L><CR>", {"ab"}, "", 0, 2},
        {L"abc<L><L><R>x<CR>", {"abx"}, "", 0, 2},
        {L"ab<R><R>c<CR>", {"abc"}, "", 0, 2},
        // Left of the end, the text beyond the cursor is held (reachable with Right) but not
        // sent; Backspace there cuts the line at the cursor, and the cut text is gone from
        // the window too.
        {L"abc<L><L>", {}, "a[bc]", 1, 1},
        {L"abc<L><BS>", {}, "a", 1, 1},
        {L"abc<L><BS><CR>", {"a"}, "", 0, 2},
        {L"abc<L><BS><R>", {}, "a", 1, 1},
        {L"say abcdef<L><L><L><BS>", {}, "say ab", 6, 1},
        {L"say abcdef<L><L><L>X<R>", {}, "say abcXe[f]", 9, 1},
        {L"say abcdef<L><L><L>X<R><CR>", {"say abcXe"}, "", 0, 2},
        {L"abc<DEL><DEL>d<CR>", {"ad"}, "", 0, 2},
        {L"<BS><L>a<CR>", {"a"}, "", 0, 2},
        // History: the same line twice in a row is kept once, after another line again.
        {L"a<CR>a<CR>", {"a", "a"}, "", 0, 2},
        {L"a<CR>b<CR>a<CR>", {"a", "b", "a"}, "", 0, 4},
        {L"a<CR>A<CR>", {"a", "A"}, "", 0, 3},
        {L"a<CR>b<CR>typing<U>", {"a", "b"}, "b", 1, 3},
        {L"a<CR>b<CR>typing<U><U>", {"a", "b"}, "a", 1, 3},
        {L"a<CR>b<CR>typing<U><U><U>", {"a", "b"}, "a", 1, 3},
        {L"a<CR>b<CR>typing<U><U><U><D>", {"a", "b"}, "b", 1, 3},
        {L"a<CR>b<CR>typing<U><U><D><D>", {"a", "b"}, "typing", 6, 3},
        {L"a<CR>b<CR>typing<U><U><D><D><D>", {"a", "b"}, "typing", 6, 3},
        {L"<U><D>x", {}, "x", 1, 1},
        // Working copies: an edited entry stays edited until the next Enter.
        {L"a<CR>b<CR><U>c<U><D>", {"a", "b"}, "bc", 2, 3},
        {L"a<CR>b<CR><U>c<CR><U><U>", {"a", "b", "bc"}, "b", 1, 4},
        {L"a<CR>b<CR><U>c<CR><U><U><U>", {"a", "b", "bc"}, "a", 1, 4},
        // Recalling over a line whose cursor stands at column 0 blanks all of it.
        {L"x<CR>abc<L><L><L><U>", {"x"}, "x", 1, 2},
        {L"x<CR>abc<L><L><L><U><D>", {"x"}, "abc", 3, 2},
        // Keys outside the editor's set insert nothing.
        {L"a<F1>b<HOME><DC><RESIZE>c<CR>", {"abc"}, "", 0, 2},
        {L"a\x01\x1b[Ab\t\x7f<CR>", {"a[A"}, "", 0, 2},
        // Characters whose code points equal function key codes are text.
        {L"\x0102\x0103\x0104<CR><U>", {"\xC4\x82\xC4\x83\xC4\x84"}, "\xC4\x82\xC4\x83\xC4\x84", 3, 2},
        // Non-ASCII text comes back from the history as it was typed.
        {L"\x00E9\x20AC\x0001D11E<CR><U>",
         {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
         "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E",
         3,
         2},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "script " << std::string(test.szScript, test.szScript + std::wcslen(test.szScript)));
        CLineEditor editor;
        CFakeInputScreen screen;
        EXPECT_EQ(Play(editor, test.szScript, &screen), test.expectedReports);
        EXPECT_EQ(screen.Visible(), test.szVisible);
        EXPECT_EQ(screen.m_uiCursor, test.uiCursor);
        EXPECT_EQ(editor.GetCursor(), test.uiCursor);
        EXPECT_EQ(editor.GetHistorySize(), test.uiHistorySize);
    }
}

TEST(CLineEditor, EnterEchoesTheLineUpToTheCursorIntoTheLog)
{
    CLineEditor editor;
    CFakeInputScreen screen;
    Play(editor, L"abc<L><CR><CR>quit<CR>", &screen);
    EXPECT_EQ(screen.m_Log, (std::vector<std::string>{"ab", "", "quit"}));
}

TEST(CLineEditor, PlainConsoleEchoesNothingAndHasNoCursorKeys)
{
    struct SPlainCase
    {
        const wchar_t* szScript;
        std::vector<std::string> expectedReports;
    };
    const SPlainCase kCases[] = {
        {L"abc<L>x<CR>", {"abcx"}}, {L"abc<L><L><R><R>x<CR>", {"abcx"}},
        {L"abc<BS>d<CR>", {"abd"}}, {L"a<CR>b<CR><U><U><CR>", {"a", "b", "a"}},
        {L"reset<CR>", {"reset"}},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "script " << std::string(test.szScript, test.szScript + std::wcslen(test.szScript)));
        CLineEditor editor;
        EXPECT_EQ(Play(editor, test.szScript, nullptr), test.expectedReports);
    }
}

TEST(CLineEditor, LineHoldsAtMost254Characters)
{
    for (size_t uiTyped : {253u, 254u, 255u, 10000u})
    {
        SCOPED_TRACE(uiTyped);
        CLineEditor editor;
        CFakeInputScreen screen;
        std::wstring strPaste(uiTyped, L'x');
        strPaste[0] = L'\x00E9'; // a wide character too, two bytes in UTF-8
        Play(editor, strPaste, &screen);
        size_t uiKept = std::min<size_t>(uiTyped, CLineEditor::kMaxInputLength);
        EXPECT_EQ(editor.GetCursor(), uiKept);
        EXPECT_EQ(std::wcslen(editor.GetLine()), uiKept);
        EXPECT_EQ(screen.m_uiCursor, uiKept);
        // A full line still takes the editing keys.
        std::vector<std::string> reports = Play(editor, L"<BS>!<CR>", &screen);
        ASSERT_EQ(reports.size(), 1u);
        // "", then é (two bytes) and x's up to the erased last character, then '!'
        EXPECT_EQ(reports[0].size(), 2 + (uiKept - 2) + 1);
        EXPECT_EQ(reports[0].back(), '!');
    }
}

TEST(CLineEditor, ClearLineEmptiesTheLineAndBlanksTheWindow)
{
    CLineEditor editor;
    CFakeInputScreen screen;
    EXPECT_FALSE(editor.ClearLine(&screen));
    EXPECT_EQ(screen.m_iShows, 0);

    Play(editor, L"say hi<L><L>", &screen);
    EXPECT_TRUE(editor.ClearLine(&screen));
    EXPECT_EQ(screen.Visible(), "");
    EXPECT_EQ(screen.m_uiCursor, 0u);
    EXPECT_TRUE(editor.IsEmpty());
    EXPECT_EQ(editor.GetText(), "");
    // Characters typed next start a fresh line.
    EXPECT_EQ(Play(editor, L"x<R><CR>", &screen), (std::vector<std::string>{"x"}));
}

TEST(CLineEditor, CommitLineLogsTheTextBeforeTheCursorWithoutRunningIt)
{
    struct SCommitCase
    {
        const wchar_t* szScript;
        bool bWithScreen;
        bool bExpectedResult;
        std::vector<std::string> expectedLog;
    };
    const SCommitCase kCases[] = {
        {L"say hi<L><L>", true, true, {"say "}}, {L"say hi", false, true, {}}, {L"", true, false, {}},
        {L"ab<L><L>", true, true, {""}}, // text right of the cursor only: logs an empty line
        {L"a<CR><U>b", true, true, {"a", "ab"}},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "script " << std::string(test.szScript, test.szScript + std::wcslen(test.szScript)));
        CLineEditor editor;
        CFakeInputScreen screen;
        CInputLineScreen* pScreen = test.bWithScreen ? &screen : nullptr;
        Play(editor, test.szScript, pScreen);
        size_t uiHistoryBefore = editor.GetHistorySize();
        EXPECT_EQ(editor.CommitLine(pScreen), test.bExpectedResult);
        EXPECT_EQ(screen.m_Log, test.expectedLog);
        EXPECT_TRUE(editor.IsEmpty());
        EXPECT_EQ(editor.GetHistoryIndex(), 0u);
        EXPECT_EQ(editor.GetHistorySize(), uiHistoryBefore);
        EXPECT_EQ(screen.Visible(), "");
    }
}

TEST(CLineEditor, AnEntryStaysPendingUntilFinished)
{
    // What the code that runs a line may do with the input line between Enter and FinishEntry:
    // nothing, clear it or commit it (a mod command through the server interface). In every
    // case it finds the line as entered, and afterwards the entry is filed under the line that
    // Enter reported and the line is empty.
    enum class EDuring
    {
        Nothing,
        Clear,
        Commit
    };
    struct
    {
        EDuring eDuring;
        bool bRemember;
        std::vector<std::string> expectedLog;
        size_t uiHistoryAfter;
    } cases[] = {
        {EDuring::Nothing, true, {"say hi"}, 2},           {EDuring::Clear, true, {"say hi"}, 2},
        {EDuring::Commit, true, {"say hi", "say hi"}, 2},  {EDuring::Nothing, false, {"say hi"}, 1},
        {EDuring::Commit, false, {"say hi", "say hi"}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "during " << int(c.eDuring) << " remember " << c.bRemember);
        CLineEditor editor;
        CFakeInputScreen screen;
        Play(editor, L"say hi", &screen);
        EXPECT_FALSE(editor.IsEntryPending());
        std::optional<SString> strEntered = editor.HandleKey(EConsoleKey::Enter, L'\r', &screen);
        ASSERT_TRUE(strEntered.has_value());
        EXPECT_EQ(*strEntered, "say hi");
        EXPECT_TRUE(editor.IsEntryPending());
        EXPECT_EQ(editor.GetText(), "say hi");
        EXPECT_EQ(editor.GetCursor(), 6u);
        EXPECT_EQ(editor.GetHistorySize(), 1u);
        if (c.eDuring == EDuring::Clear)
        {
            EXPECT_TRUE(editor.ClearLine(&screen));
        }
        else if (c.eDuring == EDuring::Commit)
        {
            EXPECT_TRUE(editor.CommitLine(&screen));
        }
        editor.FinishEntry(c.bRemember);
        EXPECT_FALSE(editor.IsEntryPending());
        EXPECT_EQ(editor.GetHistorySize(), c.uiHistoryAfter);
        if (c.bRemember)
        {
            EXPECT_EQ(editor.GetHistoryText(1, 0), "say hi");
        }
        EXPECT_TRUE(editor.IsEmpty());
        EXPECT_EQ(editor.GetHistoryIndex(), 0u);
        EXPECT_EQ(screen.m_Log, c.expectedLog);
        EXPECT_EQ(screen.Visible(), "");
    }
}

TEST(CLineEditor, FinishingAnEntryResetsTheHistoryBrowsing)
{
    // A line entered from a recalled, edited entry: the edit is dropped from the old entry
    // whether or not the new line is remembered.
    for (bool bRemember : {true, false})
    {
        SCOPED_TRACE(bRemember);
        CLineEditor editor;
        CFakeInputScreen screen;
        Play(editor, L"a<CR>b<CR><U>c", &screen);
        EXPECT_EQ(editor.GetHistoryIndex(), 2u);
        EXPECT_EQ(editor.HandleKey(EConsoleKey::Enter, L'\r', &screen), std::optional<SString>("bc"));
        editor.FinishEntry(bRemember);
        EXPECT_EQ(editor.GetHistorySize(), bRemember ? 4u : 3u);
        EXPECT_EQ(editor.GetHistoryText(2, 1), "b");
        EXPECT_EQ(editor.GetHistoryIndex(), 0u);
        EXPECT_TRUE(editor.IsEmpty());
    }
}

TEST(CLineEditorDeathTest, AKeyBeforeTheEntryIsFinishedIsMisuse)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    CLineEditor editor;
    Play(editor, L"x", nullptr);
    ASSERT_TRUE(editor.HandleKey(EConsoleKey::Enter, L'\r', nullptr).has_value());
    EXPECT_DEATH(
        editor.HandleKey(EConsoleKey::Insert, L'y', nullptr),
        "Server/core/CLineEditor:[0-9]+: .*CLineEditor::HandleKey.*Assertion `!m_bEntryPending' failed");
}

TEST(CLineEditor, RecallHistoryEntryClampsTheIndex)
{
    CLineEditor editor;
    CFakeInputScreen screen;
    Play(editor, L"first<CR>second<CR>draft", &screen);
    struct SRecallCase
    {
        unsigned int uiIndex;
        unsigned int uiExpectedIndex;
        const char* szVisible;
    };
    const SRecallCase kCases[] = {
        {1, 1, "first"}, {2, 2, "second"}, {3, 0, "draft"}, {99, 0, "draft"}, {0, 0, "draft"}};
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(test.uiIndex);
        editor.RecallHistoryEntry(test.uiIndex, &screen);
        EXPECT_EQ(editor.GetHistoryIndex(), test.uiExpectedIndex);
        EXPECT_EQ(screen.Visible(), test.szVisible);
        EXPECT_EQ(editor.GetText(), test.szVisible);
    }
    EXPECT_EQ(editor.GetHistoryText(0, 0), "");
    EXPECT_EQ(editor.GetHistoryText(0, 1), "draft");
}

TEST(CLineEditor, ClassifiesKeyValues)
{
    struct SKeyCase
    {
        wint_t wiKey;
        bool bFunctionKey;
        EConsoleKey eExpected;
    };
    const SKeyCase kCases[] = {
        {10, false, EConsoleKey::Enter},
        {13, false, EConsoleKey::Enter},
        {KEY_ENTER, true, EConsoleKey::Enter},
        {127, false, EConsoleKey::Backspace},
        {8, false, EConsoleKey::Backspace},
        {KEY_BACKSPACE, true, EConsoleKey::Backspace},
        {KEY_UP, true, EConsoleKey::Up},
        {KEY_DOWN, true, EConsoleKey::Down},
        {KEY_LEFT, true, EConsoleKey::Left},
        {KEY_RIGHT, true, EConsoleKey::Right},
        {KEY_RESIZE, true, EConsoleKey::Resize},
        {KEY_F(1), true, EConsoleKey::Ignore},
        {KEY_F(12), true, EConsoleKey::Ignore},
        {KEY_HOME, true, EConsoleKey::Ignore},
        {KEY_END, true, EConsoleKey::Ignore},
        {KEY_PPAGE, true, EConsoleKey::Ignore},
        {KEY_NPAGE, true, EConsoleKey::Ignore},
        {KEY_IC, true, EConsoleKey::Ignore},
        {KEY_DC, true, EConsoleKey::Ignore},
        {0, false, EConsoleKey::Ignore},
        {27, false, EConsoleKey::Ignore},
        {9, false, EConsoleKey::Ignore},
        {0x9B, false, EConsoleKey::Ignore},
        {L'a', false, EConsoleKey::Insert},
        {' ', false, EConsoleKey::Insert},
        {KEY_UP, false, EConsoleKey::Insert},
        {KEY_BACKSPACE, false, EConsoleKey::Insert},
        {0x1F600, false, EConsoleKey::Insert},
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "key " << test.wiKey << (test.bFunctionKey ? " (function key)" : ""));
        EXPECT_EQ(ClassifyConsoleKey(test.wiKey, test.bFunctionKey), test.eExpected);
    }
}
} // namespace
