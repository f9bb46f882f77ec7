// The full-screen console's keys: the console library's key codes turned into the line
// editor's keys.
#pragma once

#include "console/CLineEditor.h"

#include <cwchar>

// Classifies a key value as the full-screen console's keyboard read delivers it: bFunctionKey
// tells a function key code (the console library's KEY_ values) from a character, so a
// character whose code point happens to equal a function key code is still a character;
// characters are classified by ClassifyConsoleChar.
//   ClassifyConsoleKey(L'\r', false) == Enter;  ClassifyConsoleKey(KEY_F(1), true) == Ignore
EConsoleKey ClassifyConsoleKey(wint_t wiKey, bool bFunctionKey);
