#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No class over 200 lines and no function over 60 in src/ and tools/.

A class counts from the first line of its head (its template line, if
any) to its closing brace; a function (a member defined in its class, a
lambda at namespace scope, a test's body) from the first line of its
signature to its closing brace.  Comments, string literals and preprocessor
lines are read as blank, so that no brace of theirs counts.  A file whose
braces do not pair up is a failure too: its sizes could not be read.

  code_size_test.py SOURCE_DIR [FILE...]   (files: only those, for a check)
"""

import os
import re
import sys

MOST_CLASS_LINES = 200
MOST_FUNCTION_LINES = 60
FOLDERS = ("src", "tools")
SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp")


def blanked(text):
    """The text with comments, literals and preprocessor lines blanked,
    newlines kept, so that each character keeps its line."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # The directive and its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('"', i + 1) and not re.match(r"\w", text[i - 1 : i]):
            match = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not match:
                out.append(c)
                i += 1
                continue
            close = ")" + match.group(1) + '"'
            end = text.find(close, i + match.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + re.sub(r"[^\n]", "", text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and re.match(r"[0-9A-Fa-f]", text[i - 1 : i]) and re.match(
                r"[0-9A-Fa-f]", text[i + 1 : i + 2]
            ):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def without_templates(head):
    """The head without its leading template<...> clauses."""
    while True:
        match = re.match(r"\s*template\s*<", head)
        if not match:
            return head
        depth, i = 1, match.end()
        while i < len(head) and depth > 0:
            depth += {"<": 1, ">": -1}.get(head[i], 0)
            i += 1
        head = head[i:]


FUNCTION_END = re.compile(
    r"(\)|\b(const|override|final|noexcept|mutable|volatile)|&|&&"
    r"|\)\s*->\s*[\w:<>,\s*&]+)\s*$"
)


def kind_of(head):
    """What a brace opens, from the text before it since the last statement."""
    head = re.sub(r"\b(public|private|protected)\s*:(?!:)", " ", head)
    bare = without_templates(head).strip()
    if re.match(r"(inline\s+)?namespace\b", bare) or re.match(r'extern\s*""$', bare):
        return "namespace"
    if re.search(r"\benum\b", bare):
        return "other"
    keyword = re.search(r"\b(class|struct|union)\b", bare)
    if keyword and "(" not in bare[: keyword.start()] and "=" not in bare:
        return "class"
    if "(" not in bare:
        return "other"
    outside = re.sub(r"\([^()]*\)", "()", bare)
    while True:
        simpler = re.sub(r"\([^()]*\)", "", outside)
        if simpler == outside:
            break
        outside = simpler
    if "=" in outside and not re.search(r"\boperator\b", bare):
        return "other"  # an initializer: a lambda or a braced list
    if FUNCTION_END.search(bare):
        return "function"
    if re.search(r"\)\s*:(?!:)", bare) and bare.endswith("}"):
        return "function"  # a constructor whose last initializer is braced
    return "other"


def sizes(text):
    """(kind, name, first line, last line) of each class and function, or
    raises ValueError when the braces do not pair up."""
    code = blanked(text)
    found = []
    # Frames: [kind, first line, head, depth of nested braces].
    stack = [["file", 1, "", 0]]
    head_start = 0
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
            continue
        top = stack[-1]
        if top[0] in ("function", "other"):
            if c == "{":
                top[3] += 1
            elif c == "}":
                if top[3] > 0:
                    top[3] -= 1
                    continue
                stack.pop()
                if top[0] == "function":
                    found.append(("function", top[2], top[1], line))
                    head_start = i + 1
            continue
        if c == ";":
            head_start = i + 1
        elif c == "{":
            head = code[head_start:i]
            kind = kind_of(head)
            offset = len(head) - len(head.lstrip())
            first = line - head.count("\n") + head[:offset].count("\n")
            name = " ".join(head.split())[-80:]
            stack.append([kind, first, name, 0])
            if kind in ("namespace", "class"):
                head_start = i + 1
        elif c == "}":
            if len(stack) == 1:
                raise ValueError("line %d: a closing brace with none open" % line)
            done = stack.pop()
            if done[0] == "class":
                found.append(("class", done[2], done[1], line))
            head_start = i + 1
    if len(stack) != 1:
        raise ValueError("a brace opened at line %d is never closed" % stack[-1][1])
    return found


def sources(root):
    for folder in FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(directory, name)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: code_size_test.py SOURCE_DIR [FILE...]\n")
        return 2
    root = argv[1]
    files = argv[2:] or sorted(sources(root))
    failures = []
    for path in files:
        shown = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        try:
            found = sizes(text)
        except ValueError as error:
            failures.append("%s: cannot read its sizes: %s" % (shown, error))
            continue
        for kind, name, first, last in found:
            lines = last - first + 1
            most = MOST_CLASS_LINES if kind == "class" else MOST_FUNCTION_LINES
            if lines > most:
                failures.append(
                    "%s:%d: %s of %d lines, over %d: %s" % (shown, first, kind, lines, most, name)
                )
    if failures:
        sys.stderr.write("FAIL: too large:\n" + "\n".join(failures) + "\n")
        return 1
    print("code sizes: %d files, no class over %d lines, no function over %d"
          % (len(files), MOST_CLASS_LINES, MOST_FUNCTION_LINES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
