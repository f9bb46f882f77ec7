// The console choice: the rule, and the set-up that applies it once per run.
#include "console/ConsoleChoice.h"

#include "console/SwitchFlags.h"
#include "ZodavaRidi.Assert.h"
#include "console/FullScreenConsole.h"
#include "console/PlainConsole.h"

#include <clocale>
#include <langinfo.h>
#include <cstdlib>
#include <cstring>

namespace
{
void CheckByteCollation()
{
    // Reported as the run sequence's own check, which is where the locale is chosen.
    if (!(std::strcoll("a", "B") > 0))
        ZodavaRidi::AssertionFailed("strcoll(\"a\", \"B\") > 0", "Server/core/CServerImpl", 251,
                                    "int CServerImpl::Run(int, char**)");
}

bool CanShowFullScreen(const STerminalFacts& terminal)
{
    return terminal.bKnown && terminal.bCursorAddressing && terminal.iRows >= kMinFullScreenRows &&
           terminal.iColumns >= kMinFullScreenColumns;
}
} // namespace

SConsoleChoice ChooseConsole(const SConsoleSwitches& switches,
                             const std::function<STerminalFacts()>& probeTerminal)
{
    SConsoleChoice choice;
    // A detached server's standard input is the null device: no terminal to draw on, but its
    // keys are polled like a plain console's.
    bool bPlain = switches.bPlain || switches.bDetached;
    if (switches.bQuiet)
    {
        choice.eMode = EConsoleMode::Silent;
        choice.bReadsKeys = bPlain;
        return choice;
    }
    choice.bReadsKeys = true;
    if (bPlain)
        return choice;
    if (!CanShowFullScreen(probeTerminal()))
    {
        choice.bFallbackLine = true;
        return choice;
    }
    choice.eMode = EConsoleMode::FullScreen;
    choice.bStatusLine = !switches.bNoStatusLine;
    return choice;
}

SConsoleSwitches ReadConsoleSwitches(bool bDetached)
{
    return {g_bQuietMode, g_bPlainConsole, g_bNoStatusLine, bDetached};
}

std::unique_ptr<CConsole> SetUpConsole(bool bDetached)
{
    SConsoleSwitches switches = ReadConsoleSwitches(bDetached);
    if (!switches.bQuiet)
    {
        // Before the terminal is probed: the console library reads wide characters by it.
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "C");
        std::setlocale(LC_COLLATE, "C");
        CheckByteCollation();
    }

    SConsoleChoice choice = ChooseConsole(switches, ProbeTerminal);
    std::unique_ptr<CConsole> pConsole;
    // Under a locale whose character set is not UTF-8 (LANG=C) the console library loses the
    // rest of a typed line at its first non-ASCII character, and the mod would receive the cut
    // line. Commands are UTF-8 anyway: the full-screen console reads and shows UTF-8 then.
    const char* szCharacterSet = nl_langinfo(CODESET);
    SString strFoundCharacterSet = szCharacterSet ? szCharacterSet : "";
    bool bSwitchedToUtf8 = false;
    if (choice.eMode == EConsoleMode::FullScreen && strFoundCharacterSet != "UTF-8")
        bSwitchedToUtf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    if (choice.eMode == EConsoleMode::FullScreen)
    {
        pConsole = StartFullScreenConsole(choice.bStatusLine);
        // The entry was fit for it, the library still could not start: as if it were not.
        if (!pConsole)
            choice = {EConsoleMode::Plain, false, true, true};
    }
    if (!pConsole)
        pConsole =
            choice.eMode == EConsoleMode::Silent ? MakeSilentConsole(choice.bReadsKeys) : MakePlainConsole();
    SetOutputConsole(pConsole.get());
    if (bSwitchedToUtf8 && choice.eMode == EConsoleMode::FullScreen)
        Print("The locale's character set is %s, not UTF-8: the full-screen console reads and shows text as "
              "UTF-8 (C.UTF-8).\n",
              strFoundCharacterSet.c_str());
    if (choice.bFallbackLine)
    {
        const char* szTerm = std::getenv("TERM");
        Print("The terminal (TERM=%s) cannot show the full-screen console; using the plain console.\n",
              szTerm ? szTerm : "");
    }
    return pConsole;
}
