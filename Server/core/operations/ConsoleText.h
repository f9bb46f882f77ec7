// Console text as it is kept away from the screen (the server log, a supervisor's status
// field): the colour codes, which only mean something on the screen, taken out.
#pragma once

#include "SString.h"

#include <cstddef>
#include <string>

// The text without its colour codes of both kinds: the status line's code bytes 0x80 to 0x87
// and the "#RRGGBB" codes of the library's colour-code removal. A code byte is one only where
// it stands on its own: inside a valid UTF-8 sequence the same byte value is part of a
// character and stays ("\xE2\x82\xAC", the euro sign, keeps its 0x82).
//   "\x82Players: \x83" "5"   ->  "Players: 5"
//   "#FF0000red#00FF00"       ->  "red"
//   "5 \xE2\x82\xAC"          ->  "5 \xE2\x82\xAC"
// Other bytes, invalid UTF-8 included, are kept as they are.
SString RemoveConsoleColourCodes(const char* pText, size_t uiLength);

// The same, appended to strOut: a line without codes costs one copy and no allocation of its
// own (the server log cleans every line it writes).
void AppendWithoutColourCodes(std::string& strOut, const char* pText, size_t uiLength);
