#!/usr/bin/env python3
"""Fails when an object file holds code that runs when the program loads.

An object compiled for one instruction set as a whole (*_avx2.cpp,
*_avx512.cpp, *_avx512vbmi.cpp) may run only once the instruction-set switch
has chosen that set. A global with a constructor or destructor in such a file
(or in a header it includes) puts a function into .init_array / .fini_array
that the loader runs on every processor, compiled for the file's set; an
IFUNC resolver runs at load too. This check lists every entry of the load-time
arrays (.init_array, .fini_array, .ctors, .dtors, .preinit_array and their
prioritised forms) and every IFUNC symbol of each object.

The sanitizers add a module constructor and destructor of their own to every
object (AddressSanitizer registers the file's globals, ThreadSanitizer starts
its runtime). Those are told apart by what they do: a straight line of calls
into the sanitizer runtime with arguments made from constants and addresses,
and nothing else: no vector register, no store outside the stack, no call or
jump anywhere but the runtime. Anything else found there is named.

  check_load_time_code.py [--objdump OBJDUMP] [--readelf READELF]
                          [--planted compile_commands.json] OBJECT...
Exit status 1 when any object has load-time code of its own. With --planted,
it first compiles a file with a global that has a constructor, exactly as the
build compiles its first per-set file (same compiler, same options), and fails
unless that object is caught: the check is shown to see such code in the
build it checks (a sanitizer's own constructors beside it included).
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

PER_SET = re.compile(r"_avx(2|512|512vbmi)\.cpp$")
PLANTED = """// A table made by a constructor: the loader would run it on every processor.
struct PlantedTable {
  int v[16];
  PlantedTable() {
    for (int i = 0; i < 16; ++i) v[i] = i * 7 + 1;
  }
};
const PlantedTable kPlantedTable;
int PlantedProbe(int i) { return kPlantedTable.v[i & 15]; }
"""

LOAD_TIME = re.compile(r"^\.(init_array|fini_array|ctors|dtors|preinit_array)(\.\d+)?$")
RUNTIME = re.compile(r"^(__asan_|__tsan_|__ubsan_|__sanitizer_|__lsan_|__msan_|__x86\.get_pc_thunk\.)")
STACK = r"%[re]?(sp|bp)"
# The instructions a sanitizer's module constructor is made of (AT&T syntax).
PLAIN = [
    re.compile(r"^(endbr64|endbr32|ret[lq]?|leave[lq]?|nop[wlq]?( .*)?|xchg +%ax,%ax|data16 .*|cs nopw .*)$"),
    re.compile(r"^(push|pop)[lq]? +(%[a-z0-9]+|\$[-0-9a-fx]+)$"),
    # Register and constant moves, and addresses into registers.
    re.compile(r"^(mov|movabs|lea|xor|and|or|add|sub)[lq]? +[^,]*,%[re]?[a-z0-9]+[dwb]?$"),
    # Arguments stored on the stack (32-bit calls).
    re.compile(r"^mov[lq]? +(%[a-z0-9]+|\$[-0-9a-fx]+),(-?0x[0-9a-f]+)?\(" + STACK + r"\)$"),
]
VECTOR = re.compile(r"%([xyz]mm\d+|k[0-7]|st)\b")
# A memory operand through anything but the stack, as a source: a load.
MEMORY = re.compile(r"\((?!" + STACK + r"\))[^)]*\)")


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def sections(readelf, obj):
    """Index -> name of every section."""
    out = {}
    for line in run([readelf, "-SW", obj]).splitlines():
        m = re.match(r"^\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            out[int(m.group(1))] = m.group(2)
    return out


def symbols(readelf, obj, names):
    """Name -> (section name, value) of every defined symbol; the IFUNC names."""
    table, ifuncs = {}, []
    for line in run([readelf, "-sW", obj]).splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].endswith(":"):
            continue
        value, kind, index, name = f[1], f[3], f[6], f[7]
        if kind == "IFUNC":
            ifuncs.append(name)
        if index.isdigit():
            table[name] = (names.get(int(index), ""), int(value, 16))
    return table, ifuncs


def entries(readelf, obj):
    """(array section, target symbol or section, addend) of every load-time entry."""
    out = []
    current = None
    for line in run([readelf, "-rW", obj]).splitlines():
        m = re.match(r"^Relocation section '\.rela?(\.[^']+)'", line)
        if m:
            current = m.group(1) if LOAD_TIME.match(m.group(1)) else None
            continue
        if current is None:
            continue
        f = line.split()
        if len(f) >= 5 and re.match(r"^[0-9a-f]+$", f[0]) and re.match(r"^[0-9a-f]+$", f[1]):
            target = f[4]
            addend = 0
            if len(f) >= 7 and f[5] in "+-":
                addend = int(f[6], 16) * (1 if f[5] == "+" else -1)
            out.append((current, target, addend, f[0]))
    return out


def rel_addend(objdump, obj, section, offset):
    """The addend a REL (32-bit) entry keeps in the section's own bytes."""
    data = b""
    for line in run([objdump, "-s", "-j", section, obj]).splitlines():
        m = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if m:
            data += bytes.fromhex(m.group(1).replace(" ", ""))
    o = int(offset, 16)
    return int.from_bytes(data[o:o + 4], "little")


