#!/usr/bin/env python3
"""Doxygen input filter for the SDK headers: prints the header named on the command line with
its plain // comments read as documentation, so the API reference is made from the comments
as they are written.

- The comment block that opens the file describes the file.
- A comment on lines of its own documents what follows it. Where it stands over a run of
  one-line declarations (overloads, a family of functions), it documents each of them.
- A comment after a declaration on the same line documents that declaration.
Line numbers stay as they are, so Doxygen's warnings point at the real lines.
"""
import os
import re
import sys

OWN_LINE = re.compile(r"^(\s*)//(?!/)(.*)$")
TRAILING = re.compile(r"^(.*?[;,{])(\s*)//(?!/)(.*)$")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")


def is_one_line_declaration(line):
    code = line.split("//", 1)[0].rstrip()
    if not code or ACCESS.match(code) or code.lstrip().startswith("#"):
        return False
    if code.count("{") != code.count("}") or code.count("(") != code.count(")"):
        return False
    # A declaration, or a function defined on its one line.
    return code.endswith(";") or (code.endswith("}") and "(" in code)


def filter_lines(lines, name):
    out = list(lines)
    # The opening block describes the file.
    i = 0
    while i < len(lines) and OWN_LINE.match(lines[i]):
        text = OWN_LINE.match(lines[i]).group(2)
        out[i] = ("/// \\file %s%s" % (name, text)) if i == 0 else "///" + text
        i += 1
    while i < len(lines):
        own = OWN_LINE.match(lines[i])
        if not own:
            trailing = TRAILING.match(lines[i])
            if trailing and '"' not in trailing.group(1):
                out[i] = trailing.group(1) + trailing.group(2) + "///<" + trailing.group(3)
            i += 1
            continue
        # A comment block, then the run of one-line declarations right below it. Every
        # declaration of the run after the first gets the block again, in front of it on its
        # own line, so that the line numbers stay.
        block = []
        while i < len(lines) and OWN_LINE.match(lines[i]):
            m = OWN_LINE.match(lines[i])
            out[i] = m.group(1) + "///" + m.group(2)
            block.append(m.group(2).strip())
            i += 1
        first = i
        copy = "/** " + " ".join(block).replace("*/", "* /") + " */ "
        while i < len(lines) and is_one_line_declaration(lines[i]):
            trailing = TRAILING.match(lines[i])
            if trailing and '"' not in trailing.group(1):
                out[i] = trailing.group(1) + trailing.group(2) + "///<" + trailing.group(3)
            if i > first:
                out[i] = copy + out[i]
            i += 1
    return out


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    sys.stdout.write("\n".join(filter_lines(lines, os.path.basename(path) + " ")))


if __name__ == "__main__":
    main()
