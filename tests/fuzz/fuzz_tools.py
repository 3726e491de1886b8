#!/usr/bin/env python3
"""Fuzzes the toolchain (nsc, nspack, nsdump) with mutated sources and
packages, and records every run that breaks the tools' rule for bad input: a
run ends with its output and status 0, or with status 1 and one clear report,
"file:line:column: message" for an error in a source text or
"tool: file: problem" for a file that can't be used.

    tests/fuzz/fuzz_tools.py --build build-toolfuzz --minutes 10 --jobs 4

--build names a build folder holding nsc, nspack and nsdump (configure it
with -DZVR_SANITIZE=ON so that memory faults and undefined behaviour show up).

Seeds: examples/*.nsa, examples/ns/*.ns and every "=== file X.ns" or
"=== file X.nsa" section of tests/e2e/**/*.case. Each try picks a seed and
applies one to four mutations:

  tokens    delete, duplicate or swap tokens, or insert a random token
  bytes     random bytes, non-ASCII bytes and NUL bytes at random places
  truncate  cut the text at a random point
  number    replace a number by a huge or odd one (many digits, 0x with many
            digits, 1e99999, 0x, 1.e, -0)
  nesting   wrap a token in thousands to 100000 parentheses, brackets,
            braces, quotes, unary minus or nots, or a begin/if/func chain
  chain     a long chain of binary operators (a + a + ... or a.b.c...)
  long      a very long identifier, symbol, string or comment
  splice    a run of tokens from another seed
  many      tens of thousands of distinct names: frame slots, parameters,
            locals, arguments, symbols, named values

The mutated text goes to nsc (.ns) or nspack (.nsa); a package that results
goes to nsdump, and so does a mutated copy of it (byte flips, word
overwrites, truncations, random tails), whose dump, as it stands or mutated,
goes back to nspack. Recorded as findings: a signal, a
sanitizer report ("ERROR: AddressSanitizer", "runtime error:", any
"Sanitizer"), an uncaught exception ("terminate called"), a status other than
0 or 1, a status 1 without a report of the right form on the first line of
standard error, and a run that passes its time limit (--timeout, 20 s). Each
distinct finding (by its sanitizer summary or the shape of its report) is
saved once in the output folder (--out) as NNN-tool.input with a .txt holding
the command and its standard error. --replay FILE... runs the given inputs
once (by extension: .ns, .nsa, anything else as a package) and prints their
classification.

This is a tool for finding faults by hand; it is not part of the test suite.
"""

import argparse
import glob
import hashlib
import multiprocessing
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SOURCE_REPORT = re.compile(rb"^[^\n]*:\d+:\d+: [^\n]+$")
FILE_REPORT = re.compile(rb"^(nsc|nspack|nsdump): [^\n]*: [^\n]+$")
SANITIZER = re.compile(rb"ERROR: AddressSanitizer|runtime error:|Sanitizer|terminate called|std::terminate|LeakSanitizer")
TOKEN = re.compile(rb'"(?:[^"\\\n]|\\.)*"|\|(?:[^|\\\n]|\\.)*\||0x[0-9A-Fa-f]+|\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|'
                   rb"[A-Za-z_][A-Za-z0-9_-]*|\$\\?.|:=|<=|>=|<>|&&|<<|>>|:\?|\s+|.", re.S)

RANDOM_TOKENS = [b"(", b")", b"[", b"]", b"{", b"}", b",", b";", b":", b":=", b".", b"'", b"@", b"#", b"$", b"\"",
                 b"|", b"func", b"begin", b"end", b"if", b"then", b"else", b"for", b"foreach", b"loop", b"while",
                 b"do", b"repeat", b"until", b"try", b"onexception", b"return", b"break", b"local", b"global",
                 b"constant", b"inherited", b"self", b"nil", b"true", b"exists", b"deeply", b"collect", b"native",
                 b"call", b"with", b"by", b"to", b"in", b"and", b"or", b"not", b"div", b"mod", b"+", b"-", b"*",
                 b"/", b"&", b"&&", b"<<", b">>", b"=", b"<>", b"<", b">", b"0", b"-1", b"536870911",
                 b"536870912", b"-536870913", b"1.5", b"1e308", b"$\\u", b"$\\x", b"\\u", b"\\", b"/*", b"*/",
                 b"//", b"part", b"root", b"object(", b"binary(", b"size:", b"push", b"pop", b"branch",
                 b"locals(", b"label:", b"push-constant", b"call", b"send", b"return", b"@name", b"#FFFFFFFF",
                 b"@536870911", b"\x00", b"\xff", b"\xc3\xa9", b"\xe2\x82\xac", b"\n", b"\r", b"\t"]
