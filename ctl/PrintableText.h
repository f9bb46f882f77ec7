// PrintableText: text from a server made safe to print on an operator's terminal.
#pragma once

#include <string>
#include <string_view>

// svText with every byte that could move the cursor, change the terminal's state or be
// misread shown as "\xHH" (two lowercase hex digits): the C0 controls (the tab too, which
// moves the cursor by the terminal's own stops), DEL, the C1
// controls (U+0080 to U+009F, whose UTF-8 bytes some terminals obey) and every byte that is not
// part of valid UTF-8. Everything else, non-ASCII letters included, is kept as it is.
//   "ok"                 -> "ok"
//   "\x1b]0;X\a"         -> "\\x1b]0;X\\x07"
//   "a\rb", "a\0b"       -> "a\\x0db", "a\\x00b"
//   "gr\xc3\xbc\xc3\x9f" -> "grüß" unchanged;  "\xff" -> "\\xff";  "\xc2\x9b" -> "\\xc2\\x9b"
std::string MakePrintableText(std::string_view svText);
