"""A run ended in the middle of a large file: by SIGKILL (the next run cleans up
and finishes), and by SIGINT, SIGTERM or SIGHUP (exit 2, no temporary files).
The run is frozen with SIGSTOP once its temporary file has data but not all of
it, so the signal arrives mid-file on any machine, however fast."""

import filecmp
import os
import signal
import subprocess
import time

from harness import (Checks, command, environment, is_root, read, run, scratch, temp_files,
                     wait_until_stopped, write)

FIXED = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]
BIG = 256 * 1024 * 1024  # random, so nothing can make its copy cheap
OLD_NS = 1_100_000_000_000_000_000


def make_big(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for _ in range(BIG // (1 << 20)):
            f.write(os.urandom(1 << 20))


def size_of(path):
    """The size of a temporary file, or -1 once it is renamed or removed."""
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return -1


def freeze_mid_file(top, target_folder, reset, attempts=5, small=0):
    """Starts the fixed command line and freezes it while its temporary file
    holds part of the big file (more than `small` bytes, the size of the
    source's other files). Returns the process, or None if every attempt
    finished the copy before it could be caught (`reset` puts the target back
    as it was before each attempt)."""
    for _ in range(attempts):
        reset()
        process = subprocess.Popen(command(["src", "dst"] + FIXED), cwd=top,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment())
        deadline = time.monotonic() + 30
        while process.poll() is None and time.monotonic() < deadline:
            partial = [p for p in temp_files(target_folder)
                       if small < size_of(p) < BIG] if os.path.isdir(target_folder) else []
            if partial:
                process.send_signal(signal.SIGSTOP)
                if small < size_of(partial[0]) < BIG:
                    return process
                process.send_signal(signal.SIGCONT)
        process.communicate()
    return None


def killed(checks, with_old_file):
    label = "SIGKILL " + ("over an old copy" if with_old_file else "into an empty target")
    with scratch() as top:
        make_big(os.path.join(top, "src", "big.bin"))
        write(os.path.join(top, "src", "small.txt"), b"small")
        target = os.path.join(top, "dst")
        big = os.path.join(target, "big.bin")

        def reset():
            if with_old_file:
                write(big, b"old content", 0o644, OLD_NS)
            elif os.path.exists(big):
                os.remove(big)

        process = freeze_mid_file(top, target, reset)
        if process is None:
            checks.true(f"{label}: the copy could not be caught mid-file", False)
            return
        process.send_signal(signal.SIGKILL)
        process.communicate()
        if with_old_file:
            checks.equal(f"{label}: the final name keeps the old file", read(big), b"old content")
            checks.equal(f"{label}: with the old time", os.stat(big).st_mtime_ns, OLD_NS)
        else:
            checks.true(f"{label}: no file under the final name", not os.path.exists(big))
        checks.equal(f"{label}: the killed run leaves its temporary file", len(temp_files(target)), 1)

        again = run(["src", "dst"] + FIXED, top)
        checks.equal(f"{label}: next run's exit code", again.rc, 0)
        checks.true(f"{label}: next run copies the file",
                    filecmp.cmp(os.path.join(top, "src", "big.bin"), big, shallow=False))
        checks.equal(f"{label}: next run removes the leftover", temp_files(target), [])


INTERRUPTS = [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]


def interrupted(checks):
    with scratch() as top:
        make_big(os.path.join(top, "src", "big.bin"))
        write(os.path.join(top, "src", "a_small.txt"), b"small")
        target = os.path.join(top, "dst")
        big = os.path.join(target, "big.bin")

        def reset():
            write(big, b"old content", 0o644, OLD_NS)
            if os.path.exists(os.path.join(target, "a_small.txt")):
                os.remove(os.path.join(target, "a_small.txt"))

        for name, number in INTERRUPTS:
            process = freeze_mid_file(top, target, reset, small=len(b"small"))
            if process is None:
                checks.true(f"{name}: the copy could not be caught mid-file", False)
                continue
            process.send_signal(number)
            process.send_signal(signal.SIGCONT)
            out, _ = process.communicate(timeout=30)
            checks.equal(f"{name}: exit code", process.returncode, 2)
            # It says how far it got, with the usual count line: the files listed
            # before it (the small one, unless the big one was caught before the
            # small one's line was written).
            lines = out.split(b"\n")
            checks.equal(f"{name}: output ends with the count line", lines[-2:],
                         [f"{len(lines) - 2} File(s) copied".encode(), b""])
            checks.true(f"{name}: only the small file is listed: {out!r}",
                        lines[:-2] in ([], [b"src/a_small.txt"]))
            checks.equal(f"{name}: no temporary files", temp_files(target), [])
            checks.equal(f"{name}: the final name keeps the old file", read(big), b"old content")


def interrupts():
    checks = Checks()
    killed(checks, with_old_file=True)
    killed(checks, with_old_file=False)
    interrupted(checks)
    return checks


def unfinished_folders():
    """A run killed with SIGKILL never finishes the folders it made: they keep
    the owner's rwx lent for the copy, the run's owner and the time of its last
    file. A later run with /d copies no file again, yet finishes every such
    folder (bits, owner with /o, times), and leaves alone a folder that is
    already as it should be. The killed run's leftovers are laid out by hand,
    exactly as such a run leaves them."""
    checks = Checks()
    folders = {
        # name: source bits
        "locked": 0o555,
        "sub": 0o750,
        "sub/deep": 0o700,
        "shared": 0o1777,
        "finished": 0o755,
    }
    cases = [
        # switches, owner and group kept
        (FIXED, False),
        (FIXED + ["/o"], True),
    ]
    now = time.time_ns()
    for switches, owned in cases:
        label = " ".join(switches[len(FIXED):]) or "the fixed switches"
        if owned and not is_root():
            continue
        with scratch() as top:
            for name in folders:
                write(os.path.join(top, "src", name, "file.txt"), name.encode())
            for number, (name, bits) in enumerate(sorted(folders.items(), reverse=True)):
                path = os.path.join(top, "src", name)
                if is_root():
                    os.chown(path, 1234, 2345)
                os.chmod(path, bits)
                os.utime(path, ns=(OLD_NS + number, OLD_NS + number))
            first = run(["src", "dst"] + switches, top)
            checks.equal(f"{label}: first run", first.rc, 0)
            # What the killed run left: folders with the owner's rwx, root's, of now.
            for name in folders:
                copy = os.path.join(top, "dst", name)
                if name == "finished":
                    continue
                os.chmod(copy, 0o755)
                if is_root():
                    os.chown(copy, 0, 0)
                os.utime(copy, ns=(now, now))
            finished_before = os.stat(os.path.join(top, "dst", "finished"))
            again = run(["src", "dst"] + switches, top)
            checks.equal(f"{label}: exit code", again.rc, 0)
            checks.equal(f"{label}: nothing copied again", again.lines, [b"0 File(s) copied"])
            for name, bits in folders.items():
                source = os.stat(os.path.join(top, "src", name))
                copy = os.stat(os.path.join(top, "dst", name))
                checks.equal(f"{label}: {name}: bits", oct(copy.st_mode & 0o7777), oct(bits))
                checks.equal(f"{label}: {name}: time", copy.st_mtime_ns, source.st_mtime_ns)
                if owned:
                    checks.equal(f"{label}: {name}: owner", (copy.st_uid, copy.st_gid),
                                 (1234, 2345))
            finished_after = os.stat(os.path.join(top, "dst", "finished"))
            checks.equal(f"{label}: a finished folder is not touched",
                         finished_after.st_ctime_ns, finished_before.st_ctime_ns)
    return checks


def freeze_when_partial(process, target_folder, seen):
    """Freezes `process` once a temporary file not in `seen` holds part of the
    big file; returns its path, or None if the process ended first."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        found = [p for p in temp_files(target_folder) if p not in seen]
        for path in found:
            try:
                size = os.stat(path).st_size
            except FileNotFoundError:
                continue
            if 0 < size < BIG:
                process.send_signal(signal.SIGSTOP)
                # Looked at again once every thread is frozen: a thread stops
                # only when its system call returns, and one copy call may
                # finish the file.
                wait_until_stopped(process)
                if 0 < size_of(path) < BIG:
                    return path
                process.send_signal(signal.SIGCONT)
    return None


def changing_source():
    """A source changed while it is copied: a copy made then matches no state of
    it (the start of one version, the end of another, or cut short). Such a copy
    is never put in place: the file is copied again, and after 3 attempts that
    each saw a change it is reported and the old copy is kept. Each change is
    made while the run is frozen in the middle of the file, so it lands mid-copy
    on any machine."""
    checks = Checks()
    small = os.urandom(10 << 20)
    cases = [
        # what, changes made (one per attempt), exit code, error lines, final copy
        ("shrunk once", ["shrink"], 0, [], "new"),
        ("touched once", ["touch"], 0, [], "source"),
        ("changed during every attempt", ["touch", "touch", "touch"], 4,
         [b"Changed while being copied - src/big.bin: it changed during each attempt to copy it,"
          b" so no copy was kept"], "old"),
    ]
    for label, changes, code, errors, final in cases:
        with scratch() as top:
            source = os.path.join(top, "src", "big.bin")
            make_big(source)
            target = os.path.join(top, "dst")
            write(os.path.join(target, "big.bin"), b"old content", 0o644, OLD_NS)
            process = subprocess.Popen(command(["src", "dst"] + FIXED), cwd=top,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=environment())
            seen = []
            for number, change in enumerate(changes):
                partial = freeze_when_partial(process, target, seen)
                if partial is None:
                    checks.true(f"{label}: attempt {number + 1} could not be caught mid-file",
                                False)
                    break
                seen.append(partial)
                if change == "shrink":
                    write(source, small)
                else:
                    os.utime(source, ns=(OLD_NS + number + 1, OLD_NS + number + 1))
                process.send_signal(signal.SIGCONT)
            out, err = process.communicate(timeout=120)
            lines = out.rstrip(b"\n").split(b"\n")
            checks.equal(f"{label}: exit code", process.returncode, code)
            checks.equal(f"{label}: error lines", err.splitlines(), errors)
            checks.equal(f"{label}: count", lines[-1:],
                         [b"0 File(s) copied" if final == "old" else b"1 File(s) copied"])
            checks.equal(f"{label}: no temporary files", temp_files(target), [])
            copy = os.path.join(target, "big.bin")
            if final == "old":
                checks.true(f"{label}: the old copy is kept", read(copy) == b"old content")
            else:
                checks.true(f"{label}: the copy is the source as it is now",
                            filecmp.cmp(copy, source, shallow=False))
                # No blocks reserved for the 256 MiB the source had before.
                checks.true(f"{label}: the copy holds no blocks beyond its data",
                            os.stat(copy).st_blocks * 512 <= os.stat(source).st_size + (1 << 20))
    return checks