def function_at(objdump, obj, section, address):
    """The instructions (text, relocation target or None) from address to its ret."""
    listing = run([objdump, "-dr", "--no-show-raw-insn", "-j", section, "--start-address=%#x" % address, obj])
    out = []
    ended = False  # at a return or a jump: only its relocation is still read
    for line in listing.splitlines():
        ins = re.match(r"^\s*[0-9a-f]+:\s+(.*?)\s*$", line)
        rel = re.match(r"^\s*[0-9a-f]+:\s+R_\S+\s+(\S+?)([-+]0x[0-9a-f]+)?$", line)
        if rel and out:
            out[-1] = (out[-1][0], rel.group(1))
        elif ins:
            if ended:
                break
            text = re.sub(r"\s+#.*$", "", ins.group(1))
            text = re.sub(r"\s+", " ", text)
            out.append((text, None))
            ended = bool(re.match(r"^(ret|jmp)", text))
        elif re.match(r"^[0-9a-f]+ <.*>:$", line) and out:
            break  # the next function
    return out


def foreign(instructions):
    """The first instruction that is not a sanitizer runtime's, or None."""
    if not instructions:
        return "(no code found)"
    for text, target in instructions:
        op = text.split(" ", 1)[0]
        if op.startswith("call") or op.startswith("jmp"):
            if target is None or not RUNTIME.match(target):
                return "%s -> %s" % (text, target or "(in the object)")
            continue
        if VECTOR.search(text):
            return text
        if not any(p.match(text) for p in PLAIN):
            return text
        if op.startswith("lea") or PLAIN[0].match(text):
            continue  # an address or padding, not an access
        operands = text.split(" ", 1)[1] if " " in text else ""
        if MEMORY.search(operands) and not re.search(r"\(%[re]ip\)", operands):
            return text
        if re.search(r"\(%[re]ip\)", operands):
            return text  # a load of a global
    return None


def check(obj, objdump, readelf):
    names = sections(readelf, obj)
    table, ifuncs = symbols(readelf, obj, names)
    problems = ["IFUNC resolver %s" % n for n in ifuncs]
    rela = ".rela." in run([readelf, "-SW", obj])
    for array, target, addend, offset in entries(readelf, obj):
        if target in table:
            section, base = table[target]
        else:
            section, base = target, 0
        if not rela:
            addend = rel_addend(objdump, obj, array, offset)
        if not section.startswith(".text"):
            problems.append("%s entry into %s+%#x" % (array, section or target, addend))
            continue
        code = function_at(objdump, obj, section, base + addend)
        bad = foreign(code)
        if bad is not None:
            problems.append("%s entry %s+%#x runs: %s" % (array, target, addend, bad))
    return problems


def planted_is_caught(commands, objdump, readelf):
    """Compiles PLANTED as the build compiles its first per-set file; True when caught."""
    with open(commands) as f:
        entry = next((e for e in json.load(f) if PER_SET.search(e["file"])), None)
    if entry is None:
        print("no per-set file among the build's compile commands", file=sys.stderr)
        return False
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    if "ccache" in os.path.basename(words[0]):
        words = words[1:]
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "planted_avx2.cpp")
        obj = os.path.join(tmp, "planted_avx2.o")
        with open(source, "w") as f:
            f.write(PLANTED)
        cmd, skip = [], False
        for w in words:
            if skip:
                skip = False
                continue
            if w in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if w in ("-MD", "-MMD") or w == entry["file"] or w.endswith(entry["file"]):
                continue
            cmd.append(w)
        cmd += ["-c", source, "-o", obj]
        subprocess.run(cmd, check=True, cwd=entry["directory"])
        problems = check(obj, objdump, readelf)
    if not problems:
        print("a planted constructor compiled as %s is not caught" % entry["file"], file=sys.stderr)
        return False
    print("a planted constructor compiled as %s is caught: %s" % (os.path.basename(entry["file"]), problems[0]))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--planted", metavar="compile_commands.json")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()
    if args.planted and not planted_is_caught(args.planted, args.objdump, args.readelf):
        return 1
    failed = 0
    for obj in args.objects:
        problems = check(obj, args.objdump, args.readelf)
        if problems:
            failed += 1
            print("%s:" % obj)
            for p in problems:
                print("  " + p)
    if failed:
        print("%d object(s) run code of their own at load (see above)" % failed, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
