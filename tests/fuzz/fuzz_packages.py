#!/usr/bin/env python3
"""Fuzzes zvr with untrusted packages and records every run that breaks the
rule for malformed input: a run must end with its normal output and status 0,
or with one fatal report "Routine: what is wrong" and status 1.

    tests/fuzz/fuzz_packages.py --zvr build-fuzz-asan --minutes 30 --jobs 6

--zvr names a build folder (configure it with -DZVR_SANITIZE=ON, and for the
collector's paths also -DZVR_GC_STRESS=ON) holding zvr, nspack and nsc; the
tools may come from another build with --tools. The packages tried are:

  mutate    a seed package with byte flips, word overwrites by interesting
            values (0, 1, nil, true, 0xFFFFFFFF, small integers, characters,
            magic pointers, pointers to other objects and just past their
            start), truncations and edits of object sizes, flags and the
            directory fields
  bytecode  a generated, well-formed package whose CodeBlocks hold random
            bytecode, literal arrays of mixed values, argFrame templates of
            random sizes and random numArgs, some of them malformed frames
  surgery   (within bytecode) an install script that runs a heap copy of a
            function, passing the copy itself, so that its code changes its
            own instructions, literals, argFrame and numArgs slots
  native    a generated package calling 8086Functions of random bytes with
            random declared types and arguments

A quarter of the generated packages are mutated as well (--mutate-generated).

Seeds: examples/*.nsa, every "=== file X.nsa" section of tests/e2e/**/*.case
(assembled by nspack), examples/ns/*.ns and the .ns sections of
tests/e2e/nsc/*.case (compiled by nsc).

With --compare BUILD (the differential mode) no run gets option G, whose
figures depend on when collections happen, and every run that ends by itself
is repeated with BUILD/zvr, typically the GC-stress build; a different
status, standard output or standard error is a finding ("differs"). When a
collection runs must never change what a program sees: a Ref that was not
protected across an allocation shows there even when nothing crashes, and so
does a Ref stack check that only the path after a collection makes. Two
things that do depend on it by design are left out: letter case (the spelling
an interned symbol prints with is that of the earliest heap symbol alive, so
it depends on when an earlier spelling was collected), and the surgery
packages (a function that changes its own instructions or literals goes on
with those it had until the next call, return or movement of objects), with
the seeds that name those slots and their mutations.

--count N tries N inputs in all instead of running for --minutes; with --seed
input k always gets the same random source whatever --jobs says, so a
fixed-seed pass is the same pass every time (CI runs one, in the differential
mode against the GC-stress build). The exit status is 1 when there is any
finding or the driver itself failed.

A run that passes its time limit (--timeout, 2 s) is sent SIGINT: it must then
end with the break report ("DOSBreakHandler: quitting on user's request",
status 1), as an endless loop that the script itself asks for does; anything
else is a hang. Recorded as findings: a signal, a sanitizer report
("ERROR: AddressSanitizer", "runtime error:", any "Sanitizer"), a status other
than 0 or 1, a status 1 whose standard error does not begin with
"Name: text", and a hang. Each distinct finding (by its sanitizer summary,
signal or first line) is saved once in the output folder (--out) as
NNN-kind.pkg with a .txt holding the command and its standard error,
generated ones with their .nsa text, and the second package of a run that
had one (a tenth of the runs) as NNN-kind.other.pkg; a run given random
standard input (15%; otherwise it is empty) keeps it in NNN-kind.stdin.
--replay FILE... runs given packages once and prints their classification.
--corpus DIR writes the seed corpus of a coverage-guided campaign (the seed
packages and one package per console service of native code; README.md) and
ends.
"""

import argparse
import glob
import multiprocessing
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

REPORT_LINE = re.compile(rb"^[A-Za-z_][A-Za-z0-9_]*: .")
INFO_LINE = re.compile(rb"^\*\*\* (Igfn_PrintFrameMap: Not a frame|GCEntryPoint: (before|after) -?\d+)$")
BREAK_REPORT = b"DOSBreakHandler: quitting on user's request"

# ---------------------------------------------------------------- seeds


