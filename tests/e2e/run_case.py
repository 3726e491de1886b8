#!/usr/bin/env python3
"""Runs one end-to-end case: a .case file that holds the input files of a run
and what the run must print.

A case file is a sequence of sections, each opened by a line "=== NAME [ARGS]".
Lines before the first section are comments. Sections:

  === file NAME       a file written into the case's scratch folder; a NAME
                      ending in .nsa is then assembled by nspack into the same
                      name with .pkg, one ending in .ns compiled by nsc
  === repeat NAME COUNT  the section's text appended COUNT times to the file
                      NAME (made if no file section gave it), "{i}" in it
                      replaced by 0, 1, ... COUNT - 1: for long programs
  === build           lines "TOOL ARGS..." run before the main command, each of
                      which must exit with status 0 (TOOL: zvr, nspack, nsdump, nsc)
  === run TOOL        the program under test (default zvr)
  === args            its arguments, one shell-quoted line (may be absent)
  === env             lines NAME=VALUE added to its environment
  === stdin           its standard input (default: empty)
  === stdin-open      keep standard input an open pipe that is never written
  === sigint SECONDS  send SIGINT after SECONDS and then wait for the end
  === timeout SECONDS how long the run may take (default 30)
  === stdout [noeol]  expected standard output (default: empty)
  === stderr [noeol]  expected standard error (default: empty)
  === status          expected exit status (default 0)
  === outfile NAME [noeol]   expected content of a file after the run
  === gc-timing       the case depends on when collections happen (option G's
                      figures); skipped (exit 77) when ZVR_E2E_SKIP_GC_TIMING
                      is set, as in the collect-at-every-allocation run

A section's text is its lines, each ended by a line end; "noeol" drops the
last line end. In args and build lines {dir} stands for the scratch folder.
The run's working folder is the scratch folder, so package names are plain
file names.
"""

import argparse
import difflib
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time


def parse_case(path):
    with open(path, "rb") as f:
        raw = f.read().decode("latin-1")
    lines = raw.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    sections = []
    current = None
    for line in lines:
        if line.startswith("=== "):
            words = line[4:].split()
            current = {"name": words[0], "args": words[1:], "lines": []}
            sections.append(current)
        elif current is not None:
            current["lines"].append(line)
    return sections


def section_text(section):
    text = "".join(l + "\n" for l in section["lines"])
    if "noeol" in section["args"] and text.endswith("\n"):
        text = text[:-1]
    return text


def show_diff(what, expected, actual):
    sys.stdout.write("--- %s differs:\n" % what)
    diff = difflib.unified_diff(
        expected.splitlines(True), actual.splitlines(True),
        "expected", "actual")
    for line in diff:
        if not line.endswith("\n"):
            line += "\n\\ no line end\n"
        sys.stdout.write(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zvr")
    ap.add_argument("--nspack")
    ap.add_argument("--nsdump")
    ap.add_argument("--nsc")
    ap.add_argument("case")
    opts = ap.parse_args()
    tools = {"zvr": opts.zvr, "nspack": opts.nspack,
             "nsdump": opts.nsdump, "nsc": opts.nsc}

    sections = parse_case(opts.case)
    if os.environ.get("ZVR_E2E_SKIP_GC_TIMING") and any(s["name"] == "gc-timing" for s in sections):
        print("skipped: depends on when collections happen")
        return 77
    expected = {"stdout": "", "stderr": "", "status": 0}
    outfiles = {}
    tool = "zvr"
    args = []
    env = dict(os.environ)
    env.pop("SWITCHAR", None)
    stdin = b""
    stdin_open = False
    sigint_after = None
    timeout = 30.0
    builds = []
    files = []

    with tempfile.TemporaryDirectory(prefix="zvr-e2e-") as scratch:
        def expand(text):
            return text.replace("{dir}", scratch)

        for s in sections:
            name = s["name"]
            if name == "file":
                files.append((s["args"][0], section_text(s)))
            elif name == "repeat":
                text = section_text(s)
                more = "".join(text.replace("{i}", str(i)) for i in range(int(s["args"][1])))
                for k, (fname, old) in enumerate(files):
                    if fname == s["args"][0]:
                        files[k] = (fname, old + more)
                        break
                else:
                    files.append((s["args"][0], more))
            elif name == "build":
                builds.extend(l for l in s["lines"] if l.strip())
            elif name == "run":
                tool = s["args"][0]
            elif name == "args":
                args = shlex.split(expand(" ".join(s["lines"])))
            elif name == "env":
                for l in s["lines"]:
                    if "=" in l:
                        k, v = l.split("=", 1)
                        env[k] = v
            elif name == "stdin":
                stdin = section_text(s).encode("latin-1")
            elif name == "stdin-open":
                stdin_open = True
            elif name == "sigint":
                sigint_after = float(s["args"][0])
            elif name == "timeout":
                timeout = float(s["args"][0])
            elif name in ("stdout", "stderr"):
                expected[name] = section_text(s)
            elif name == "status":
                expected["status"] = int(s["lines"][0].strip())
            elif name == "gc-timing":
                pass
            elif name == "outfile":
                outfiles[s["args"][0]] = section_text(s)
            else:
                print("unknown section: " + name)
                return 2

        def tool_path(t):
            p = tools.get(t)
            if not p:
                print("tool not built: " + t)
                sys.exit(2)
            return p

        for fname, text in files:
            full = os.path.join(scratch, fname)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(text.encode("latin-1"))
        for fname, _ in files:
            stem, ext = os.path.splitext(fname)
            if ext == ".nsa":
                builds.insert(0, "nspack %s -o %s.pkg" % (shlex.quote(fname), shlex.quote(stem)))
            elif ext == ".ns":
                builds.insert(0, "nsc %s -o %s.pkg" % (shlex.quote(fname), shlex.quote(stem)))
        for line in builds:
            words = shlex.split(expand(line))
            r = subprocess.run([tool_path(words[0])] + words[1:], cwd=scratch,
                               capture_output=True, timeout=60)
            if r.returncode != 0:
                print("build step failed: " + line)
                sys.stdout.write(r.stdout.decode("latin-1"))
                sys.stdout.write(r.stderr.decode("latin-1"))
                return 1

        cmd = [tool_path(tool)] + args
        proc = subprocess.Popen(cmd, cwd=scratch, env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            if sigint_after is not None or stdin_open:
                if not stdin_open:
                    proc.stdin.write(stdin)
                    proc.stdin.close()
                    proc.stdin = None  # so that communicate() leaves it alone
                if sigint_after is not None:
                    time.sleep(sigint_after)
                    proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=timeout)
            else:
                out, err = proc.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            print("timed out after %g s: %s" % (timeout, " ".join(cmd)))
            return 1

        ok = True
        actual = {"stdout": out.decode("latin-1"), "stderr": err.decode("latin-1")}
        for what in ("stdout", "stderr"):
            if actual[what] != expected[what]:
                show_diff(what, expected[what], actual[what])
                ok = False
        if proc.returncode != expected["status"]:
            print("--- exit status %d, expected %d" % (proc.returncode, expected["status"]))
            ok = False
        for fname, text in outfiles.items():
            full = os.path.join(scratch, fname)
            if not os.path.exists(full):
                print("--- output file missing: " + fname)
                ok = False
                continue
            with open(full, "rb") as f:
                got = f.read().decode("latin-1")
            if got != text:
                show_diff("file " + fname, text, got)
                ok = False
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
