#!/usr/bin/env python3
"""Lists the namespace-scope names that two source files of one program define.

A unity build compiles several .cpp files as one: a helper, constant or type
that two of them define at namespace scope (file-local or not) then clashes,
or worse, a differently-typed helper becomes an overload and a call binds to
the other file's one. A macro that a file defines and leaves defined reaches
the files after it.

Usage: check_unity_names.py [--exclude REGEX]... GROUP...
Each GROUP is one program or library: a folder, a file, or several of them
joined with '+' (tests/app+tests/ui/kit_harness.cpp). Every .cpp/.c/.h file
under a group's folders is read: a header's names count too, since a file
that names the header's namespace in a using-directive brings them into the
files after it. Exits 1 when a name is defined in two or more files of one
group, or a source file leaves a macro defined.

The reading is line based, for clang-formatted code: a declaration at
namespace scope starts in column 0, and so does nothing else that looks like
one (function bodies and class members are indented).
"""
import argparse
import os
import re
import sys
from collections import defaultdict

SKIP_START = ("#", "}", "/", "*", "TEST", "namespace", "extern", "template <", "template<",
              "friend", "return", "public:", "private:", "protected:", "INSTANTIATE_", "MATCHER")
# static/inline/constexpr... <type words> <name> followed by ( = { [ or ;
DECL = re.compile(r"^(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+|template\s*<[^>]*>\s*)*"
                  r"(?:[\w:<>,\*&]+\s+)+?[\*&]?(\w+)\s*(\(|=|\{|\[|;)")
TYPE = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?|using)\s+(\w+)")
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)")
UNDEF = re.compile(r"^\s*#\s*undef\s+(\w+)")
# typedef <type> <name>; / using <name> = <type>;
ALIAS = re.compile(r"^(?:typedef\s+(.+?)\s+(\w+)\s*;|using\s+(\w+)\s*=\s*(.+?)\s*;)")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "operator", "namespace", "decltype",
            "alignas", "static_assert", "main"}


def statement_end(lines, i):
    """The first of '{', ';' or '=' outside parentheses from line i on: tells
    a definition from a declaration that spans several lines."""
    depth = 0
    for line in lines[i:i + 40]:
        for c in line.split("//")[0]:
            if c in "([":
                depth += 1
            elif c in ")]":
                depth -= 1
            elif depth == 0 and c in "{;=":
                return c
    return ";"


def names_in(path):
    """(name, line number, alias) of what the file defines at namespace scope,
    and the macros it leaves defined. alias is the type an alias names: the
    same alias to the same type may repeat (it declares the same thing)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    found = []
    defined = {}
    in_comment = False
    for i, line in enumerate(lines):
        if in_comment:
            in_comment = "*/" not in line
            continue
        if line.startswith("/*"):
            in_comment = "*/" not in line
            continue
        m = DEFINE.match(line)
        if m:
            defined[m.group(1)] = i + 1
            continue
        m = UNDEF.match(line)
        if m:
            defined.pop(m.group(1), None)
            continue
        if not line or line[0].isspace() or line.startswith(SKIP_START):
            continue
        m = ALIAS.match(line)
        if m:
            name, target = (m.group(2), m.group(1)) if m.group(2) else (m.group(3), m.group(4))
            found.append((name, i + 1, re.sub(r"\s+", " ", target)))
            continue
        m = TYPE.match(line)
        if m:
            name = m.group(1)
            if line.startswith("using") and (name == "namespace" or "=" not in line):
                continue  # using-directives and using-declarations name nothing new
            if line.rstrip().endswith(";") and not line.startswith("using"):
                continue  # a forward declaration
            found.append((name, i + 1, None))
            continue
        m = DECL.match(line)
        if not m or m.group(1) in KEYWORDS:
            continue
        if m.group(2) == "(" and statement_end(lines, i) == ";":
            continue  # a function declaration: repeating it is harmless
        found.append((m.group(1), i + 1, None))
    return found, defined


def sources(parts, exclude):
    out = []
    for part in parts:
        if os.path.isfile(part):
            out.append(part)
            continue
        for root, dirs, files in os.walk(part):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".cpp", ".c", ".h")):
                    out.append(os.path.join(root, name))
    return [p for p in out if not any(re.search(x, p) for x in exclude)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--exclude", action="append", default=[], help="skip paths matching this regex")
    ap.add_argument("groups", nargs="+")
    args = ap.parse_args()
    problems = 0
    for group in args.groups:
        where = defaultdict(list)
        for path in sources(group.split("+"), args.exclude):
            found, defined = names_in(path)
            for name in sorted({n for n, _, _ in found}):
                line, alias = next((ln, a) for n, ln, a in found if n == name)
                where[name].append((f"{path}:{line}", alias))
            for name, line in sorted(defined.items()) if not path.endswith(".h") else []:
                print(f"{group}: macro {name} left defined at {path}:{line}")
                problems += 1
        for name in sorted(where):
            places = where[name]
            aliases = {a for _, a in places}
            if len(places) > 1 and (None in aliases or len(aliases) > 1):
                print(f"{group}: {name} in " + " ".join(p for p, _ in places))
                problems += 1
    if problems:
        print(f"{problems} name(s) would clash in a unity build", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
