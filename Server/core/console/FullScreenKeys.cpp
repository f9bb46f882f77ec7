// The full-screen console's function keys, as the console library codes them.
#include "console/FullScreenKeys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

EConsoleKey ClassifyConsoleKey(wint_t wiKey, bool bFunctionKey)
{
    if (!bFunctionKey)
        return ClassifyConsoleChar(wiKey);
    switch (wiKey)
    {
    case KEY_ENTER:
        return EConsoleKey::Enter;
    case KEY_BACKSPACE:
        return EConsoleKey::Backspace;
    case KEY_UP:
        return EConsoleKey::Up;
    case KEY_DOWN:
        return EConsoleKey::Down;
    case KEY_LEFT:
        return EConsoleKey::Left;
    case KEY_RIGHT:
        return EConsoleKey::Right;
    case KEY_RESIZE:
        return EConsoleKey::Resize;
    default:
        return EConsoleKey::Ignore; // F-keys, Home, End, Delete, ...: never text
    }
}
