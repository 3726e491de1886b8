#!/usr/bin/env python3
"""Fault injection for zvr, nsc, nspack and nsdump: each tool is run where its
environment fails it (a full device, a closed or broken standard output, a
file-size or memory limit, a signal, an endless or huge input, an output that
names an input) and must end with its documented status and message, within a
time bound, losing no file and leaving none behind.

    run_faults.py --zvr ZVR --nsc NSC --nspack NSPACK --nsdump NSDUMP
                  --tool TOOL [--sanitizers] [-k WORD] [-v]

TOOL picks one table of cases (zvr, nsc, nspack or nsdump); -k WORD runs only
the cases whose name holds WORD; -v prints the status and peak memory of each
passing case. --sanitizers says the programs are built with
AddressSanitizer, which reserves far more address space than any `ulimit -v`
allows: the memory-limit cases are left out. A case that needs what the
machine lacks (root, mknod) is skipped with a note. Exit status 0 when no case
failed, 1 otherwise; tests/fault/README.md says how a case is read.
"""

import argparse
import hashlib
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

# A refused input may cost the tool at most this much memory (peak RSS), and
# the watchdog stops a tool that goes beyond it.
PEAK_LIMIT_KB = 64 * 1024
# How long a run may take: every case here ends in well under a second when
# the tool behaves; an endless program that must stop gets the shorter bound.
DEFAULT_BOUND = 10.0
STOP_BOUND = 5.0
SPARSE_SIZE = 2 << 30
FILE_SIZE_LIMIT_KB = 64


# --- What a case puts into its scratch folder -------------------------------

@dataclass(frozen=True)
class Fixture:
    """A file made once per run (see FIXTURES), copied into the case's
    folder; as an expected content, that file's bytes."""
    name: str


@dataclass(frozen=True)
class Symlink:
    target: str


@dataclass(frozen=True)
class HardLink:
    of: str


@dataclass(frozen=True)
class Fifo:
    pass


@dataclass(frozen=True)
class Folder:
    pass


@dataclass(frozen=True)
class Sparse:
    size: int


@dataclass(frozen=True)
class FullDevice:
    """A private copy of /dev/full's node (root only), so that a tool which
    wrongly removes it removes nothing of the system's."""


# --- What a run must show ----------------------------------------------------

@dataclass
class Expect:
    """One acceptable outcome. stderr (and stdout when given) is exact text
    (str) or a pattern that must match it whole; creates names every file the
    run may add (value None: any contents); changes, every existing file whose
    contents may change, with its new contents."""
    status: int
    stderr: object = ""
    stdout: object = None
    creates: dict = field(default_factory=dict)
    changes: dict = field(default_factory=dict)
    label: str = ""


@dataclass
class Case:
    name: str
    cmd: list                    # first item a tool's key
    expect: object               # an Expect, or a list of acceptable ones
    files: dict = field(default_factory=dict)
    stdin: str = None            # None: /dev/null; else a path (relative: in the folder)
    stdout: object = "capture"   # "capture", "full", "closed", "broken-pipe", ("file", NAME)
    merge_stderr: bool = False   # 2>&1
    file_size_kb: int = None     # ulimit -f, SIGXFSZ ignored
    memory_kb: object = None     # ulimit -v: a number, or a list of caps to scan
    env: dict = field(default_factory=dict)
    bound: float = DEFAULT_BOUND
    peak: bool = False           # peak memory must stay under PEAK_LIMIT_KB
    feed: str = None             # a FIFO of the folder, written endlessly
    feed_prefix: bytes = b""
    drain: str = None            # a FIFO of the folder, read; drained bytes checked
    drained: object = None
    send: tuple = None           # (signal, "tool" | "group"), once zvr runs under nsc --run
    needs_label: str = None      # a scan must have met the outcome of this label
    needs_root: bool = False
    watch: tuple = ()            # folders outside the scratch folder that must gain no entry


def pattern(text):
    return re.compile(text, re.DOTALL)


# zvr's report of a failed write of standard output: during a script the
# function stack follows, as after every fatal error.
ZVR_WRITE_FAILED = "main: can't write standard output\n"
ZVR_WRITE_FAILED_IN_SCRIPT = pattern(r"main: can't write standard output\n\nFunction stack:\n(\d+: [^\n]*\n)+")
ZVR_WRITE_FAILED_ANYWHERE = pattern(r"main: can't write standard output\n(\nFunction stack:\n(\d+: [^\n]*\n)+)?")
# Under a low cap the dynamic loader itself may fail (status 127): the cap
# is below what the program needs to start, which says nothing of it.
NO_START = Expect(127, pattern(r".*"), label="no start")


def too_large(tool, name):
    return pattern(r"%s: %s: too large \(at most \d+ bytes\)\n" % (tool, name))


def usage_error(tool, message):
    return pattern(r"%s: %s\n(Try '%s --help'\.\n)?" % (tool, re.escape(message), tool))


# --- Fixtures: the programs and packages the cases run on ---------------------

def write_functions_text(path, count, groups_of=1000):
    """A package text of COUNT small functions, the install script calling one
    (it prints 2); written as it is made, so the driver's own memory stays
    small (its peak is part of every child's peak RSS)."""
    with open(path, "w") as f:
        for i in range(count):
            f.write("@f%d = func(x) {\n  get-var x\n  push-constant %d\n  freq-func add\n  return\n}\n" % (i, i % 1000))
        groups = (count + groups_of - 1) // groups_of
        for g in range(groups):
            f.write("@g%d = [%s]\n" % (g, ", ".join("@f%d" % i for i in range(g * groups_of, min(count, (g + 1) * groups_of)))))
        f.write("part {\n  fns: [%s],\n" % ", ".join("@g%d" % g for g in range(groups)))
        f.write("  devInstallScript: func(partFrame, removeFrame) {\n    push-constant 1\n    push @f1\n"
                "    invoke 1\n    push 'Print\n    call 1\n    return\n  }\n}\n")


