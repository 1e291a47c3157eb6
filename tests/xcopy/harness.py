"""What every end-to-end case of the xcopy stand-in needs beyond the shared
fixture (tests/support/fixture.py, whose names the cases import from here):
the programs under test, running the copier as ourselves, as an unprivileged
user or on a terminal, and checks that report every difference of a run."""

import os
import pty
import select
import subprocess
import time

from fixture import (SKIPPED, Result, b, environment, read, run_program,  # noqa: F401
                     snapshot, temp_files, wait_until_stopped, write)
from fixture import scratch as fixture_scratch

NOBODY = 65534

# Set by the driver: the program under test, and the front end when a group needs it.
programs = {}


class Skip(Exception):
    """The group cannot run here (not root, no loop device...)."""


class Checks:
    """Collects failed expectations, so one run reports every difference."""

    def __init__(self):
        self.failures = []

    def equal(self, what, got, want):
        if got != want:
            self.failures.append(f"{what}:\n    got:  {got!r}\n    want: {want!r}")

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)


def is_root():
    return os.geteuid() == 0


def command(args, as_nobody=False):
    line = [programs["xcopy"]] + [b(a) for a in args]
    if as_nobody and is_root():
        line = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + line
    return line


def run(args, cwd, as_nobody=False, timeout=60, stdin=subprocess.DEVNULL):
    """Runs the copier with `args`; no terminal anywhere unless asked for."""
    return run_program(command(args, as_nobody), cwd=cwd, stdin=stdin, timeout=timeout)


def run_on_terminal(args, cwd, exchanges, timeout=20):
    """Runs the copier with a terminal as standard input. `exchanges` is a list
    of (text, reply): wait until `text` is on standard output, then type `reply`."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command(args), cwd=cwd, stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               env=environment())
    os.close(slave)
    deadline = time.monotonic() + timeout
    seen = b""
    matched = 0  # the output up to here answered earlier questions
    try:
        for text, reply in exchanges:
            while b(text) not in seen[matched:]:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {text!r} on standard output, got {seen!r}")
                ready, _, _ = select.select([process.stdout, master], [], [], left)
                if master in ready:
                    os.read(master, 4096)  # the terminal's echo of what was typed
                if process.stdout in ready:
                    chunk = os.read(process.stdout.fileno(), 4096)
                    if not chunk:
                        raise TimeoutError(f"output ended before {text!r}: {seen!r}")
                    seen += chunk
            matched = seen.index(b(text), matched) + len(b(text))
            os.write(master, b(reply))
        rest, errors = process.communicate(timeout=max(1, deadline - time.monotonic()))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)
    return Result(process.returncode, seen + rest, errors)


def slowed_environment():
    """The environment of a run whose every transfer is slowed down (the fault
    library's QMR_FAULT_SLOW), so that a case can act while a copy runs."""
    shim = os.environ.get("QMR_TEST_SLOW_SHIM", "")
    if not os.path.exists(shim):
        raise Skip("the fault library that slows the copy down was not given")
    return dict(environment(), LD_PRELOAD=shim, QMR_FAULT_SLOW="300")


def scratch():
    """A temporary folder of the end-to-end cases, which anyone may enter."""
    return fixture_scratch("xcopy-e2e-")


def give_to_nobody(*paths):
    """Makes the trees belong to the unprivileged user that the error cases run as."""
    if not is_root():
        return
    for top in paths:
        os.lchown(top, NOBODY, NOBODY)
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), NOBODY, NOBODY)
