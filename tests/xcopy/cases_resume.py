"""/z: a copy cut short is kept under a partial name and continued by the next
/z run, reading only the part still missing, while its source is unchanged; a
changed source starts again, and a run without /z removes the partial copy.
A full disk or a source that fails to read keeps the partial copy too, also
in a run that took it up and got no further: the next /z run goes on.
/j: a large copy leaves neither its source nor its copy in the page cache."""

import filecmp
import os
import shutil
import signal
import subprocess
import time

from cases_filesystems import mounted
from harness import Checks, Skip, command, environment, scratch, write

FIXED = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]
BIG = 256 * 1024 * 1024
PARTIAL_PREFIX = ".xcopy-part-"
SLACK = 1 << 20  # what the run reads besides the file: libraries, the boot id


def make_random(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for _ in range(size // (1 << 20)):
            f.write(os.urandom(1 << 20))


def partials(folder):
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith(PARTIAL_PREFIX)]


def start(top, switches, source="src", env=None):
    return subprocess.Popen(command([source, "dst"] + FIXED + switches), cwd=top,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env or environment())


def cut_short(top, target, ending, attempts=5):
    """Runs with /z and ends the run with `ending` about half-way through the
    big file (its partial copy holding between a quarter and a half of it when
    the run is frozen). Returns how many bytes the partial copy kept, or None
    when every attempt went past that before it could be caught."""
    for _ in range(attempts):
        shutil.rmtree(target, ignore_errors=True)
        process = start(top, ["/z"])
        deadline = time.monotonic() + 30
        caught = False
        while process.poll() is None and time.monotonic() < deadline:
            found = [p for p in partials(target) if BIG // 4 <= os.stat(p).st_size < BIG // 2]
            if found:
                process.send_signal(signal.SIGSTOP)
                caught = 0 < os.stat(found[0]).st_size < BIG
                process.send_signal(ending)
                process.send_signal(signal.SIGCONT)
                break
        process.communicate(timeout=60)
        if caught:
            kept = partials(target)
            return os.stat(kept[0]).st_size if len(kept) == 1 else -1
    return None


def run_counting_reads(top, switches, source="src", env=None):
    """Runs the fixed line with `switches`; returns the exit code and how many
    bytes the run read, from its /proc/PID/io taken before it is reaped."""
    process = start(top, switches, source, env)
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    with open(f"/proc/{process.pid}/io") as io:
        fields = dict(line.split(": ") for line in io.read().splitlines())
    process.communicate(timeout=60)
    return process.returncode, int(fields["rchar"])


def touch(path):
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))


# How the first run ends, what changes before the second one, the second run's
# switches, and whether it continues the partial copy.
RESUME_CASES = [
    ("SIGKILL, source unchanged, /z", signal.SIGKILL, None, ["/z"], True),
    ("SIGINT, source unchanged, /z", signal.SIGINT, None, ["/z"], True),
    ("SIGKILL, source modified since, /z", signal.SIGKILL, touch, ["/z"], False),
    ("SIGKILL, next run without /z", signal.SIGKILL, None, [], False),
]


def resume(checks):
    with scratch() as top:
        source = os.path.join(top, "src", "big.bin")
        make_random(source, BIG)
        write(os.path.join(top, "src", "small.txt"), b"small")
        target = os.path.join(top, "dst")
        copy = os.path.join(target, "big.bin")
        for label, ending, change, switches, continued in RESUME_CASES:
            kept = cut_short(top, target, ending)
            if kept is None:
                checks.true(f"{label}: the copy could not be caught mid-file", False)
                continue
            checks.true(f"{label}: one partial copy is kept, with part of the data ({kept})",
                        0 < kept < BIG)
            checks.true(f"{label}: nothing under the final name", not os.path.exists(copy))
            if change:
                change(source)
            rc, read_bytes = run_counting_reads(top, switches)
            checks.equal(f"{label}: exit code", rc, 0)
            checks.true(f"{label}: the copy is exact", filecmp.cmp(source, copy, shallow=False))
            checks.equal(f"{label}: no partial copy is left", partials(target), [])
            want = BIG - kept if continued else BIG
            checks.true(f"{label}: read {read_bytes} bytes, want {want} and at most {SLACK} more",
                        want <= read_bytes <= want + SLACK)
        other_files_between(checks, top, target, source, copy)