HUGE_NUMBERS = [b"9" * 40, b"536870912", b"-536870913", b"2147483648", b"4294967296", b"18446744073709551616",
                b"0x" + b"F" * 40, b"0xFFFFFFFF", b"0x100000000", b"0x", b"1e99999", b"1e-99999", b"1.e", b"1e",
                b"1.5e+", b"-0", b"0.0", b"9" * 400 + b".5", b"1" + b"0" * 5000, b"#" + b"F" * 40,
                b"@" + b"9" * 30, b"$\\u" + b"F" * 9, b"-536870912", b"0x3FFFFFFF", b"0x20000000"]
NESTINGS = [(b"(", b")"), (b"[", b"]"), (b"{a: ", b"}"), (b"'[", b"]"), (b"-", b""), (b"not ", b""),
            (b"begin ", b" end"), (b"if x then ", b""), (b"func() ", b""), (b"[x:m(", b")]"), (b"f(", b")"),
            (b"{", b"}"), (b"x[", b"]"), (b"return ", b""), (b"'", b""), (b"inherited:m(", b")"),
            (b"try ", b" onexception |evt| do nil"), (b"@a = [", b"]")]


def case_sections(path):
    """The (name, text) of every .ns or .nsa file section of a case file."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    found, name, body = [], None, []
    for line in lines + [b"=== end"]:
        if line.startswith(b"=== "):
            if name is not None:
                found.append((name, b"".join(l + b"\n" for l in body)))
            words = line[4:].split()
            name = None
            if len(words) >= 2 and words[0] == b"file" and (words[1].endswith(b".ns") or words[1].endswith(b".nsa")):
                name = words[1].decode("latin-1")
            body = []
        elif name is not None:
            body.append(line)
    return found


def load_seeds():
    seeds = []
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.nsa")) +
                       glob.glob(os.path.join(ROOT, "examples", "ns", "*.ns"))):
        with open(path, "rb") as f:
            seeds.append((os.path.basename(path), f.read()))
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "e2e", "**", "*.case"), recursive=True)):
        seeds.extend(case_sections(path))
    return seeds


SEEDS = []  # every worker's seeds, for splices


def tokens_of(text):
    return TOKEN.findall(text) or [text]


def nest(rng, inner):
    opener, closer = rng.choice(NESTINGS)
    depth = rng.choice([1000, 5000, 20000, 100000])
    if rng.random() < 0.3:
        closer = b""  # unbalanced: never closed
    return opener * depth + inner + closer * depth


def mutate_text(text, rng):
    for _ in range(rng.randint(1, 4)):
        toks = tokens_of(text)
        i = rng.randrange(len(toks))
        kind = rng.choice(["delete", "duplicate", "swap", "insert", "bytes", "truncate", "number", "nesting",
                           "chain", "long", "delete", "insert", "splice", "many"])
        if kind == "delete":
            del toks[i:i + rng.randint(1, 3)]
        elif kind == "duplicate":
            toks[i:i] = toks[i:i + rng.randint(1, 5)] * rng.randint(1, 3)
        elif kind == "swap":
            j = rng.randrange(len(toks))
            toks[i], toks[j] = toks[j], toks[i]
        elif kind == "insert":
            toks.insert(i, rng.choice(RANDOM_TOKENS))
        elif kind == "bytes":
            toks.insert(i, bytes(rng.choice([0, 0x80, 0xff, 0xc3, rng.randrange(256)])
                                 for _ in range(rng.randint(1, 8))))
        elif kind == "truncate":
            toks = toks[:i]
        elif kind == "many":
            n = rng.choice([300, 5000, 70000])
            names = [b"n%d" % k for k in range(n)]
            toks[i] = rng.choice([b"{" + b", ".join(x + b": 1" for x in names) + b"}",
                                  b"func(" + b", ".join(names) + b") 1",
                                  b"begin local " + b", ".join(names) + b"; 1 end",
                                  b"f(" + b", ".join(names) + b")",
                                  b"[" + b", ".join(b"'" + x for x in names) + b"]",
                                  b"".join(b"@" + x + b" = " + x + b"\n" for x in names)])
        elif kind == "splice":
            other = tokens_of(rng.choice(SEEDS)[1]) if SEEDS else toks
            j = rng.randrange(len(other))
            toks[i:i] = other[j:j + rng.randint(1, 40)]
        elif kind == "number":
            numbers = [k for k, t in enumerate(toks) if t[:1].isdigit()]
            toks[rng.choice(numbers) if numbers else i] = rng.choice(HUGE_NUMBERS)
        elif kind == "nesting":
            toks[i] = nest(rng, toks[i] if toks[i].strip() else b"1")
        elif kind == "chain":
            op = rng.choice([b" + ", b" - ", b" * ", b" & ", b" and ", b" or ", b" = ", b" := ", b".", b":",
                             b" < ", b" << ", b" div ", b" mod ", b", "])
            toks[i] = b"a" + (op + b"a") * rng.choice([1000, 10000, 100000])
        elif kind == "long":
            n = rng.choice([300, 5000, 70000, 1000000])
            toks[i] = rng.choice([b"x" * n, b"'" + b"s" * n, b'"' + b"c" * n + b'"', b"|" + b"b" * n + b"|",
                                  b"/* " + b"z" * n + b" */", b'"' + b"\\u" + b"0041" * (n // 4) + b'"'])
        text = b"".join(toks)
    return text


def u32(data, offset):
    return struct.unpack_from(">I", data, offset)[0]


def mutate_package(data, rng):
    data = bytearray(data)
    if not data:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 200)))
    for _ in range(rng.randint(1, 4)):
        kind = rng.choice(["flip", "word", "word", "truncate", "tail", "size"])
        if kind == "flip":
            p = rng.randrange(len(data))
            data[p] ^= 1 << rng.randrange(8)
        elif kind == "word" and len(data) >= 4:
            p = rng.randrange(len(data) - 3) & ~3
            value = rng.choice([0, 1, 2, 3, 0x1A, 0x32, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, len(data),
                                len(data) + 1, rng.randrange(len(data) + 64), rng.getrandbits(32)])
            struct.pack_into(">I", data, p, value)
        elif kind == "truncate":
            del data[rng.randrange(len(data)):]
        elif kind == "tail":
            data += bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
        elif kind == "size" and len(data) >= 8:
            # Object headers hold the size in their top 24 bits; hit one at an 8-byte boundary.
            p = rng.randrange(len(data) // 8) * 8
            if p + 4 <= len(data):
                struct.pack_into(">I", data, p, (rng.choice([0, 4, 8, 12, 0xFFFFFF, rng.randrange(4096)]) << 8) |
                                 rng.choice([0x00, 0x01, 0x03, 0x40, 0x41, 0x43, 0x80, rng.randrange(256)]))
        if not data:
            break
    return bytes(data)


def run(tool_path, args, cwd, timeout):
    cmd = [tool_path] + args
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    for attempt in range(60):
        try:
            p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=timeout, env=env)
            return cmd, p.returncode, p.stderr
        except subprocess.TimeoutExpired as e:
            return cmd, None, (e.stderr or b"")
        except OSError:
            time.sleep(1)  # the tool is being rebuilt under our feet: wait for it
    raise RuntimeError("cannot run " + tool_path)


def classify(status, stderr):
    """None for a run that keeps the rule, else a short signature of what went wrong."""
    if status is None:
        return "hang"
    if b"AddressSanitizer: stack-overflow" in stderr:
        return "sanitizer stack-overflow"  # its top frame is wherever the stack happened to end
    match = re.search(rb"SUMMARY: \w+Sanitizer: [^\n]*|runtime error: [^\n]*|terminate called[^\n]*", stderr)
    if match:
        sig = re.sub(rb"0x[0-9a-f]+|\(.*?\)| \d+ byte\(s\)", b"", match.group(0))
        return "sanitizer " + sig.decode("latin-1")[:200]
    if SANITIZER.search(stderr):
        return "sanitizer (no summary)"
    if status < 0:
        return "signal %d" % -status
    if status not in (0, 1):
        return "status %d" % status
    if status == 1:
        first = stderr.split(b"\n", 1)[0]
        if not (SOURCE_REPORT.match(first) or FILE_REPORT.match(first)):
            return "bad report: " + re.sub(r"\d+", "N", first.decode("latin-1"))[:120]
    return None


class Fuzzer:
    def __init__(self, build, out, timeout):
        self.tools = {t: os.path.join(build, t) for t in ("nsc", "nspack", "nsdump")}
        self.out = out
        self.timeout = timeout

    def check(self, tool, name, data, work, args_for, seen, findings):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        cmd, status, stderr = run(self.tools[tool], args_for(name), work, self.timeout)
        problem = classify(status, stderr)
        if problem is not None:
            key = tool + ": " + problem
            if key not in seen:
                seen.add(key)
                findings.append((key, name, data, cmd, status, stderr))
        return status

    def one(self, seed, rng, work, seen, findings):
        name, text = seed
        text = mutate_text(text, rng)
        is_source = name.endswith(".ns")
        tool = "nsc" if is_source else "nspack"
        src = "in.ns" if is_source else "in.nsa"
        for leftover in ("in.pkg", "dump.pkg"):
            if os.path.exists(os.path.join(work, leftover)):
                os.remove(os.path.join(work, leftover))
        status = self.check(tool, src, text, work, lambda n: [n, "-o", "in.pkg"], seen, findings)
        pkg_path = os.path.join(work, "in.pkg")
        if status == 0 and os.path.exists(pkg_path):
            with open(pkg_path, "rb") as f:
                package = f.read()
            self.check("nsdump", "in.pkg", package, work, lambda n: [n, "-o", "dump.txt"], seen, findings)
            self.check("nsdump", "mut.pkg", mutate_package(package, rng), work,
                       lambda n: [n, "-o", "dump.txt"], seen, findings)
            # The dump is package text again: assemble it as it stands, or mutated.
            dump_path = os.path.join(work, "dump.txt")
            if os.path.exists(dump_path):
                with open(dump_path, "rb") as f:
                    dump = f.read()
                os.remove(dump_path)
                if rng.random() < 0.5:
                    dump = mutate_text(dump, rng)
                self.check("nspack", "dump.nsa", dump, work, lambda n: [n, "-o", "re.pkg"], seen, findings)


def worker(index, build, out, minutes, timeout, seed_value, queue):
    rng = random.Random(seed_value * 1000 + index)
    seeds = load_seeds()
    SEEDS.extend(seeds)
    fuzzer = Fuzzer(build, out, timeout)
    work = tempfile.mkdtemp(prefix="fuzz_tools_")
    seen, tries = set(), 0
    deadline = time.time() + minutes * 60
    try:
        while time.time() < deadline:
            findings = []
            fuzzer.one(rng.choice(seeds), rng, work, seen, findings)
            tries += 1
            for finding in findings:
                queue.put(finding)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        queue.put(("done", tries))


def save(out, number, finding):
    key, name, data, cmd, status, stderr = finding
    tool = cmd[0].rsplit("/", 1)[-1]
    ext = os.path.splitext(name)[1] or ".bin"
    base = os.path.join(out, "%03d-%s" % (number, tool))
    with open(base + ext, "wb") as f:
        f.write(data)
    with open(base + ".txt", "wb") as f:
        f.write(("finding: %s\ncommand: %s\nstatus: %s\n--- stderr\n" %
                 (key, " ".join(cmd), status)).encode("latin-1", "replace"))
        f.write(stderr[-20000:])
    return base + ext


def replay(build, files, timeout):
    fuzzer = Fuzzer(build, None, timeout)
    for path in files:
        work = tempfile.mkdtemp(prefix="fuzz_tools_")
        try:
            ext = os.path.splitext(path)[1]
            tool = {".ns": "nsc", ".nsa": "nspack"}.get(ext, "nsdump")
            name = "in" + (ext if tool != "nsdump" else ".pkg")
            shutil.copy(path, os.path.join(work, name))
            out_arg = ["-o", "dump.txt" if tool == "nsdump" else "out.pkg"]
            cmd, status, stderr = run(fuzzer.tools[tool], [name] + out_arg, work, timeout)
            problem = classify(status, stderr)
            first = stderr.split(b"\n", 1)[0].decode("latin-1")[:200]
            print("%s: %s (status %s) %s" % (path, problem or "ok", status, first))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-toolfuzz"), help="folder with nsc, nspack, nsdump")
    ap.add_argument("--minutes", type=float, default=5)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--out", default=os.path.join(ROOT, "build-toolfuzz", "fuzz-tools-findings"))
    ap.add_argument("--replay", nargs="+", metavar="FILE")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if args.replay:
        replay(build, args.replay, args.timeout)
        return 0
    os.makedirs(args.out, exist_ok=True)
    print("seed %d, %d seeds, %d jobs, %.1f minutes, findings in %s" %
          (args.seed, len(load_seeds()), args.jobs, args.minutes, args.out), flush=True)
    queue = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=worker, args=(i, build, args.out, args.minutes, args.timeout,
                                                          args.seed, queue)) for i in range(args.jobs)]
    for p in procs:
        p.start()
    seen, number, tries, done = set(), 0, 0, 0
    while done < len(procs):
        item = queue.get()
        if item[0] == "done":
            done += 1
            tries += item[1]
            continue
        if item[0] in seen:
            continue
        seen.add(item[0])
        number += 1
        path = save(args.out, number, item)
        print("finding %d: %s -> %s" % (number, item[0], path), flush=True)
    for p in procs:
        p.join()
    print("%d tries, %d distinct findings" % (tries, number))
    return 1 if number else 0


if __name__ == "__main__":
    sys.exit(main())
