#!/usr/bin/env python3
"""Runs the end-to-end cases (tests/e2e) against the wasm build under node:
zvr, nsc, nspack and nsdump of build-wasm/ stand in for the native programs.
Cases that send SIGINT are left out (a wasm program under node gets no
signal). Prints each failing case's report and a closing
"N passed, N failed, N skipped" line; exits 1 if any case failed.

Usage: web/test/e2e_wasm.py BUILD_DIR [CASE_PATTERN]
"""

import concurrent.futures
import os
import re
import stat
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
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


def cases(pattern):
    found = []
    for top, _, files in os.walk(os.path.join(ROOT, "tests", "e2e")):
        for name in files:
            if name.endswith(".case"):
                path = os.path.join(top, name)
                if pattern is None or re.search(pattern, path):
                    found.append(path)
    return sorted(found)


def sends_sigint(path):
    with open(path, "rb") as f:
        return any(line.startswith(b"=== sigint") for line in f)


def run(path, bin_dir):
    command = [sys.executable, os.path.join(ROOT, "tests", "e2e", "run_case.py")]
    for tool in TOOLS:
        command += ["--" + tool, os.path.join(bin_dir, tool)]
    command += ["--shared", os.path.join(ROOT, "..", "shared"), path]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def main():
    build_dir = os.path.abspath(sys.argv[1])
    pattern = sys.argv[2] if len(sys.argv) > 2 else None
    bin_dir = make_wrappers(build_dir)
    passed = failed = skipped = 0
    todo = []
    for path in cases(pattern):
        if sends_sigint(path):
            skipped += 1
        else:
            todo.append(path)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, (status, report) in zip(todo, pool.map(lambda p: run(p, bin_dir), todo)):
            name = os.path.relpath(path, os.path.join(ROOT, "tests", "e2e"))
            if status == 0:
                passed += 1
            elif status == 77:
                skipped += 1
            else:
                failed += 1
                sys.stdout.write("FAIL %s\n%s\n" % (name, report))
    print("wasm e2e: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