def other_files_between(checks, top, target, source, copy):
    """A /z run that copies other files leaves the partial copy of one it does
    not meet alone, and the run after it still continues that copy."""
    label = "a /z run of other files between"
    kept = cut_short(top, target, signal.SIGKILL)
    if kept is None:
        checks.true(f"{label}: the copy could not be caught mid-file", False)
        return
    rc, _ = run_counting_reads(top, ["/z"], os.path.join("src", "*.txt"))
    checks.equal(f"{label}: exit code", rc, 0)
    checks.equal(f"{label}: the partial copy is left as it was",
                 [os.stat(p).st_size for p in partials(target)], [kept])
    rc, read_bytes = run_counting_reads(top, ["/z"])
    checks.equal(f"{label}: exit code after", rc, 0)
    checks.true(f"{label}: the copy is exact", filecmp.cmp(source, copy, shallow=False))
    checks.true(f"{label}: read {read_bytes} bytes, want {BIG - kept} and at most {SLACK} more",
                BIG - kept <= read_bytes <= BIG - kept + SLACK)


SPARSE_STEP = 32 << 20  # one extent of data at the start of every step, holes between
SPARSE_DATA = 8 << 20


def resume_sparse(checks):
    """A source with holes is continued extent by extent: only the data after
    the partial copy's end is read, and the copy keeps the holes."""
    with scratch() as top:
        source = os.path.join(top, "src", "big.bin")
        os.makedirs(os.path.dirname(source))
        with open(source, "wb") as f:
            for at in range(0, BIG, SPARSE_STEP):
                f.seek(at)
                f.write(os.urandom(SPARSE_DATA))
            f.truncate(BIG + SPARSE_STEP)
        target = os.path.join(top, "dst")
        kept = cut_short(top, target, signal.SIGKILL)
        if kept is None:
            checks.true("sparse: the copy could not be caught mid-file", False)
            return
        rc, read_bytes = run_counting_reads(top, ["/z"])
        copy = os.path.join(target, "big.bin")
        checks.equal("sparse: exit code", rc, 0)
        checks.true("sparse: the copy is exact", filecmp.cmp(source, copy, shallow=False))
        checks.true("sparse: the copy keeps the holes",
                    os.stat(copy).st_blocks * 512 <= os.stat(source).st_blocks * 512 + (1 << 20))
        want = sum(max(0, at + SPARSE_DATA - max(at, kept)) for at in range(0, BIG, SPARSE_STEP))
        checks.true(f"sparse: read {read_bytes} bytes, want {want} and at most {SLACK} more",
                    want <= read_bytes <= want + SLACK)


def restartable():
    checks = Checks()
    resume(checks)
    resume_sparse(checks)
    return checks


def full_disk_resume():
    """A /z copy that fills the disk keeps what it wrote; given room, the next
    /z run writes only the rest."""
    checks = Checks()
    size = 6 << 20
    with scratch() as top:
        source = os.path.join(top, "src", "big.bin")
        make_random(source, size)
        mount_point = os.path.join(top, "dst")
        with mounted(mount_point, "-t", "tmpfs", "-o", "size=4m", "tmpfs"):
            rc, _ = run_counting_reads(top, ["/z"])
            checks.equal("full: exit code", rc, 5)
            kept = partials(mount_point)
            sizes = [os.stat(p).st_size for p in kept]
            checks.true(f"full: the partial copy keeps what fitted ({sizes})",
                        len(sizes) == 1 and (1 << 20) < sizes[0] < size)
            copy = os.path.join(mount_point, "big.bin")
            checks.true("full: nothing under the final name", not os.path.exists(copy))
            # Still full: the run takes the copy up, gets no further, and keeps it.
            rc, _ = run_counting_reads(top, ["/z"])
            checks.equal("still full: exit code", rc, 5)
            checks.equal("still full: the partial copy is kept",
                         [os.stat(p).st_size for p in partials(mount_point)], sizes)
            subprocess.run(["mount", "-o", "remount,size=16m", mount_point], check=True)
            rc, read_bytes = run_counting_reads(top, ["/z"])
            checks.equal("room again: exit code", rc, 0)
            checks.true("room again: the copy is exact", filecmp.cmp(source, copy, shallow=False))
            checks.equal("room again: no partial copy is left", partials(mount_point), [])
            if len(sizes) == 1:
                want = size - sizes[0]
                checks.true(f"room again: read {read_bytes} bytes, want {want} and at most "
                            f"{SLACK} more", want <= read_bytes <= want + SLACK)
    return checks