def case_sections(path, extension):
    """The (name, text) of every '=== file NAME' section ending in extension."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\n")
    out, name, body = [], None, []
    for line in lines + ["=== end"]:
        if line.startswith("=== "):
            if name is not None:
                out.append((name, "".join(l + "\n" for l in body)))
            words = line[4:].split()
            name = None
            if len(words) >= 2 and words[0] == "file" and words[1].endswith(extension):
                name = words[1]
            body = []
        elif name is not None:
            body.append(line)
    return out


# A seed whose code names these slots may change the function it runs.
SELF_CHANGING = re.compile(r"'(instructions|literals)\b")


def build_seeds(tools, work):
    """Assembles and compiles the seed sources; returns the package paths and
    the set of those that may change a running function's own slots."""
    seeds, changing = [], set()
    sources = []  # (kind, name, text)
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.nsa"))):
        with open(path, "rb") as f:
            sources.append(("nsa", os.path.basename(path), f.read().decode("latin-1")))
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "ns", "*.ns"))):
        with open(path, "rb") as f:
            sources.append(("ns", os.path.basename(path), f.read().decode("latin-1")))
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "e2e", "**", "*.case"), recursive=True)):
        tag = os.path.relpath(path, ROOT).replace("/", "_")
        for name, text in case_sections(path, ".nsa"):
            sources.append(("nsa", tag + "_" + name, text))
        if os.sep + "nsc" + os.sep in path:
            for name, text in case_sections(path, ".ns"):
                sources.append(("ns", tag + "_" + name, text))
    for i, (kind, name, text) in enumerate(sources):
        src = os.path.join(work, "seed%03d.%s" % (i, kind))
        pkg = os.path.join(work, "seed%03d.pkg" % i)
        with open(src, "wb") as f:
            f.write(text.encode("latin-1"))
        tool = os.path.join(tools, "nspack" if kind == "nsa" else "nsc")
        r = subprocess.run([tool, "-o", pkg, src], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode == 0 and os.path.exists(pkg):
            seeds.append(pkg)
            if SELF_CHANGING.search(text):
                changing.add(pkg)
    return seeds, changing

# Native functions that call each console service (INT 21h, 10h, 16h, 1Ah)
# once: (name, in types, out type, machine code, arguments pushed). A
# coverage-guided fuzzer rarely builds the register set-up of a service by
# itself, so the corpus carries one of each.
BUFFER = ("binary",)
SET_UP_BUFFER = "89 E5 8B 56 04 8E 5E 06"  # mov bp,sp / mov dx,[bp+4] / mov ds,[bp+6]
CONSOLE_SERVICES = [
    ("read_key_echo", (), "char", "B4 01 CD 21 CB", []),
    ("write_char", (), "char", "B4 02 B2 41 CD 21 CB", []),
    ("direct_write", (), "char", "B4 06 B2 42 CD 21 CB", []),
    ("direct_read", (), "int16", "B4 06 B2 FF CD 21 9C 58 CB", []),  # the flags in AX
    ("read_key", (), "char", "B4 07 CD 21 CB", []),
    ("read_key_08", (), "char", "B4 08 CD 21 CB", []),
    # call next / next: pop dx / add dx, 11 / push cs / pop ds / int 21h AH=09h / retf / "hi$"
    ("write_dollar_text", (), "void", "E8 00 00 5A 83 C2 0B 0E 1F B4 09 CD 21 CB 68 69 24", []),
    ("key_waiting", (), "uint8", "B4 0B CD 21 CB", []),
    ("set_and_get_vector", (), "uint16", "B8 60 25 BA 34 12 CD 21 B8 60 35 CD 21 89 D8 CB", []),
    ("date", (), "void", "B4 2A CD 21 CB", []),
    ("time", (), "void", "B4 2C CD 21 CB", []),
    ("version", (), "uint16", "B4 30 CD 21 CB", []),
    ("read_handle_0", BUFFER, "int16", SET_UP_BUFFER + " BB 00 00 B9 08 00 B4 3F CD 21 CA 04 00",
     ['push "abcdefgh"', "freq-func clone"]),
    ("write_handle_1", BUFFER, "int16", SET_UP_BUFFER + " BB 01 00 B9 03 00 B4 40 CD 21 CA 04 00",
     ["push <68 69 0A>"]),
    ("write_handle_2", BUFFER, "int16", SET_UP_BUFFER + " BB 02 00 B9 03 00 B4 40 CD 21 CA 04 00",
     ["push <68 69 0A>"]),
    ("bad_handle", BUFFER, "int16", SET_UP_BUFFER + " BB 05 00 B9 03 00 B4 40 CD 21 CA 04 00",
     ["push <68 69 0A>"]),
    ("teletype", (), "void", "B8 43 0E CD 10 CB", []),
    ("wait_key", (), "uint16", "B4 00 CD 16 CB", []),
    ("peek_key", (), "uint16", "B4 01 CD 16 CB", []),
    ("clock_ticks", (), "void", "B4 00 CD 1A CB", []),
    ("unsupported_service", (), "void", "B4 4C CD 21 CB", []),
]


def console_service_source(in_types, out, code, args):
    intext = ", ".join("'" + t for t in in_types)
    lines = list(args) + ["get-var partFrame", "push 'svc", "send %d" % len(in_types),
                          "push 'Print", "call 1", "return"]
    return ("part {\n  svc: native(in: [%s], out: '%s) <%s>,\n"
            "  devInstallScript: func(partFrame, removeFrame) {\n    %s\n  }\n}\n"
            % (intext, out, code, "\n    ".join(lines)))


def ends_by_itself(zvr, pkg, timeout):
    try:
        subprocess.run([zvr, os.path.basename(pkg)], cwd=os.path.dirname(pkg), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def write_corpus(zvr, tools, folder, timeout):
    """The seed corpus of a coverage-guided campaign: every seed package and
    the console-service packages, one file each, less those that run until
    they are stopped (the tests of the break request), which only cost a
    coverage-guided fuzzer its time limit."""
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zvr-corpus-")
    try:
        packages = build_seeds(tools, work)[0]
        for name, in_types, out, code, args in CONSOLE_SERVICES:
            src = os.path.join(work, "console_%s.nsa" % name)
            with open(src, "w") as f:
                f.write(console_service_source(in_types, out, code, args))
            pkg = src[:-4] + ".pkg"
            r = subprocess.run([os.path.join(tools, "nspack"), "-o", pkg, src], capture_output=True)
            if r.returncode != 0:
                raise RuntimeError("nspack refused %s: %s" % (src, r.stderr.decode("latin-1")))
            packages.append(pkg)
        kept = [pkg for pkg in packages if ends_by_itself(zvr, pkg, timeout)]
        for pkg in kept:
            shutil.copy(pkg, folder)
        return len(kept)
    finally:
        shutil.rmtree(work, ignore_errors=True)

# ---------------------------------------------------------------- package parsing


def u32(data, offset):
    return struct.unpack_from(">I", data, offset)[0]


def object_offsets(data):
    """File offsets of the objects of a well-formed package (best effort)."""
    if len(data) < 48:
        return []
    start = u32(data, 44)
    end = min(u32(data, 28), len(data))
    out, offset = [], start
    while offset + 12 <= end and len(out) < 100000:
        size = u32(data, offset) >> 8
        if size < 12:
            break
        out.append(offset)
        offset = start + ((offset - start + size + 7) & ~7)
    return out


def interesting_words(objects):
    words = [0, 1, 2, 3, 0x1A, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
             0xFFFFFFFD, 0x55552, 0x00055552 ^ 4, 4, 8, 0xC, 0x3FFFFFFC,
             0x10000001, 0x0FFFFFFD, 0x20000001, 0x6, 0xFFF6, 0x0000000F]
    words += [n << 2 for n in (-1 & 0x3FFFFFFF, 2, 3, 7, 16, 255, 256, 65535, 65536)]
    words += [(n << 2) | 3 for n in (0, 1, 12, 0xFFFF)]
    words += [(n << 8) | k for n in (0, 4, 11, 12, 13, 16, 0xFFFFFF, 0x1000) for k in (0x40, 0x41, 0x43)]
    for o in objects:
        words += [o + 1, o + 5, o + 13, o + 9, o + 2]
    return words


def mutate(data, rng):
    data = bytearray(data)
    objects = object_offsets(data)
    words = interesting_words(objects)
    for _ in range(rng.choice((1, 1, 1, 2, 2, 3, 5))):
        # ops 9 to 13 keep the package loadable (mostly), to reach the interpreter
        op = rng.randrange(9) if rng.random() < 0.4 else rng.randrange(9, 14)
        if not data:
            break
        whole = [o for o in objects if o + 12 <= len(data) and o + (u32(data, o) >> 8) <= len(data)]
        if op >= 9 and not whole:
            continue
        if op == 0:  # bit flip
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif op == 1:  # random byte
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif op in (2, 3, 4) and len(data) >= 52:  # interesting word at an aligned place
            lo = u32(data, 44) if op != 4 and len(data) > u32(data, 44) + 4 else 0
            lo = min(lo, len(data) - 4)
            i = rng.randrange(lo, len(data) - 3) & ~3
            struct.pack_into(">I", data, i, rng.choice(words) & 0xFFFFFFFF)
        elif op == 5 and objects:  # size field or flags of an object
            o = rng.choice(objects)
            if o + 4 > len(data):
                continue
            size, flags = u32(data, o) >> 8, data[o + 3]
            choice = rng.randrange(6)
            if choice == 0:
                size = (size + rng.choice((-8, -4, -1, 1, 3, 4, 8, 64))) & 0xFFFFFF
            elif choice == 1:
                size = rng.choice((0, 1, 11, 12, 13, 16, 0xFFFFFF, 0x7FFFFF, 0x10000))
            elif choice == 2:
                flags = rng.choice((0x40, 0x41, 0x43, 0x42, 0x00, 0xC1, 0x60, 0x5F, 0xFF))
            else:
                flags ^= 1 << rng.randrange(8)
            struct.pack_into(">I", data, o, ((size & 0xFFFFFF) << 8) | flags)
        elif op == 6:  # truncation
            cut = rng.randrange(len(data))
            del data[cut:]
            if rng.random() < 0.5 and len(data) >= 32:
                struct.pack_into(">I", data, 28, len(data))
        elif op == 7 and len(data) >= 48:  # directory fields
            field = rng.choice((28, 44))
            value = rng.choice((0, 8, 47, 48, 52, len(data), len(data) + 8,
                                len(data) - 4, 0xFFFFFFFF, 0x80000000,
                                u32(data, field) + rng.choice((-8, 8, 1))))
            struct.pack_into(">I", data, field, value & 0xFFFFFFFF)
        elif op == 8 and objects:  # class word of an object
            o = rng.choice(objects)
            if o + 12 <= len(data):
                struct.pack_into(">I", data, o + 8, rng.choice(words) & 0xFFFFFFFF)
        elif op >= 9:
            o = rng.choice(whole)
            size, kind = u32(data, o) >> 8, data[o + 3] & 0x5F
            length = size - 12
            if kind == 0x40 and length > 0:  # binary data: bytecode, native code, texts, reals
                for _ in range(rng.choice((1, 1, 2, 4))):
                    i = o + 12 + rng.randrange(length)
                    if rng.random() < 0.5:
                        data[i] = rng.randrange(256)
                    else:
                        data[i] = rng.choice((0, 0x01, 0x02, 0x07, 0x0F, 0x18, 0x27, 0x3F, 0x7F, 0x80,
                                              0xC7, 0xFF, data[i] ^ 1, data[i] ^ 0x80))
            elif kind in (0x41, 0x43) and length >= 4:  # a slot: another valid Ref
                i = o + 12 + 4 * rng.randrange(length // 4)
                value = rng.choice([rng.choice(objects) + 1 for _ in range(3)] +
                                   [0, 2, 0x1A, 0xFFFFFFFC, 0x6, 0xF6, 0x3, 0x7, 0xFFFFFFFF, 0x55552,
                                    rng.randrange(0, 1 << 16) << 2, 0x7FFFFFFC, 0x80000000])
                struct.pack_into(">I", data, i, value & 0xFFFFFFFF)
            elif kind in (0x41, 0x43):  # class or map word
                struct.pack_into(">I", data, o + 8, rng.choice(objects) + 1)
            else:
                # swap two slots of one object, or two objects' classes
                a, b = rng.choice(whole), rng.choice(whole)
                ca, cb = data[a + 8:a + 12], data[b + 8:b + 12]
                data[a + 8:a + 12], data[b + 8:b + 12] = cb, ca
    return bytes(data)

# ---------------------------------------------------------------- generation

GLOBAL_NAMES = ["Print", "Write", "Apply", "Perform", "GetSlot", "SetLength",
                "StuffByte", "ExtractByte", "Intern", "Clone", "ReplaceObject",
                "HasSlot", "HasVariable", "GetVariable", "_SymbolName", "StrLen",
                "Chr", "Ord", "Floor", "Real", "_RealNumberStr", "_PrintFrameMap",
                "IsReadOnly", "PrimClassOf", "mod", "negate", "BNot", "_GetChar",
                "Stringer", "_StrLessThan", "_StrGreaterThan"]
PART_NAMES = ["f0", "f1", "f2", "n0", "n1", "data", "arr", "bin", "fr", "str"]
MISC_NAMES = ["class", "_parent", "_proto", "_nextArgFrame", "_implementor",
              "CodeBlock", "8086Function", "instructions", "literals", "argFrame",
              "numArgs", "x", "y", "printDepth", "String", "Real", "Handle",
              "array", "frame", "symbol", "binary", "partFrame"]
NATIVE_TYPES = ["binary", "char", "handle", "int8", "int16", "int32", "uint8",
                "uint16", "uint32", "void"]

GLOBAL_ARITIES = [("Print", 1), ("Write", 1), ("Apply", 2), ("Perform", 3), ("GetSlot", 2),
                  ("SetLength", 2), ("StuffByte", 3), ("ExtractByte", 2), ("Intern", 1),
                  ("ReplaceObject", 2), ("HasSlot", 2), ("HasVariable", 2), ("GetVariable", 2),
                  ("_SymbolName", 1), ("StrLen", 1), ("Chr", 1), ("Ord", 1), ("Floor", 1),
                  ("Real", 1), ("_RealNumberStr", 1), ("_PrintFrameMap", 1), ("IsReadOnly", 1),
                  ("PrimClassOf", 1), ("mod", 2), ("negate", 1), ("BNot", 1), ("<<", 2), (">>", 2),
                  ("Stringer", 1), ("_StrLessThan", 2)]
PRIMITIVE_ARITIES = [(0, 2), (1, 2), (2, 2), (3, 3), (4, 2), (5, 1), (6, 2), (7, 2), (8, 2),
                     (9, 2), (10, 2), (11, 2), (12, 2), (13, 2), (14, 2), (15, 2), (16, 1),
                     (17, 2), (18, 1), (19, 1), (20, 2), (21, 2), (22, 1), (23, 2), (24, 1)]

# operand kinds by opcode
K_SIMPLE, K_INVALID, K_LIT, K_CONST, K_COUNT, K_TARGET, K_LOCAL, K_MAKE, K_FLAG, K_PRIM, K_NONE = range(11)
OPERANDS = {0: K_SIMPLE, 1: K_INVALID, 2: K_INVALID, 3: K_LIT, 4: K_CONST,
            5: K_COUNT, 6: K_COUNT, 7: K_COUNT, 8: K_COUNT, 9: K_COUNT,
            10: K_COUNT, 11: K_TARGET, 12: K_TARGET, 13: K_TARGET, 14: K_LIT,
            15: K_LOCAL, 16: K_MAKE, 17: K_MAKE, 18: K_FLAG, 19: K_FLAG,
            20: K_LOCAL, 21: K_LIT, 22: K_LOCAL, 23: K_TARGET, 24: K_PRIM,
            25: K_NONE}
for _op in range(26, 32):
    OPERANDS[_op] = K_INVALID
PUSHERS = [3, 3, 3, 4, 4, 15, 15, 14, 0]


class Gen:
    def __init__(self, rng):
        self.rng = rng

    def sym(self):
        r = self.rng.random()
        if r < 0.35:
            return "'" + self.rng.choice(GLOBAL_NAMES)
        if r < 0.7:
            return "'" + self.rng.choice(PART_NAMES)
        return "'" + self.rng.choice(MISC_NAMES)

    def immediate(self):
        rng = self.rng
        return rng.choice([str(rng.randrange(-5, 20)), str(rng.choice((536870911, -536870912, 65535, 255, 0))),
                           "nil", "true", "$a", "$\\u20AC", "@%d" % rng.randrange(20),
                           "#%X" % rng.choice((0x3, 0xFFFFFFFF, 0x55552, 0x2, 0x6, 0x71, 0xFFFFFFFC)),
                           repr(rng.choice((0.5, -2.25, 1e300, 3.0)))])

    def value(self, depth=0):
        rng = self.rng
        r = rng.random()
        if depth > 2 or r < 0.35:
            return self.immediate()
        if r < 0.5:
            return self.sym()
        if r < 0.6:
            return '"%s"' % rng.choice(("", "abc", "Hello\\n", "\\u20AC\\x01z"))
        if r < 0.7:
            cls = rng.choice(("", "point: ", "'String: ", "'Handle: ", "0: "))
            return "[%s%s]" % (cls, ", ".join(self.value(depth + 1) for _ in range(rng.randrange(4))))
        if r < 0.8:
            names = rng.sample(["a", "b", "x", "_proto", "_parent", "class", "y", "f0"], rng.randrange(4))
            return "{%s}" % ", ".join("%s: %s" % (n, self.value(depth + 1)) for n in names)
        if r < 0.88:
            cls = rng.choice(("", "'Real: ", "'String: ", "'Handle: ", "'samples: ", "'symbol: "))
            return "<%s%s>" % (cls, " ".join("%02x" % rng.randrange(256) for _ in range(rng.choice((0, 1, 2, 4, 8, 9)))))
        if r < 0.95 and depth < 2:
            return self.function(depth + 1)
        return "'" + rng.choice(GLOBAL_NAMES)

    def operand(self, kind, nlit, nslots, ncode):
        rng = self.rng
        r = rng.random()
        if kind == K_SIMPLE:
            return rng.randrange(8) if r < 0.9 else rng.choice((8, 9, 255, 0xFFFF))
        if kind == K_LIT:
            if r < 0.85 and nlit:
                return rng.randrange(nlit)
            return rng.choice((nlit, nlit + 1, 0xFFFF, 0x7FFF))
        if kind == K_CONST:
            return rng.choice((0, 1, 2, 0x1A, 4, 8, 0x42, 0xFFFF, 0xFFFC, 0x8000, 0x7FFF, 3, 7,
                               rng.randrange(0x10000)))
        if kind == K_COUNT:
            return rng.randrange(4) if r < 0.85 else rng.choice((5, 8, 16, 17, 255, 0xFFFF))
        if kind == K_TARGET:
            return None  # patched later
        if kind == K_LOCAL:
            return rng.randrange(nslots + 1) if r < 0.9 else rng.choice((nslots + 2, 0xFFFF, 100))
        if kind == K_MAKE:
            return rng.randrange(4) if r < 0.8 else rng.choice((0xFFFF, 0xFFFE, 9, 100))
        if kind == K_FLAG:
            return rng.choice((0, 1, 1, 2, 0x100, 0xFFFF))
        if kind == K_PRIM:
            return rng.randrange(25) if r < 0.9 else rng.choice((25, 26, 31, 255, 0xFFFF))
        return rng.randrange(8) if r < 0.9 else rng.randrange(0x10000)

    def bytecode(self, nlit, nslots):
        rng = self.rng
        n = rng.randrange(1, 40)
        instrs = []  # [opcode, B or None, long]
        for i in range(n):
            if i < 3 or rng.random() < 0.5:
                op = rng.choice(PUSHERS)
            elif rng.random() < 0.97:
                op = rng.randrange(26)
            else:
                op = rng.randrange(32)
            b = self.operand(OPERANDS[op], nlit, nslots, n)
            if op == 0 and rng.random() < 0.5 and b is not None and b < 8:
                b = rng.choice((0, 1, 3, 5, 6, b))
            instrs.append([op, b, rng.random() < 0.1])
        if rng.random() < 0.8:
            instrs.append([0, 2, False])  # return
        # lay out, then patch branch targets to instruction starts (mostly)
        starts, pc = [], 0
        for ins in instrs:
            starts.append(pc)
            pc += 3 if ins[2] or ins[1] is None or ins[1] > 6 else 1
        for ins in instrs:
            if ins[1] is None:
                ins[2] = True
                ins[1] = rng.choice(starts + [pc]) if rng.random() < 0.9 else rng.choice((pc + 1, 0xFFFF, 1))
        out = bytearray()
        for op, b, long_form in instrs:
            if long_form or b > 6:
                out += bytes((op * 8 + 7, (b >> 8) & 0xFF, b & 0xFF))
            else:
                out.append(op * 8 + b)
        if rng.random() < 0.05 and out:
            del out[rng.randrange(len(out)):]
        return bytes(out)

    def structured_bytecode(self, nlit, symbols, nslots):
        """Instructions that mostly respect the stack: pushes, then calls of
        built-in functions, sends, primitives and object instructions with
        the count of values they take. symbols maps names to literal indexes."""
        rng = self.rng
        out, depth = [], 0

        def emit(op, b):
            if b > 6 or rng.random() < 0.05:
                out.extend((op * 8 + 7, (b >> 8) & 0xFF, b & 0xFF))
            else:
                out.append(op * 8 + b)

        def push_value():
            r = rng.random()
            if r < 0.45 and nlit:
                emit(3, rng.randrange(nlit))
            elif r < 0.65:
                emit(4, rng.choice((0, 4, 8, 2, 0x1A, 0x416, 0xFFFC, 40, 0x1000)))
            elif r < 0.85:
                emit(15, rng.randrange(nslots))
            elif r < 0.95:
                emit(0, 3)  # push-self
            else:
                emit(3, symbols[rng.choice(PART_NAMES + MISC_NAMES)])

        for _ in range(rng.randrange(3, 30)):
            r = rng.random()
            if r < 0.3 or depth == 0:
                push_value()
                depth += 1
                continue
            if r < 0.5:
                name, arity = rng.choice(GLOBAL_ARITIES)
                arity = arity if rng.random() < 0.9 else rng.randrange(4)
                while depth < arity:
                    push_value()
                    depth += 1
                emit(3, symbols[name])
                emit(5, arity)
                depth += 1 - arity
            elif r < 0.62:
                number, arity = rng.choice(PRIMITIVE_ARITIES)
                while depth < arity:
                    push_value()
                    depth += 1
                emit(24, number)
                depth += 1 - arity
            elif r < 0.72:
                arity = rng.randrange(3)
                for _ in range(arity):
                    push_value()
                emit(15, 3) if rng.random() < 0.5 else emit(0, 3)  # partFrame or self
                emit(3, symbols[rng.choice(PART_NAMES)])
                emit(rng.choice((7, 7, 8, 9, 10)), arity)
                depth += 1
            elif r < 0.8:
                n = rng.randrange(4)
                for _ in range(n):
                    push_value()
                push_value()
                emit(rng.choice((16, 17)), n if rng.random() < 0.9 else 0xFFFF)
                depth += 1
            elif r < 0.88:
                if rng.random() < 0.5:
                    emit(15, 3)  # the first argument (a function's own copy, for f0)
                    emit(3, symbols[rng.choice(("instructions", "literals", "argFrame", "numArgs"))])
                else:
                    push_value()
                    push_value()
                if rng.random() < 0.5:
                    emit(18, rng.choice((0, 1)))
                    depth += 1
                else:
                    push_value()
                    emit(19, rng.choice((0, 1)))
                    depth += 1
            elif r < 0.93:
                emit(20 if rng.random() < 0.7 else 22, rng.randrange(nslots))
                depth -= 1
            elif r < 0.96:
                emit(0, rng.choice((0, 1, 4, 5, 6)))
                depth -= 1
            else:
                # foreach over the top value: new-iterator, then iter-done/iter-next
                push_value()
                push_value()
                emit(24, 17)
                emit(0, 1)
                emit(0, 6)
                emit(0, 0)
                emit(0, 5)
                depth -= 0
        emit(0, 2)
        return bytes(out)

    def function(self, depth=0, nargs=None):
        rng = self.rng
        if nargs is None:
            nargs = rng.choice((0, 0, 1, 2, 2, 3))
        nlocals = rng.randrange(5)
        args = ["a%d" % i for i in range(nargs)]
        locs = ["l%d" % i for i in range(nlocals)]
        nlit = rng.randrange(8)
        lits = [self.value(depth + 1) for _ in range(nlit)]
        if rng.random() < 0.5:
            names = [n for n, _ in GLOBAL_ARITIES] + PART_NAMES + MISC_NAMES
            symbols = {n: nlit + i for i, n in enumerate(names)}
            code = self.structured_bytecode(nlit, symbols, 3 + nargs + nlocals)
            lits += ["'" + n if re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", n) else "'|%s|" % n for n in names]
            nlit = len(lits)
        else:
            code = self.bytecode(nlit, 3 + nargs + nlocals)
        raw = " ".join("%02x" % c for c in code)
        if rng.random() < 0.12:
            # a CodeBlock written as a plain frame, possibly malformed
            argframe = rng.choice(("{}", "[]", "nil", "{_nextArgFrame: nil, _parent: nil, _implementor: nil}",
                                   "{_nextArgFrame: nil, _parent: nil, _implementor: nil, a: 1, b: 2}",
                                   "5", "\"str\"", "<01 02>"))
            literals = rng.choice(("nil", "[literals: %s]" % ", ".join(lits), "[%s]" % ", ".join(lits),
                                   "{}", "7", "<00 00>"))
            instructions = rng.choice(("code { raw %s }" % raw if raw else "code { }", "<%s>" % raw, "nil", "[1]"))
            numargs = rng.choice(("0", "1", "2", "-1", "100", "nil", "'x")) if depth or rng.random() < 0.3 else "2"
            return "{class: 'CodeBlock, instructions: %s, literals: %s, argFrame: %s, numArgs: %s}" % (
                instructions, literals, argframe, numargs)
        numargs = ""
        if rng.random() < (0.15 if depth else 0.03):
            numargs = " numargs %d" % rng.choice((0, 1, 2, 3, 4, -1, 255, 65535, 536870911))
        locals_text = " locals(%s)" % ", ".join(
            l + (": " + self.value(depth + 1) if rng.random() < 0.3 else "") for l in locs) if locs else ""
        lit_text = " literals(%s)" % ", ".join(lits) if lits else ""
        body = ("raw " + raw) if raw else ""
        return "func(%s)%s%s%s {\n%s\n}" % (", ".join(args), locals_text, numargs, lit_text, body)

    def native(self):
        rng = self.rng
        ntypes = rng.randrange(5)
        types = [rng.choice(NATIVE_TYPES) if rng.random() < 0.92 else rng.choice(("foo", "void", "Binary"))
                 for _ in range(ntypes)]
        out = rng.choice(NATIVE_TYPES) if rng.random() < 0.95 else rng.choice(("nil", "5", "'bogus"))
        code = bytearray()
        style = rng.randrange(3)
        length = rng.choice((0, 1, 2, 4, 16, 64, 256))
        if style == 0:
            code += bytes(rng.randrange(256) for _ in range(length))
        else:
            # a prologue, random or stack-touching middle, then a far return
            code += bytes((0x55, 0x8B, 0xEC))
            fragments = [b"\x8B\x46\x06", b"\x8B\x46\x08", b"\xC4\x5E\x06", b"\x26\x8A\x07", b"\x26\x88\x07",
                         b"\x8B\xD0", b"\x33\xC0", b"\x40", b"\x4B", b"\xAC", b"\xAA", b"\xF3\xA4", b"\xCD\x21",
                         b"\xB4\x02", b"\xB4\x09", b"\xB4\x4C", b"\xCD\x10", b"\xE2\xFE", b"\xF7\xF3",
                         b"\x8E\xD8", b"\x8E\xC0", b"\xFF\xE0", b"\xC3", b"\x9C", b"\xCF", b"\xF4",
                         b"\x8B\x4E\x0A", b"\xB9\xFF\xFF", b"\xF3\xAB", b"\xE8\x00\x00", b"\x50", b"\x58"]
            for _ in range(rng.randrange(12)):
                code += rng.choice(fragments) if style == 1 else bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4)))
            code += bytes((0x5D, 0xCA, rng.choice((0, 2, 4, 6, 8, 0xFF)), 0))
        codev = "<%s>" % " ".join("%02x" % c for c in code)
        if rng.random() < 0.05:
            codev = rng.choice(("nil", "5", "[1, 2]", '"code"'))
        intext = "[%s]" % ", ".join("'" + t for t in types)
        if rng.random() < 0.05:
            intext = rng.choice(("nil", "5", "['int16, 5]", "<00>"))
        if rng.random() < 0.05:
            return "{class: '8086Function, code: %s, in: %s}" % (codev, intext)
        return "native(in: %s, out: %s) %s" % (intext, out if out[0] in "'n5" else "'" + out, codev)

    def native_arg(self):
        rng = self.rng
        return rng.choice(("push-constant %d" % rng.randrange(-5, 300),
                           "push-constant $a", "push-constant nil", "push-constant true",
                           "push <'Handle: 01 02 03 04>", "push <00 01 02 03>", 'push "text"',
                           "push 3.5", "push [1, 2]", "push 'sym", "push <>",
                           "push 536870911", "push -536870912"))

    def install_calling_natives(self):
        rng = self.rng
        lines = []
        for _ in range(rng.randrange(1, 4)):
            n = rng.randrange(6)
            for _ in range(n):
                lines.append(self.native_arg())
            if rng.random() < 0.8:  # a method of the part frame
                lines += ["get-var partFrame", "push '%s" % rng.choice(("n0", "n1")), "send %d" % n]
            else:  # a function value
                lines += ["get-var partFrame", "push '%s" % rng.choice(("n0", "n1")), "get-path 1",
                          "invoke %d" % n]
            lines += ["push 'Print", "call 1", "pop"]
        lines += ["push-constant nil", "return"]
        return "func(partFrame, removeFrame) {\n%s\n}" % "\n".join(lines)

    def install_surgery(self):
        """An install script that runs a heap copy of f0, possibly with heap
        copies of its instructions and literals, passing the copy itself and
        the part frame: f0's code can then change its own slots while it runs."""
        rng = self.rng
        lines = ["get-var partFrame", "push 'f0", "get-path 1", "freq-func clone", "set-var f"]
        for slot in ("instructions", "literals"):
            if rng.random() < 0.7:
                lines += ["get-var f", "push '%s" % slot, "get-var f", "push '%s" % slot, "get-path 1",
                          "freq-func clone", "set-path 0"]
        lines += ["get-var f", "get-var partFrame", "get-var f", "invoke 2", "return"]
        return "func(partFrame, removeFrame) locals(f) {\n%s\n}" % "\n".join(lines)

    def package(self, native_heavy):
        rng = self.rng
        slots = []
        self.surgery = False
        if not native_heavy and rng.random() < 0.15:
            self.surgery = True
            slots.append("devInstallScript: " + self.install_surgery())
            slots.append("f0: " + self.function(0, 2))
        elif native_heavy:
            slots.append("devInstallScript: " + self.install_calling_natives())
        elif rng.random() < 0.05:
            slots.append("devInstallScript: " + self.native())
        else:
            slots.append("devInstallScript: " + self.function(0, 2))
        if rng.random() < 0.3:
            slots.append("devRemoveScript: " + self.function(0, 2))
        if rng.random() < 0.08:
            # a form: its own install and remove scripts
            form = ["_ZVRInstallScript: " + self.function(0, 2)]
            if rng.random() < 0.5:
                form.append("_ZVRRemoveScript: " + self.function(0, 2))
            slots.append("theForm: " + rng.choice(("{%s}" % ", ".join(form), "nil", "5", "[1]")))
        for name in ("f0", "f1", "f2"):
            if rng.random() < 0.6 and not any(x.startswith(name + ":") for x in slots):
                slots.append("%s: %s" % (name, self.function()))
        for name in ("n0", "n1"):
            if native_heavy or rng.random() < 0.15:
                slots.append("%s: %s" % (name, self.native()))
        for name in ("data", "arr", "bin", "fr", "str"):
            if rng.random() < 0.4:
                slots.append("%s: %s" % (name, self.value(1)))
        if rng.random() < 0.2:
            slots.append("_proto: {f0: %s, x: 1}" % self.function(1))
        return "part {\n%s\n}\n" % ",\n".join(slots)

# ---------------------------------------------------------------- running


def run_zvr(zvr, pkg, args, timeout, cwd, stdin=b"", output=None):
    """Returns (kind, detail, stderr) where kind is None for an acceptable run;
    appends (status, stdout, stderr) to output, if given, for a run that ended
    by itself."""
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    cmd = [zvr, pkg] + args
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=cwd, start_new_session=True)
    interrupted = False
    try:
        out, err = p.communicate(input=stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        interrupted = True
        p.send_signal(signal.SIGINT)
        try:
            out, err = p.communicate(timeout=max(3.0, timeout))
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
            return "hang", "no end after SIGINT", err
    status = p.returncode
    if output is not None and not interrupted:
        output.append((status, out, err))
    text = err or b""
    m = re.search(rb"SUMMARY: \w+Sanitizer: ([^\n]*)", text)
    if m:
        return "sanitizer", m.group(1).decode("latin-1"), text
    m = re.search(rb"([^\s:]+:\d+:\d+: runtime error: [^\n]*)", text)
    if m:
        return "ubsan", m.group(1).decode("latin-1"), text
    if b"Sanitizer" in text and b"ERROR" in text:
        line = [l for l in text.split(b"\n") if b"ERROR" in l][0]
        return "sanitizer", line.decode("latin-1")[:200], text
    if status < 0:
        return "signal", "signal %d" % -status, text
    if interrupted:
        if status == 1 and BREAK_REPORT in text:
            return None, "break", text
        return "hang", "status %d after SIGINT" % status, text
    if status not in (0, 1):
        return "status", "status %d" % status, text
    if status == 1:
        # the informational lines of _PrintFrameMap and of option G may come first
        lines = [l for l in text.split(b"\n") if not INFO_LINE.match(l)]
        first = lines[0] if lines else b""
        # native code may write to standard error itself (INT 21h, AH=40h,
        # handle 2) before the report: then some later line must be one
        if not any(REPORT_LINE.match(l) for l in lines):
            return "report", "first line %r" % first[:80], text
    return None, "status %d" % status, text


def signature(kind, detail, err):
    if kind in ("sanitizer", "ubsan"):
        # the first frame in the machine's own sources names the place
        frames = re.findall(rb"#\d+ 0x[0-9a-f]+ in (\S+) (\S*/src/\S+)", err)
        place = frames[0][1].decode("latin-1") if frames else ""
        place = re.sub(r":\d+$", "", place)
        return "%s|%s|%s" % (kind, re.sub(r"0x[0-9a-f]+", "X", detail.split(" in ")[0]), place)
    if kind == "report":
        return "report|" + re.sub(r"\d+", "N", detail)
    return "%s|%s|%s" % (kind, detail, re.sub(rb"\d+", b"N", err.split(b"\n", 1)[0]).decode("latin-1")[:80])


def random_args(rng, collector_messages=True):
    r = rng.random()
    if r < 0.8 or (r >= 0.9 and not collector_messages):
        return []
    if r < 0.9:
        return ["/H", str(rng.choice((1, 100, 512, 2048, 4096, 20000, 65535)))]
    return ["/G"]


def inputs(index, opts, deadline):
    """The random source of each input this worker tries. With --count the
    inputs are numbered, worker i taking i, i + jobs, ..., and with --seed
    input k always gets the same source, however many workers share them."""
    k = index
    while (k < opts.count) if opts.count is not None else (time.time() < deadline):
        yield random.Random(opts.seed * 1000003 + k if opts.seed is not None else None)
        k += opts.jobs


def worker(index, opts, seeds, changing, deadline, queue):
    work = tempfile.mkdtemp(prefix="zvr-fuzz-%d-" % index)
    zvr = os.path.join(opts.zvr, "zvr")
    nspack = os.path.join(opts.tools or opts.zvr, "nspack")
    counts = {"runs": 0, "mutate": 0, "bytecode": 0, "native": 0, "breaks": 0, "nspack_fail": 0,
              "compared": 0}
    pkg = os.path.join(work, "case.pkg")
    try:
        for rng in inputs(index, opts, deadline):
            gen = Gen(rng)
            gen.surgery = False
            r = rng.random()
            nsa = None
            if r < opts.mutate_share and seeds:
                strategy = "mutate"
                seed = rng.choice(seeds)
                gen.surgery = seed in changing
                with open(seed, "rb") as f:
                    data = mutate(f.read(), rng)
                with open(pkg, "wb") as f:
                    f.write(data)
            else:
                strategy = "native" if r > 1 - opts.native_share else "bytecode"
                nsa = gen.package(strategy == "native")
                src = os.path.join(work, "case.nsa")
                with open(src, "w", encoding="latin-1") as f:
                    f.write(nsa)
                res = subprocess.run([nspack, "-o", pkg, src], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
                if res.returncode != 0:
                    counts["nspack_fail"] += 1
                    if counts["nspack_fail"] < 3:
                        queue.put(("note", "nspack refused a generated package: %s" %
                                   res.stderr.decode("latin-1").strip()))
                    continue
                with open(pkg, "rb") as f:
                    data = f.read()
                if rng.random() < opts.mutate_generated:
                    data = mutate(data, rng)
                    with open(pkg, "wb") as f:
                        f.write(data)
            # Option G's figures depend on when collections happen, so the
            # runs that are compared go without it.
            args = random_args(rng, collector_messages=not opts.compare)
            other = None
            if seeds and rng.random() < 0.1:
                # a second package in the same run, before or after this one
                seed = rng.choice(seeds)
                gen.surgery = gen.surgery or seed in changing
                with open(seed, "rb") as f:
                    other = f.read()
                with open(os.path.join(work, "other.pkg"), "wb") as f:
                    f.write(other)
                args = (["other.pkg"] if rng.random() < 0.5 else []) + args
                if not args or args[0] != "other.pkg":
                    args.append("other.pkg")
            # standard input for _GetChar and the console services of native code
            stdin = b""
            if rng.random() < 0.15:
                stdin = bytes(rng.randrange(256) for _ in range(rng.choice((1, 5, 100, 5000))))
            first = []
            kind, detail, err = run_zvr(zvr, "case.pkg", args, opts.timeout, work, stdin, first)
            # A function that changes its own instructions or literals while
            # it runs goes on with the ones it had until the next call,
            # return or movement of objects: when that change shows depends
            # on when collections happen, so those runs are not compared.
            if kind is None and opts.compare and first and not gen.surgery:
                # the same run in the other build (collecting at every
                # allocation, normally) must give the same result
                counts["compared"] += 1
                second = []
                kind, detail, err = run_zvr(os.path.join(opts.compare, "zvr"), "case.pkg", args,
                                            opts.timeout * 4, work, stdin, second)
                # without regard to case: the spelling of an interned symbol
                # is that of the heap symbol alive at the time, and when an
                # earlier spelling is collected depends on the build
                if kind is None and second and tuple(x if isinstance(x, int) else x.lower()
                                                     for x in second[0]) != tuple(
                        x if isinstance(x, int) else x.lower() for x in first[0]):
                    a, b = first[0], second[0]
                    what = "status" if a[0] != b[0] else "stdout" if a[1] != b[1] else "stderr"
                    kind, detail = "differs", "%s differs" % what
                    err = b"--- %s:\n%s\n--- %s:\n%s" % (zvr.encode(), a[1][:2000] + a[2][:2000],
                                                        opts.compare.encode(), b[1][:2000] + b[2][:2000])
            counts["runs"] += 1
            counts[strategy] += 1
            if detail == "break":
                counts["breaks"] += 1
            if kind is not None:
                queue.put(("finding", kind, detail, signature(kind, detail, err), data, nsa,
                           args, err, other, stdin))
    except Exception:
        # a fault of the driver itself, which must not pass for a clean run
        queue.put(("error", traceback.format_exc()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        queue.put(("counts", counts))


def save_finding(out, number, item):
    _, kind, detail, sig, data, nsa, args, err, other, stdin = item
    base = os.path.join(out, "%03d-%s" % (number, kind))
    if stdin:
        with open(base + ".stdin", "wb") as f:
            f.write(stdin)
    with open(base + ".pkg", "wb") as f:
        f.write(data)
    if other is not None:
        with open(base + ".other.pkg", "wb") as f:
            f.write(other)
        args = [base + ".other.pkg" if a == "other.pkg" else a for a in args]
    if nsa is not None:
        with open(base + ".nsa", "w", encoding="latin-1") as f:
            f.write(nsa)
    with open(base + ".txt", "wb") as f:
        f.write(("signature: %s\ncommand: zvr %s %s\n\n" % (sig, os.path.basename(base) + ".pkg",
                                                          " ".join(args))).encode())
        f.write(err[:20000])
    return base


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--zvr", required=True, help="build folder holding zvr (sanitizer build)")
    ap.add_argument("--tools", help="build folder holding nspack and nsc (default: --zvr)")
    ap.add_argument("--minutes", type=float, default=5.0)
    ap.add_argument("--count", type=int, default=None,
                    help="try this many inputs in all (instead of --minutes); with --seed the same ones every time")
    ap.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)))
    ap.add_argument("--timeout", type=float, default=2.0, help="seconds before SIGINT")
    ap.add_argument("--out", default=None, help="folder for findings (default: a new temporary one)")
    ap.add_argument("--seed", type=int, default=None, help="random seed, for a repeatable campaign")
    ap.add_argument("--mutate-share", type=float, default=0.5)
    ap.add_argument("--native-share", type=float, default=0.2)
    ap.add_argument("--mutate-generated", type=float, default=0.25,
                    help="share of generated packages that are mutated as well")
    ap.add_argument("--compare", help="a second build folder (e.g. the GC-stress one): every run that "
                    "ends by itself is repeated there and must give the same status and output")
    ap.add_argument("--replay", nargs="+", help="packages to run once and classify")
    ap.add_argument("--corpus", help="write the seed corpus of a coverage-guided campaign into this "
                    "folder and end")
    opts = ap.parse_args()
    opts.zvr = os.path.abspath(opts.zvr)
    if opts.tools:
        opts.tools = os.path.abspath(opts.tools)
    if opts.compare:
        opts.compare = os.path.abspath(opts.compare)

    if opts.corpus:
        n = write_corpus(os.path.join(opts.zvr, "zvr"), opts.tools or opts.zvr, opts.corpus, opts.timeout)
        print("%d packages in %s" % (n, opts.corpus))
        return 0

    if opts.replay:
        bad = 0
        for path in opts.replay:
            kind, detail, err = run_zvr(os.path.join(opts.zvr, "zvr"), os.path.abspath(path), [],
                                        opts.timeout, os.path.dirname(os.path.abspath(path)))
            print("%s: %s (%s)" % (path, kind or "ok", detail))
            bad += kind is not None
        return 1 if bad else 0

    out = opts.out or tempfile.mkdtemp(prefix="zvr-fuzz-findings-")
    os.makedirs(out, exist_ok=True)
    seed_dir = tempfile.mkdtemp(prefix="zvr-fuzz-seeds-")
    seeds, changing = build_seeds(opts.tools or opts.zvr, seed_dir)
    print("seeds: %d packages; findings go to %s" % (len(seeds), out), flush=True)

    deadline = time.time() + opts.minutes * 60
    queue = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=worker, args=(i, opts, seeds, changing, deadline, queue))
             for i in range(opts.jobs)]
    for p in procs:
        p.start()
    seen, totals, done, number, errors = {}, {}, 0, 0, 0
    last = time.time()
    while done < len(procs):
        try:
            item = queue.get(timeout=5)
        except Exception:
            item = None
        if item is not None:
            if item[0] == "counts":
                done += 1
                for k, v in item[1].items():
                    totals[k] = totals.get(k, 0) + v
            elif item[0] == "note":
                print("note:", item[1], flush=True)
            elif item[0] == "error":
                errors += 1
                print("driver error:\n" + item[1], flush=True)
            else:
                sig = item[3]
                seen.setdefault(sig, 0)
                seen[sig] += 1
                if seen[sig] == 1:
                    number += 1
                    base = save_finding(out, number, item)
                    print("NEW %s: %s -> %s" % (item[1], sig, base), flush=True)
        if time.time() - last > 60:
            last = time.time()
            print("... %d distinct findings so far" % len(seen), flush=True)
    for p in procs:
        p.join()
    shutil.rmtree(seed_dir, ignore_errors=True)
    print("runs: %s" % ", ".join("%s %d" % kv for kv in sorted(totals.items())))
    print("distinct findings: %d" % len(seen))
    for sig, n in sorted(seen.items(), key=lambda kv: -kv[1]):
        print("  %5d  %s" % (n, sig))
    if not opts.out and not seen:
        shutil.rmtree(out, ignore_errors=True)
    return 1 if seen or errors else 0


if __name__ == "__main__":
    sys.exit(main())
