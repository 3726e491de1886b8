#!/usr/bin/env python3
"""Runs the end-to-end cases (tests/e2e) against the wasm build under node:
the commands are the native build's own ctest commands for the e2e/ tests,
with zvr, nsc, nspack and nsdump of the wasm build put in place of the
native programs. Cases that send SIGINT are left out (a wasm program under
node gets no signal), and so are test scripts that send it and the cases
of nsc --run, which starts zvr as a process. Prints each failing case's
report and a closing "N passed, N failed, N skipped" line; exits 1 if any
case failed.

Usage: web/test/e2e_wasm.py WASM_BUILD_DIR NATIVE_BUILD_DIR [NAME_PATTERN]
"""

import concurrent.futures
import json
import os
import re
import stat
import subprocess
import sys

TOOLS = ("zvr", "nsc", "nspack", "nsdump")


def make_wrappers(build_dir):
    """A shell script per tool that runs its .js under node."""
    bin_dir = os.path.join(build_dir, "node-bin")
    os.makedirs(bin_dir, exist_ok=True)
    for tool in TOOLS:
        path = os.path.join(bin_dir, tool)
        with open(path, "w") as f:
            f.write('#!/bin/sh\nexec node "%s" "$@"\n' % os.path.join(build_dir, tool + ".js"))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return bin_dir


def e2e_tests(native_dir, pattern):
    """(name, command, working folder) of each e2e/ test that ctest knows."""
    listing = subprocess.run(["ctest", "--test-dir", native_dir, "--show-only=json-v1", "-R", "^e2e/"],
                             check=True, stdout=subprocess.PIPE).stdout
    found = []
    for test in json.loads(listing)["tests"]:
        if pattern is not None and not re.search(pattern, test["name"]):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        found.append((test["name"], test["command"], props.get("WORKING_DIRECTORY")))
    return found


def needs_processes(command):
    """A case with a sigint section, one that runs nsc --run (which starts
    zvr as a process, as no wasm program can), or a test script that sends
    SIGINT."""
    if command[-1].endswith(".case"):
        with open(command[-1], "rb") as f:
            lines = f.read().split(b"\n")
        if any(line.startswith(b"=== sigint") for line in lines):
            return True
        for i, line in enumerate(lines):
            if line.strip() == b"=== args" and i + 1 < len(lines) and b"--run" in lines[i + 1].split():
                return True
        return False
    scripts = [arg for arg in command if arg.endswith(".py")]
    for script in scripts:
        with open(script, "rb") as f:
            if b"SIGINT" in f.read():
                return True
    return False


def with_wasm_tools(command, bin_dir):
    out = list(command)
    for i in range(len(out) - 1):
        if out[i].startswith("--") and out[i][2:] in TOOLS:
            out[i + 1] = os.path.join(bin_dir, out[i][2:])
    return out


def main():
    wasm_dir = os.path.abspath(sys.argv[1])
    native_dir = os.path.abspath(sys.argv[2])
    pattern = sys.argv[3] if len(sys.argv) > 3 else None
    bin_dir = make_wrappers(wasm_dir)
    passed = failed = skipped = 0
    todo = []
    for name, command, cwd in e2e_tests(native_dir, pattern):
        if needs_processes(command):
            skipped += 1
        else:
            todo.append((name, with_wasm_tools(command, bin_dir), cwd))

    def run(test):
        done = subprocess.run(test[1], cwd=test[2], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for test, (status, report) in zip(todo, pool.map(run, todo)):
            if status == 0:
                passed += 1
            elif status == 77:
                skipped += 1
            else:
                failed += 1
                sys.stdout.write("FAIL %s\n%s\n" % (test[0], report))
    print("wasm e2e: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
