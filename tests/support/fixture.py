"""What the copier's end-to-end, fault, kill and scale suites share: temporary
folders, running the copier, and snapshots of trees to compare.

The suites' scripts put this folder on sys.path before importing it:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""

import contextlib
import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
import time

# CTest reports a test that exits with this as skipped.
SKIPPED = 77

# The switches the program runs the copier with.
FIXED_SWITCHES = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]

# The name prefixes of the copier's temporary files and of the partial copies /z keeps.
TEMP_PREFIX = ".xcopy-tmp-"
PARTIAL_PREFIX = ".xcopy-part-"


def b(text):
    return text if isinstance(text, bytes) else os.fsencode(text)


def environment(**extra):
    """This process's environment without COPYCMD, which could preset /Y or /-Y
    and change what a run means, and with `extra` added."""
    env = dict(os.environ)
    env.pop("COPYCMD", None)
    env.update(extra)
    return env


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.rc = returncode
        self.stdout = stdout
        self.stderr = stderr

    @staticmethod
    def _lines(text):
        if text.endswith(b"\n"):
            text = text[:-1]
        return text.split(b"\n") if text else []

    @property
    def lines(self):
        """Standard output as a list of byte strings, one per LF-ended line."""
        return self._lines(self.stdout)

    @property
    def errors(self):
        return self._lines(self.stderr)


def run_program(line, cwd=None, env=None, stdin=subprocess.DEVNULL, timeout=60):
    """Runs `line` with no terminal anywhere and the environment of
    environment() unless `env` is given; returns its Result."""
    done = subprocess.run(line, cwd=cwd, stdin=stdin, capture_output=True, timeout=timeout,
                          env=environment() if env is None else env)
    return Result(done.returncode, done.stdout, done.stderr)


@contextlib.contextmanager
def scratch(prefix="xcopy-test-"):
    """A temporary folder that anyone may enter (cases run as an unprivileged
    user in it), removed afterwards even where a case took the permissions
    away from a folder inside it."""
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    try:
        yield folder
    finally:
        for root, dirs, _ in os.walk(folder):
            for d in dirs:
                path = os.path.join(root, d)
                if not os.path.islink(path):
                    with contextlib.suppress(OSError):  # too deep for a path, say
                        os.chmod(path, 0o755)
        shutil.rmtree(folder, ignore_errors=True)


def write(path, data=b"", mode=None, mtime_ns=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(b(data))
    if mode is not None:
        os.chmod(path, mode)
    if mtime_ns is not None:
        os.utime(path, ns=(mtime_ns, mtime_ns))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Digests:
    """Files' SHA-256 digests, each computed once per (device, inode, size,
    mtime): for trees whose files are only ever replaced, never rewritten in
    place. A fresh Digests reads every file again."""

    def __init__(self):
        self._known = {}

    def of(self, path, st):
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
        digest = self._known.get(key)
        if digest is None:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            self._known[key] = digest
        return digest

    def forget(self):
        self._known.clear()


def snapshot(top, times=False, digests=None):
    """Every entry under `top` as {relative path (bytes): (kind, mode, content[, mtime_ns])}.

    `kind` is "file", "dir", "link" or "special"; `content` is a file's bytes
    (its digest, with a Digests for `digests`), a link's target text, else None;
    a link has no mode. With `times`, every entry but a link ends with its
    modification time."""
    entries = {}
    top = b(top)
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, top)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entry = ("link", None, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entry = ("dir", stat.S_IMODE(st.st_mode), None)
            elif stat.S_ISREG(st.st_mode):
                content = digests.of(path, st) if digests is not None else read(path)
                entry = ("file", stat.S_IMODE(st.st_mode), content)
            else:
                entry = ("special", stat.S_IMODE(st.st_mode), None)
            if times and entry[0] != "link":
                entry += (st.st_mtime_ns,)
            entries[relative] = entry
    return entries


def data_of(entry):
    """What a copy of an entry in a snapshot taken with `times` must match: its
    kind, and for a file its content and modification time. None for None."""
    if entry is None:
        return None
    if entry[0] == "file":
        return ("file", entry[2], entry[3])
    return (entry[0],)


def temp_files(top):
    """The copier's temporary files anywhere under `top`, as paths of the type of `top`."""
    prefix = b(TEMP_PREFIX) if isinstance(top, bytes) else TEMP_PREFIX
    found = []
    for root, _, files in os.walk(top):
        found += [os.path.join(root, n) for n in files if n.startswith(prefix)]
    return found


def wait_until_stopped(process):
    """Waits until every thread of `process` is stopped by SIGSTOP."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir(f"/proc/{process.pid}/task"):
            try:
                with open(f"/proc/{process.pid}/task/{task}/stat") as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except FileNotFoundError:
                continue
        if all(state in "tTZX" for state in states):
            return
        time.sleep(0.001)