def read_errors_resume():
    """A source that fails to read keeps the partial copy, and so does a later
    run that takes it up and fails before writing a byte; the next /z run
    reads only the rest. The test library fails the chosen read of the source
    (the buffer copy reads 1 MiB at a time; the run's first read is its boot id)."""
    shim = os.environ.get("QMR_TEST_FAULT_SHIM", "")
    if not os.path.exists(shim):
        raise Skip("the fault library was not given")
    checks = Checks()
    size = 4 << 20
    with scratch() as top:
        source = os.path.join(top, "src", "big.bin")
        make_random(source, size)
        target = os.path.join(top, "dst")
        copy = os.path.join(target, "big.bin")

        def failing_read(n):
            return dict(environment(), LD_PRELOAD=shim, QMR_FAULT_NO_OFFLOAD="1",
                        QMR_XCOPY_THREADS="1", QMR_FAULT=f"read:{n}:EIO")

        # The label, the read that fails, and what the partial copy holds after.
        for label, nth in (("the second MiB fails", 3), ("the first read fails", 2)):
            rc, _ = run_counting_reads(top, ["/z"], env=failing_read(nth))
            checks.equal(f"{label}: exit code", rc, 4)
            checks.equal(f"{label}: the partial copy keeps the first MiB",
                         [os.stat(p).st_size for p in partials(target)], [1 << 20])
            checks.true(f"{label}: nothing under the final name", not os.path.exists(copy))
        rc, read_bytes = run_counting_reads(top, ["/z"])
        checks.equal("readable again: exit code", rc, 0)
        checks.true("readable again: the copy is exact", filecmp.cmp(source, copy, shallow=False))
        checks.equal("readable again: no partial copy is left", partials(target), [])
        want = size - (1 << 20)
        checks.true(f"readable again: read {read_bytes} bytes, want {want} and at most {SLACK}"
                    " more", want <= read_bytes <= want + SLACK)
    return checks


def filesystem_type(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                          text=True, check=True).stdout.strip()


def cached_fraction(path):
    """How much of the file is in the page cache, from 0 to 1."""
    out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                         capture_output=True, text=True, check=True).stdout
    return int(out.split()[0]) / os.path.getsize(path)


# The switches, and whether the source and the copy stay in the page cache.
CACHE_CASES = [
    ("without /j", [], True),
    ("/j", ["/j"], False),
    ("/j with /v", ["/j", "/v"], False),
]


def uncached():
    checks = Checks()
    size = 64 << 20
    with scratch() as top:
        if filesystem_type(top) in ("tmpfs", "ramfs"):
            raise Skip("the page cache is the file system itself here")
        source = os.path.join(top, "src", "big.bin")
        make_random(source, size)
        # A source still waiting to be written out cannot leave the cache:
        # what /j drops is a file's clean pages.
        with open(source, "rb") as f:
            os.fsync(f.fileno())
        for label, switches, cached in CACHE_CASES:
            target = os.path.join(top, "dst")
            shutil.rmtree(target, ignore_errors=True)
            # The source is read once, so it is cached as a file just written or used is.
            with open(source, "rb") as f:
                while f.read(1 << 20):
                    pass
            process = start(top, switches)
            process.communicate(timeout=120)
            copy = os.path.join(target, "big.bin")
            checks.equal(f"{label}: exit code", process.returncode, 0)
            checks.true(f"{label}: the copy is exact", filecmp.cmp(source, copy, shallow=False))
            for what, path in (("source", source), ("copy", copy)):
                fraction = cached_fraction(path)
                if cached:
                    checks.true(f"{label}: the {what} stays cached ({fraction:.2f})",
                                fraction > 0.5)
                else:
                    checks.true(f"{label}: the {what} left the cache ({fraction:.2f})",
                                fraction < 0.1)
    return checks