def write_spaces_source(path, size):
    with open(path, "wb") as f:
        for _ in range(size // (1 << 20)):
            f.write(b" " * (1 << 20))
        f.write(b"Print(1);\n")


def write_functions_source(path, count):
    with open(path, "w") as f:
        for i in range(count):
            f.write("func F%d(x) begin local y := x * %d; return y + %d; end;\n" % (i, i % 100, i))
        f.write("Print(F1(1));\n")


# name -> bytes, a function of the path, or a command (a tool's key first)
# run in the fixture folder.
FIXTURES = {
    "hi.ns": b'Print("hi");\n',
    "hi.pkg": ["nsc", "hi.ns", "-o", "hi.pkg"],
    "hi.nsa": ["nsdump", "hi.pkg", "-o", "hi.nsa"],
    # endless output, one "7" a line
    "sevens.ns": b"loop Print(7);\n",
    "sevens.pkg": ["nsc", "sevens.ns", "-o", "sevens.pkg"],
    "loop.ns": b"local i := 0;\nloop begin i := i + 1; end;\n",
    "err.ns": b'Print("printed before the error");\nlocal x := 1 + nil;\n',
    "err.pkg": ["nsc", "-w", "err.ns", "-o", "err.pkg"],
    "notframe.ns": b'Print("printed before the report");\n_PrintFrameMap(5);\n',
    "notframe.pkg": ["nsc", "-w", "notframe.ns", "-o", "notframe.pkg"],
    "gc.ns": b"for i := 1 to 3000 do begin local a := Array(10, i); Print(i); end;\n",
    "gc.pkg": ["nsc", "-w", "gc.ns", "-o", "gc.pkg"],
    # a package of about 300 KB
    "big.ns": b'local s := "' + b"a" * 300000 + b'";\nPrint(StrLen(s));\n',
    "p.nsa": b"part {\n  devInstallScript: func(partFrame, removeFrame) { return }\n}\n",
    "p.pkg": ["nspack", "p.nsa", "-o", "p.pkg"],
    # about 280 KB of package, 1.5 MB of dump
    "f2000.nsa": lambda path: write_functions_text(path, 2000),
    "f2000.pkg": ["nspack", "f2000.nsa", "-o", "f2000.pkg"],
    # 2.8 MB of package, 15 MB of dump: more than a few MB of memory to handle
    "f.nsa": lambda path: write_functions_text(path, 20000),
    "f.pkg": ["nspack", "f.nsa", "-o", "f.pkg"],
    "dump.nsa": ["nsdump", "f.pkg", "-o", "dump.nsa"],
    "funcs.ns": lambda path: write_functions_source(path, 5000),
    # a source of 30 MB, most of it spaces: its text alone fills a small cap
    "spaces.ns": lambda path: write_spaces_source(path, 30 << 20),
}


class Fixtures:
    def __init__(self, folder, tools):
        self.folder = folder
        self.tools = tools
        os.makedirs(folder)

    def path(self, name):
        path = os.path.join(self.folder, name)
        if os.path.exists(path):
            return path
        maker = FIXTURES[name]
        if isinstance(maker, bytes):
            with open(path, "wb") as f:
                f.write(maker)
        elif callable(maker):
            maker(path)
        else:
            for word in maker[1:]:
                if word in FIXTURES and word != name:
                    self.path(word)
            done = subprocess.run([self.tools[maker[0]]] + maker[1:], cwd=self.folder, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
            if done.returncode != 0 or not os.path.exists(path):
                raise RuntimeError("can't make the fixture %s: %s" % (name, done.stderr.decode("latin-1")))
        return path

    def bytes(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


# --- The scratch folder and its listing ---------------------------------------

def make_files(folder, files, fixtures):
    for name, made in files.items():
        path = os.path.join(folder, name)
        if isinstance(made, bytes):
            with open(path, "wb") as f:
                f.write(made)
        elif isinstance(made, Fixture):
            # a copy: a tool that wrongly writes its input must not spoil
            # the fixture for the cases after it
            shutil.copyfile(fixtures.path(made.name), path)
        elif isinstance(made, Symlink):
            os.symlink(made.target, path)
        elif isinstance(made, HardLink):
            os.link(os.path.join(folder, made.of), path)
        elif isinstance(made, Fifo):
            os.mkfifo(path)
        elif isinstance(made, Folder):
            os.mkdir(path)
        elif isinstance(made, Sparse):
            with open(path, "wb") as f:
                f.truncate(made.size)
        elif isinstance(made, FullDevice):
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        else:
            raise TypeError(made)


def file_digest(path, size):
    # Large files (fixtures, the sparse file) are told apart by inode and
    # time of change, which any write alters; small ones by their bytes.
    if size > (4 << 20):
        st = os.lstat(path)
        return ("meta", st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def listing(folder):
    """Every entry under FOLDER (links not followed): its kind and, for a
    regular file, its size and contents."""
    entries = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("symlink", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = ("file", st.st_size, file_digest(path, st.st_size))
            elif stat.S_ISCHR(st.st_mode):
                entries[rel] = ("device", st.st_rdev)
            elif stat.S_ISFIFO(st.st_mode):
                entries[rel] = ("fifo",)
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("folder",)
            else:
                entries[rel] = ("other", stat.S_IFMT(st.st_mode))
    return entries


def describe(entry):
    if entry[0] == "file":
        return "a file of %d bytes" % entry[1]
    if entry[0] == "symlink":
        return "a link to %s" % entry[1]
    return "a " + entry[0]


def content_error(what, actual, wanted, fixtures):
    """None when ACTUAL (bytes) is what WANTED asks for, else why not."""
    if wanted is None:
        return None
    if isinstance(wanted, Fixture):
        wanted = fixtures.bytes(wanted.name)
    if callable(wanted):
        return wanted(actual)
    if isinstance(wanted, re.Pattern):
        if wanted.fullmatch(actual.decode("latin-1")):
            return None
        return "%s is %s; expected /%s/" % (what, shorten(actual), wanted.pattern)
    if isinstance(wanted, str):
        wanted = wanted.encode("latin-1")
    if actual == wanted:
        return None
    return "%s is %s; expected %s" % (what, shorten(actual), shorten(wanted))


def shorten(data, limit=300):
    text = data.decode("latin-1") if isinstance(data, bytes) else data
    if len(text) > limit:
        text = text[:limit] + "... (%d bytes)" % len(data)
    return repr(text)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def listing_errors(folder, before, after, expect, fixtures):
    errors = []
    for rel, entry in before.items():
        if rel not in after:
            errors.append("%s (%s) was removed" % (rel, describe(entry)))
        elif after[rel][0] != entry[0] or (entry[0] != "file" and after[rel] != entry):
            errors.append("%s was %s, is now %s" % (rel, describe(entry), describe(after[rel])))
        elif rel in expect.changes:
            error = content_error(rel, read_file(os.path.join(folder, rel)), expect.changes[rel], fixtures)
            if error:
                errors.append(error)
        elif after[rel] != entry:
            errors.append("%s changed: was %s, is now %s" % (rel, describe(entry), describe(after[rel])))
    for rel, entry in after.items():
        if rel in before:
            continue
        if rel not in expect.creates:
            errors.append("%s (%s) was left behind" % (rel, describe(entry)))
        elif entry[0] != "file":
            errors.append("%s is %s, not a file" % (rel, describe(entry)))
        else:
            error = content_error(rel, read_file(os.path.join(folder, rel)), expect.creates[rel], fixtures)
            if error:
                errors.append(error)
    for rel in expect.creates:
        if rel not in after:
            errors.append("%s was not written" % rel)
    return errors


# --- Running one case -----------------------------------------------------------

def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        pass
    # kernels without the children file: every process's parent
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def process_state(pid):
    """The state letter of a live process, None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


class Feeder(threading.Thread):
    """Writes PREFIX and then zeros into a FIFO until its reader goes away:
    an endless stream."""

    def __init__(self, path, prefix):
        super().__init__(daemon=True)
        self.path, self.prefix, self.written = path, prefix, 0

    def run(self):
        try:
            with open(self.path, "wb", buffering=0) as f:
                if self.prefix:
                    f.write(self.prefix)
                block = bytes(1 << 16)
                while self.written < (8 << 30):
                    self.written += f.write(block)
        except OSError:
            pass

    def finish(self):
        # A tool that never opened the FIFO leaves the writer blocked in
        # open: open the other end for a moment to let it go.
        if self.is_alive():
            try:
                fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
                self.join(0.2)
                os.close(fd)
            except OSError:
                pass
        self.join(2)


class Drainer(threading.Thread):
    """Reads a FIFO to its end: what a tool wrote through it."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.data = path, bytearray()

    def run(self):
        try:
            with open(self.path, "rb", buffering=0) as f:
                while True:
                    block = f.read(1 << 16)
                    if not block:
                        break
                    self.data += block
        except OSError:
            pass

    def finish(self):
        if self.is_alive():
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
                os.close(fd)
            except OSError:
                pass
        self.join(2)


@dataclass
class Outcome:
    status: object = None        # exit status; "signal N" when killed
    stdout: bytes = b""
    stderr: bytes = b""
    peak_kb: int = 0
    errors: list = field(default_factory=list)  # faults of the run whatever it was expected to do
    seconds: float = 0.0


class Runner:
    def __init__(self, tools, fixtures, root):
        self.tools, self.fixtures, self.root = tools, fixtures, root
        self.count = 0

    def run(self, case, memory_kb=None):
        """Runs CASE once in a fresh folder; returns its Outcome and the
        errors of every expectation (a list per Expect)."""
        self.count += 1
        folder = os.path.join(self.root, "case%03d" % self.count)
        os.mkdir(folder)
        os.mkdir(os.path.join(folder, "tmp"))
        make_files(folder, case.files, self.fixtures)
        before = listing(folder)
        watched = {w: set(os.listdir(w)) for w in case.watch}
        outcome = Outcome()

        env = {k: v for k, v in os.environ.items() if k not in ("SWITCHAR", "ZVR_SOURCE_POSITIONS")}
        env["TMPDIR"] = os.path.join(folder, "tmp")
        env.update(case.env)

        captures = os.path.join(self.root, "captures%03d" % self.count)
        os.mkdir(captures)
        opened = []

        def open_for(path, mode):
            f = open(path, mode)
            opened.append(f)
            return f

        stdin = subprocess.DEVNULL
        if case.stdin is not None:
            stdin = open_for(os.path.join(folder, case.stdin), "rb")
        stdout_file = os.path.join(captures, "stdout")
        pipe_write = None
        if case.stdout == "capture" or case.stdout == "closed":
            stdout = open_for(stdout_file, "wb")
        elif case.stdout == "full":
            stdout = open_for("/dev/full", "wb")
        elif case.stdout == "broken-pipe":
            pipe_read, pipe_write = os.pipe()
            os.close(pipe_read)  # no reader: every write fails with EPIPE
            stdout = pipe_write
        else:
            stdout = open_for(os.path.join(folder, case.stdout[1]), "wb")
        stderr_file = os.path.join(captures, "stderr")
        stderr = subprocess.STDOUT if case.merge_stderr else open_for(stderr_file, "wb")

        def prepare():
            # In the child, before exec: the faults a shell would set up.
            if case.stdout == "broken-pipe":
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
            if case.file_size_kb is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_size_kb * 1024,) * 2)
            if memory_kb is not None:
                resource.setrlimit(resource.RLIMIT_AS, (memory_kb * 1024,) * 2)
            if case.stdout == "closed":
                os.close(1)

        argv = [self.tools[case.cmd[0]]] + case.cmd[1:]
        start = time.monotonic()
        try:
            proc = subprocess.Popen(argv, cwd=folder, env=env, stdin=stdin, stdout=stdout, stderr=stderr,
                                    preexec_fn=prepare, start_new_session=True)
        except OSError:
            if memory_kb is None:
                raise
            proc = None  # the cap leaves no room to map the program
        finally:
            for f in opened:
                f.close()
            if pipe_write is not None:
                os.close(pipe_write)
        if proc is None:
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(captures, ignore_errors=True)
            outcome.status = "no start"
            return outcome, [(NO_START, [])]
        helper = None
        if case.feed:
            helper = Feeder(os.path.join(folder, case.feed), case.feed_prefix)
        elif case.drain:
            helper = Drainer(os.path.join(folder, case.drain))
        if helper:
            helper.start()

        zvr = None
        if case.send:
            zvr = self.send_when_running(proc, case, folder, outcome)
        status = self.wait(proc, case, outcome, start)
        outcome.seconds = time.monotonic() - start
        if helper:
            helper.finish()
        if zvr is not None:
            state = process_state(zvr)
            if state is not None and state != "Z":
                outcome.errors.append("zvr (pid %d) still runs after nsc ended" % zvr)
                os.kill(zvr, signal.SIGKILL)
        outcome.status = status
        outcome.stdout = read_file(stdout_file) if os.path.exists(stdout_file) else b""
        outcome.stderr = read_file(stderr_file) if os.path.exists(stderr_file) else b""
        if case.peak and outcome.peak_kb > PEAK_LIMIT_KB:
            outcome.errors.append("peak memory %d KB, over the bound of %d KB" % (outcome.peak_kb, PEAK_LIMIT_KB))
        if case.drain and helper:
            error = content_error("what was written through the FIFO", bytes(helper.data), case.drained,
                                  self.fixtures)
            if error:
                outcome.errors.append(error)

        after = listing(folder)
        for w, names in watched.items():
            for name in sorted(set(os.listdir(w)) - names):
                outcome.errors.append("%s was left behind" % os.path.join(w, name))
        expects = case.expect if isinstance(case.expect, list) else [case.expect]
        verdicts = []
        for expect in expects:
            errors = []
            if status != expect.status:
                errors.append("status %s; expected %s" % (status, expect.status))
            error = content_error("stderr", outcome.stderr, expect.stderr, self.fixtures)
            if error and not case.merge_stderr:
                errors.append(error)
            error = content_error("stdout", outcome.stdout, expect.stdout, self.fixtures)
            if error:
                errors.append(error)
            errors += listing_errors(folder, before, after, expect, self.fixtures)
            verdicts.append((expect, errors))
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(captures, ignore_errors=True)
        return outcome, verdicts

    def wait(self, proc, case, outcome, start):
        deadline = start + case.bound
        stopped = False
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if case.peak and not stopped:
                rss = resident_kb(proc.pid)
                if rss > PEAK_LIMIT_KB:
                    stopped = True
                    outcome.errors.append("stopped at %d KB of memory, over the bound of %d KB" % (rss, PEAK_LIMIT_KB))
                    os.killpg(proc.pid, signal.SIGKILL)
            if time.monotonic() > deadline:
                outcome.errors.append("still running after %.0f s: stopped" % case.bound)
                os.killpg(proc.pid, signal.SIGKILL)
                deadline = float("inf")
            time.sleep(0.005)
        proc.returncode = os.waitstatus_to_exitcode(status)
        # A child's maximum RSS includes the driver's own at the fork, which
        # stays far below the bound (see README.md).
        outcome.peak_kb = usage.ru_maxrss
        code = proc.returncode
        return code if code >= 0 else "signal %d" % -code

    def send_when_running(self, proc, case, folder, outcome):
        """nsc --run: waits until nsc's zvr runs the program, then sends the
        signal; returns zvr's pid."""
        sig, target = case.send
        deadline = time.monotonic() + 5
        zvr = None
        while time.monotonic() < deadline and proc.poll() is None:
            for child in children_of(proc.pid):
                try:
                    if os.path.basename(os.readlink("/proc/%d/exe" % child)) == "zvr":
                        zvr = child
                except OSError:
                    pass
            if zvr:
                break
            time.sleep(0.01)
        if zvr is None:
            outcome.errors.append("nsc started no zvr")
            return None
        time.sleep(0.2)  # the program's loop is under way
        if target == "group":
            os.killpg(proc.pid, sig)
        else:
            os.kill(proc.pid, sig)
        return zvr


# --- The tables -----------------------------------------------------------------

def write_failure_cases(tool, cmd, message, files=None):
    """The same write into a full device, a closed standard output and a
    broken pipe (SIGPIPE ignored)."""
    files = files or {}
    return [
        Case("%s into a full device" % " ".join(cmd[1:]), cmd, Expect(1, message), files=files, stdout="full"),
        Case("%s with standard output closed" % " ".join(cmd[1:]), cmd, Expect(1, message), files=files,
             stdout="closed"),
        Case("%s into a broken pipe" % " ".join(cmd[1:]), cmd, Expect(1, message), files=files,
             stdout="broken-pipe"),
    ]


def output_cases(tool, source, big_source, reference, extension):
    """The output file of nsc, nspack and nsdump when its write fails, and
    outputs that must be written through rather than replaced."""
    cmd_big = [tool, big_source.name, "-o", "out" + extension]
    small = {source.name: source}
    cases = [
        Case("file-size limit, a new output", cmd_big, Expect(1, "%s: can't write out%s\n" % (tool, extension)),
             files={big_source.name: big_source}, file_size_kb=FILE_SIZE_LIMIT_KB),
        Case("file-size limit, an older output kept", cmd_big,
             Expect(1, "%s: can't write out%s\n" % (tool, extension)),
             files={big_source.name: big_source, "out" + extension: b"the older output\n"},
             file_size_kb=FILE_SIZE_LIMIT_KB),
        # a temporary file beside the link's target would be one in /dev
        Case("a link to a full device as output, kept", [tool, source.name, "-o", "link"],
             Expect(1, "%s: can't write link\n" % tool), files=dict(small, link=Symlink("/dev/full")),
             watch=("/dev",)),
        Case("a device node as output, kept", [tool, source.name, "-o", "devfull"],
             Expect(1, "%s: can't write devfull\n" % tool), files=dict(small, devfull=FullDevice()),
             needs_root=True),
        Case("a link to a file as output, written through", [tool, source.name, "-o", "link"],
             Expect(0, changes={"older": reference}),
             files=dict(small, older=b"the older output\n", link=Symlink("older"))),
        Case("a FIFO as output, written through", [tool, source.name, "-o", "fifo"], Expect(0),
             files=dict(small, fifo=Fifo()), drain="fifo", drained=reference),
    ]
    return cases


def input_cases(tool, extension, stream_message=None):
    """Inputs a tool must refuse without reading them whole: huge, endless,
    not a file. STREAM_MESSAGE(name) gives the accepted reports of a stream
    when it is not only too_large."""
    if stream_message is None:
        stream_message = lambda name: [Expect(1, too_large(tool, name))]
    out = [] if tool == "nsdump" else ["-o", "out.pkg"]
    stdin_name = r"(-|<stdin>)"
    return [
        Case("a 2 GB sparse input", [tool, "sparse" + extension] + out, Expect(1, too_large(tool, "sparse" + re.escape(extension))),
             files={"sparse" + extension: Sparse(SPARSE_SIZE)}, peak=True),
        Case("/dev/zero as input", [tool, "/dev/zero"] + out, stream_message("/dev/zero"), peak=True),
        Case("an endless FIFO as input", [tool, "in" + extension] + out,
             stream_message("in" + re.escape(extension)), files={"in" + extension: Fifo()},
             feed="in" + extension, peak=True),
        Case("endless standard input", [tool, "-"] + out, stream_message(stdin_name), stdin="/dev/zero",
             peak=True),
        Case("a folder as input", [tool, "d"] + out, Expect(1, "%s: can't read d\n" % tool),
             files={"d": Folder()}, peak=True),
    ]


def same_file_cases(tool, source, extension):
    """An output that names an input, by any way the write would replace it."""
    src = "a" + extension
    refuse = lambda output, input: Expect(1, "%s: %s would overwrite the input %s\n" % (tool, output, input))
    cases = [
        Case("-o naming the input", [tool, src, "-o", src], refuse(src, src), files={src: source}),
        Case("-o naming a hard link of the input", [tool, src, "-o", "b.out"], refuse("b.out", src),
             files={src: source, "b.out": HardLink(src)}),
        Case("-o naming a link to the input", [tool, src, "-o", "l.out"], refuse("l.out", src),
             files={src: source, "l.out": Symlink(src)}),
        Case("-o naming the input by another path", [tool, src, "-o", "./" + src], refuse("./" + src, src),
             files={src: source}),
    ]
    if tool != "nsdump":
        # The default output is the input's name with .pkg: an input that
        # already ends in .pkg is its own output.
        cases.append(Case("an input named .pkg, no -o", [tool, "text.pkg"], refuse("text.pkg", "text.pkg"),
                          files={"text.pkg": source}))
    return cases


def memory_scan(name, cmd, files, caps, success, *out_of_memory):
    """Each cap makes another allocation fail, up to the first cap at which
    the work is done (SUCCESS); below it every run must give one of the
    OUT_OF_MEMORY reports, and one at least the report labelled so."""
    return Case(name, cmd, [success, *out_of_memory, NO_START], files=files, memory_kb=list(caps),
                needs_label="out of memory")


def zvr_cases():
    sevens = {"sevens.pkg": Fixture("sevens.pkg")}

    def sevens_only(data):
        # what reached the file before the limit: whole lines of "7" and
        # perhaps the first half of one
        if data and (b"7\n" * (len(data) // 2 + 1)).startswith(data):
            return None
        return "out.txt holds %s; expected lines of 7" % shorten(data)

    def report_after_output(data):
        wanted = b'"printed before the error"\nEnsureNumberOperands: invalid upper operand\n\nFunction stack:\n'
        return None if data.startswith(wanted) else "the log is %s; expected the output, then the report" % shorten(data)

    def collector_messages_in_order(data):
        lines = data.decode("latin-1").split("\n")
        if lines[-1] != "":
            return "the log does not end with a line end"
        numbers, messages, first_message_at = [], 0, None
        for line in lines[:-1]:
            if line.isdigit():
                numbers.append(int(line))
            elif re.fullmatch(r"\*\*\* GCEntryPoint: (before|after) \d+", line):
                messages += 1
                if first_message_at is None:
                    first_message_at = len(numbers)
            else:
                return "the log has a broken line %r" % line
        if numbers != list(range(1, 3001)):
            return "the log's numbers are not 1 to 3000 in order"
        if messages == 0 or not first_message_at:
            return "no output before the first collector message (%d messages)" % messages
        return None

    cases = [
        Case("an endless program into a full device", ["zvr", "sevens.pkg"], Expect(1, ZVR_WRITE_FAILED_IN_SCRIPT),
             files=sevens, stdout="full", bound=STOP_BOUND),
        Case("an endless program, /O a full device", ["zvr", "sevens.pkg", "/O", "/dev/full"],
             Expect(1, ZVR_WRITE_FAILED_IN_SCRIPT), files=sevens, bound=STOP_BOUND),
        Case("an endless program, standard output closed", ["zvr", "sevens.pkg"],
             Expect(1, ZVR_WRITE_FAILED_IN_SCRIPT), files=sevens, stdout="closed", bound=STOP_BOUND),
        Case("an endless program into a broken pipe", ["zvr", "sevens.pkg"], Expect(1, ZVR_WRITE_FAILED_IN_SCRIPT),
             files=sevens, stdout="broken-pipe", bound=STOP_BOUND),
        Case("an endless program, /O under a file-size limit", ["zvr", "sevens.pkg", "/O", "out.txt"],
             Expect(1, ZVR_WRITE_FAILED_IN_SCRIPT, creates={"out.txt": sevens_only}), files=sevens,
             file_size_kb=FILE_SIZE_LIMIT_KB, bound=STOP_BOUND),
        # The output is still in the buffer when the scripts end.
        Case("a short program into a full device", ["zvr", "hi.pkg"], Expect(1, ZVR_WRITE_FAILED_ANYWHERE),
             files={"hi.pkg": Fixture("hi.pkg")}, stdout="full"),
        Case("the usage text into a full device", ["zvr"], Expect(1, ZVR_WRITE_FAILED), stdout="full"),
        Case("the usage text, standard output closed", ["zvr", "/?"], Expect(1, ZVR_WRITE_FAILED), stdout="closed"),
        Case("a report after earlier output, 2>&1 into a file", ["zvr", "err.pkg"],
             Expect(1, None, creates={"log": report_after_output}), files={"err.pkg": Fixture("err.pkg")},
             stdout=("file", "log"), merge_stderr=True),
        Case("_PrintFrameMap's report after earlier output, 2>&1 into a file", ["zvr", "notframe.pkg"],
             Expect(0, None, creates={"log": b'"printed before the report"\n*** Igfn_PrintFrameMap: Not a frame\n'}),
             files={"notframe.pkg": Fixture("notframe.pkg")}, stdout=("file", "log"), merge_stderr=True),
        Case("/G messages among the output, 2>&1 into a file", ["zvr", "/G", "gc.pkg"],
             Expect(0, None, creates={"log": collector_messages_in_order}), files={"gc.pkg": Fixture("gc.pkg")},
             stdout=("file", "log"), merge_stderr=True),
        memory_scan("ulimit -v: a package of 20,000 functions", ["zvr", "f.pkg"], {"f.pkg": Fixture("f.pkg")},
                    range(4000, 24000, 100), Expect(0, "", stdout="2\n", label="runs"),
                    Expect(1, "InstallPackage: not enough memory for f.pkg\n", label="out of memory"),
                    Expect(1, "main: can't allocate memory for heap\n", label="no heap"),
                    # Just above the cap that lets the program start, the C
                    # library has no room for the open file's buffer.
                    Expect(1, "InstallPackage: can't open package f.pkg\n", label="no room to open")),
        Case("a 2 GB sparse package", ["zvr", "sparse.pkg"], Expect(1, "InstallPackage: not a package: sparse.pkg\n"),
             files={"sparse.pkg": Sparse(SPARSE_SIZE)}, peak=True),
        Case("/dev/zero as a package", ["zvr", "/dev/zero"], Expect(1, "InstallPackage: not a package: /dev/zero\n"),
             env={"SWITCHAR": "-"}, peak=True),
        Case("an endless FIFO as a package", ["zvr", "in.pkg"],
             Expect(1, pattern(r"InstallPackage: (malformed package|not a package): in\.pkg\n")),
             files={"in.pkg": Fifo()}, feed="in.pkg", feed_prefix=b"package0", peak=True),
        Case("a folder as a package", ["zvr", "d"], Expect(1, "InstallPackage: not a package: d\n"),
             files={"d": Folder()}),
    ]
    return cases


def nsc_cases():
    hi = {"hi.ns": Fixture("hi.ns")}
    loop = {"loop.ns": Fixture("loop.ns")}
    cases = write_failure_cases("nsc", ["nsc", "hi.ns", "-o", "-"], "nsc: can't write -\n", hi)
    cases += [
        Case("hi.ns -o - into a file", ["nsc", "hi.ns", "-o", "-"], Expect(0, stdout=Fixture("hi.pkg")), files=hi),
        Case("standard input without -o", ["nsc", "-"], Expect(1, usage_error("nsc", "reading standard input needs -o OUTPUT")),
             files=hi, stdin="hi.ns"),
    ]
    cases += output_cases("nsc", Fixture("hi.ns"), Fixture("big.ns"), Fixture("hi.pkg"), ".pkg")
    cases += input_cases("nsc", ".ns")
    cases += same_file_cases("nsc", b'Print("hi");\n', ".ns")
    cases += [
        Case("-o naming the second source", ["nsc", "a.ns", "b.ns", "-o", "b.ns"],
             Expect(1, "nsc: b.ns would overwrite the input b.ns\n"),
             files={"a.ns": b'Print("a");\n', "b.ns": b'Print("b");\n'}),
        memory_scan("ulimit -v: a program of 5,000 functions", ["nsc", "funcs.ns", "-o", "funcs.pkg"],
                    {"funcs.ns": Fixture("funcs.ns")}, range(8000, 160000, 4000),
                    Expect(0, "", creates={"funcs.pkg": None}, label="compiles"),
                    Expect(1, "nsc: out of memory\n", label="out of memory")),
        memory_scan("ulimit -v: a source of 30 MB", ["nsc", "spaces.ns", "-o", "spaces.pkg"],
                    {"spaces.ns": Fixture("spaces.ns")}, range(8000, 200000, 8000),
                    Expect(0, "", creates={"spaces.pkg": None}, label="compiles"),
                    Expect(1, "nsc: out of memory\n", label="out of memory")),
        Case("--run into a full device", ["nsc", "--run", "hi.ns"], Expect(1, ZVR_WRITE_FAILED_ANYWHERE), files=hi,
             stdout="full"),
        Case("--run, an endless program into a broken pipe", ["nsc", "--run", "sevens.ns"],
             Expect(1, ZVR_WRITE_FAILED_IN_SCRIPT), files={"sevens.ns": Fixture("sevens.ns")}, stdout="broken-pipe",
             bound=STOP_BOUND),
        Case("--run hi.ns -- /O out.txt", ["nsc", "--run", "hi.ns", "--", "/O", "out.txt"],
             Expect(0, creates={"out.txt": b'"hi"\n'}), files=hi),
    ]
    # A zvr option that needs a value, last: it would take the temporary
    # package's path as its value.
    for option, switchar in (("/O", None), ("/I", None), ("/h", None), ("-o", "-")):
        cases.append(Case("--run hi.ns -- %s%s" % (option, " under SWITCHAR=-" if switchar else ""),
                          ["nsc", "--run", "hi.ns", "--", option],
                          Expect(1, usage_error("nsc", "zvr option %s needs a value" % option)), files=hi,
                          env={"SWITCHAR": switchar} if switchar else {}))
    # A signal to nsc reaches zvr, and nsc removes its package and ends
    # with zvr's status.
    for sig, target in ((signal.SIGTERM, "tool"), (signal.SIGHUP, "tool"), (signal.SIGTERM, "group")):
        cases.append(Case("--run, %s to %s" % (sig.name, "nsc" if target == "tool" else "nsc's process group"),
                          ["nsc", "--run", "loop.ns"], Expect(128 + sig, ""), files=loop,
                          send=(sig, target)))
    cases.append(Case("--run, SIGINT to nsc", ["nsc", "--run", "loop.ns"],
                      Expect(1, pattern(r"DOSBreakHandler: quitting on user's request\n\nFunction stack:\n.*")),
                      files=loop, send=(signal.SIGINT, "tool")))
    return cases


def nspack_cases():
    p = {"p.nsa": Fixture("p.nsa")}
    cases = write_failure_cases("nspack", ["nspack", "p.nsa", "-o", "-"], "nspack: can't write -\n", p)
    cases += [
        Case("p.nsa -o - into a file", ["nspack", "p.nsa", "-o", "-"], Expect(0, stdout=Fixture("p.pkg")), files=p),
        Case("standard input without -o", ["nspack", "-"],
             Expect(1, usage_error("nspack", "reading standard input needs -o OUTPUT")), files=p, stdin="p.nsa"),
    ]
    cases += output_cases("nspack", Fixture("p.nsa"), Fixture("f2000.nsa"), Fixture("p.pkg"), ".pkg")
    cases += input_cases("nspack", ".nsa")
    cases += same_file_cases("nspack", FIXTURES["p.nsa"], ".nsa")
    cases.append(memory_scan("ulimit -v: a text of 20,000 functions", ["nspack", "dump.nsa", "-o", "again.pkg"],
                             {"dump.nsa": Fixture("dump.nsa")}, range(8000, 264000, 16000),
                             Expect(0, "", creates={"again.pkg": Fixture("f.pkg")}, label="assembles"),
                             Expect(1, "nspack: out of memory\n", label="out of memory")))
    return cases


def nsdump_cases():
    hi = {"hi.pkg": Fixture("hi.pkg")}
    cases = write_failure_cases("nsdump", ["nsdump", "hi.pkg"], "nsdump: can't write -\n", hi)
    # a dump far larger than a pipe's buffer
    cases += write_failure_cases("nsdump", ["nsdump", "f2000.pkg", "-o", "-"], "nsdump: can't write -\n",
                                 {"f2000.pkg": Fixture("f2000.pkg")})
    cases += output_cases("nsdump", Fixture("hi.pkg"), Fixture("f2000.pkg"), Fixture("hi.nsa"), ".nsa")

    def stream(name):
        # A stream of zeros may be refused at its first bytes.
        return [Expect(1, too_large("nsdump", name)),
                Expect(1, pattern(r"nsdump: %s: not a package\b[^\n]*\n" % name))]

    cases += input_cases("nsdump", ".pkg", stream)
    cases += same_file_cases("nsdump", Fixture("hi.pkg"), ".pkg")
    cases.append(memory_scan("ulimit -v: a package of 20,000 functions", ["nsdump", "f.pkg", "-o", "again.nsa"],
                             {"f.pkg": Fixture("f.pkg")}, range(8000, 160000, 4000),
                             Expect(0, "", creates={"again.nsa": None}, label="dumps"),
                             Expect(1, "nsdump: out of memory\n", label="out of memory")))
    return cases


TABLES = {"zvr": zvr_cases, "nsc": nsc_cases, "nspack": nspack_cases, "nsdump": nsdump_cases}


# --- Judging ----------------------------------------------------------------------

def passed(outcome, verdicts):
    """The label of the expectation met, or None."""
    if outcome.errors:
        return None
    for expect, errors in verdicts:
        if not errors:
            return expect.label or "ok"
    return None


def report(outcome, verdicts):
    lines = ["    status %s, %.2f s, peak %d KB" % (outcome.status, outcome.seconds, outcome.peak_kb)]
    if outcome.stderr:
        lines.append("    stderr: " + shorten(outcome.stderr))
    lines += ["    " + e for e in outcome.errors]
    for expect, errors in verdicts:
        head = "    expected%s: " % (" (%s)" % expect.label if expect.label else "")
        lines += [head + e for e in errors]
    return "\n".join(lines)


def run_case(runner, case, sanitizers):
    """Returns (state, note): state "pass", "fail" or "skip"."""
    if case.needs_root:
        if os.geteuid() != 0:
            return "skip", "needs root for mknod"
        probe = os.path.join(runner.root, "probe-devfull")
        try:
            make_files(runner.root, {"probe-devfull": FullDevice()}, runner.fixtures)
            fd = os.open(probe, os.O_WRONLY)
            try:
                os.write(fd, b"x")
                return "skip", "a private device node does not act as /dev/full here"
            except OSError:
                pass
            finally:
                os.close(fd)
        except OSError as e:
            return "skip", "no mknod here (%s)" % e.strerror
        finally:
            if os.path.lexists(probe):
                os.unlink(probe)
    if case.peak and resource.getrusage(resource.RUSAGE_SELF).ru_maxrss > PEAK_LIMIT_KB // 2:
        return "fail", "the driver itself grew too large to measure a peak of %d KB" % PEAK_LIMIT_KB
    if not isinstance(case.memory_kb, list):
        outcome, verdicts = runner.run(case)
        if passed(outcome, verdicts):
            return "pass", "status %s, peak %d KB" % (outcome.status, outcome.peak_kb)
        return "fail", report(outcome, verdicts)
    if sanitizers:
        return "skip", "no ulimit -v under the sanitizers"
    # A scan: every cap must give one of the outcomes; the scan ends at the
    # first cap at which the work is done.
    seen = {}
    for cap in case.memory_kb:
        outcome, verdicts = runner.run(case, memory_kb=cap)
        label = passed(outcome, verdicts)
        if label is None:
            return "fail", "  at ulimit -v %d:\n%s" % (cap, report(outcome, verdicts))
        seen.setdefault(label, []).append(cap)
        if label == case.expect[0].label:
            break
    if case.needs_label not in seen:
        return "fail", "    no cap from %d to %d KB gave %r: %s" % (
            case.memory_kb[0], case.memory_kb[-1], case.needs_label,
            ", ".join("%s at %d-%d KB" % (k, v[0], v[-1]) for k, v in seen.items()))
    return "pass", ", ".join("%s at %d-%d KB" % (k, v[0], v[-1]) for k, v in seen.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for tool in TABLES:
        parser.add_argument("--" + tool, required=True)
    parser.add_argument("--tool", required=True, choices=sorted(TABLES))
    parser.add_argument("--sanitizers", action="store_true")
    parser.add_argument("-k", dest="word", default="")
    parser.add_argument("-v", dest="verbose", action="store_true")
    args = parser.parse_args()
    tools = {t: os.path.abspath(getattr(args, t)) for t in TABLES}

    root = tempfile.mkdtemp(prefix="zvr-fault-%s-" % args.tool)
    started = time.monotonic()
    failed = 0
    try:
        runner = Runner(tools, Fixtures(os.path.join(root, "fixtures"), tools), root)
        for case in TABLES[args.tool]():
            if args.word not in case.name:
                continue
            case_start = time.monotonic()
            try:
                state, note = run_case(runner, case, args.sanitizers)
            except Exception as e:  # a fixture that can't be made, a facility that fails
                state, note = "fail", "    %s: %s" % (type(e).__name__, e)
            failed += state == "fail"
            line = "%-4s %s: %s (%.2f s)" % (state, args.tool, case.name, time.monotonic() - case_start)
            if state == "skip" or (state == "pass" and note and args.verbose):
                line += " -- " + note.strip()
            print(line)
            if state == "fail":
                print(note)
            sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%s: %d failed, %.1f s" % (args.tool, failed, time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
