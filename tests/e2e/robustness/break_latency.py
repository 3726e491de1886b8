#!/usr/bin/env python3
"""The user's break request (SIGINT) ends every kind of long-running work at
once: each package below runs until it is stopped, gets SIGINT once its work
is under way, and must end with the break report, the dump and status 1
within BOUND seconds of the signal (a bound for a loaded machine; the usual
answer takes milliseconds).

    break_latency.py --zvr ZVR --nspack NSPACK
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

BOUND = 2.0
STARTUP = 0.3  # seconds before the signal: the work is under way by then
REPORT = b"DOSBreakHandler: quitting on user's request\n\nFunction stack:\n"

# (what, package source, whether standard input stays an open pipe)
CASES = [
    ("an endless branch loop", """
part {
  devInstallScript: func(partFrame, removeFrame) {
  forever:
    branch forever
  }
}
""", False),
    ("an endless loop of sends", """
part {
  nop: func() {
    push-constant nil
    return
  },
  devInstallScript: func(partFrame, removeFrame) {
  forever:
    get-var partFrame
    push 'nop
    send 0
    pop
    branch forever
  }
}
""", False),
    # An array that holds itself twice, printed 1000 levels deep: 2^1000
    # elements, all inside one call of Print.
    ("a long Print", """
@a = [@a, @a]
part {
  devInstallScript: func(partFrame, removeFrame) {
    push-constant 1000
    find-and-set-var 'printDepth
    push @a
    push 'Print
    call 1
    return
  }
}
""", False),
    # again: mov cx, 0FFFFh / rep stosb / jmp again; each REP STOSB is one
    # instruction of 65535 stores.
    ("a native REP loop", """
part {
  devInstallScript: func(partFrame, removeFrame) {
    push native(in: [], out: 'void) <B9 FF FF F3 AA EB F9>
    invoke 0
    return
  }
}
""", False),
    ("_GetChar waiting for input", """
part {
  devInstallScript: func(partFrame, removeFrame) {
    push '_GetChar
    call 0
    return
  }
}
""", True),
]


def run_case(zvr, nspack, folder, index, source, stdin_open):
    """Returns a list of what went wrong (empty when the case passes)."""
    src = os.path.join(folder, "p%d.nsa" % index)
    pkg = os.path.join(folder, "p%d.pkg" % index)
    with open(src, "w") as f:
        f.write(source)
    built = subprocess.run([nspack, "-o", pkg, src], capture_output=True)
    if built.returncode != 0:
        return ["nspack failed: " + built.stderr.decode("latin-1")]
    env = dict(os.environ)
    env.pop("SWITCHAR", None)
    proc = subprocess.Popen([zvr, os.path.basename(pkg)], cwd=folder, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if not stdin_open:
        proc.stdin.close()
        proc.stdin = None
    time.sleep(STARTUP)
    if proc.poll() is not None:
        return ["ended before the signal, status %d: %r" % (proc.returncode, proc.stderr.read()[:300])]
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    try:
        _, err = proc.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return ["no end within %g s of SIGINT" % BOUND]
    latency = time.monotonic() - sent
    problems = []
    if not err.startswith(REPORT):
        problems.append("standard error does not begin with the break report: %r" % err[:300])
    if proc.returncode != 1:
        problems.append("status %d, expected 1" % proc.returncode)
    print("  %.1f ms" % (latency * 1000))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zvr", required=True)
    ap.add_argument("--nspack", required=True)
    opts = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="zvr-break-") as folder:
        for index, (what, source, stdin_open) in enumerate(CASES):
            print(what + ":")
            problems = run_case(os.path.abspath(opts.zvr), os.path.abspath(opts.nspack), folder, index,
                                source, stdin_open)
            for p in problems:
                print("  FAILED: " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
