"""The copy tools under test and how one timed run of a tool is measured."""

import dataclasses
import os
import signal
import sys
import tempfile
import time

# The program runs the copier with exactly these switches, so the benchmark
# measures the work users get (the per-file lines included, sent to /dev/null).
COPIER_SWITCHES = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]


@dataclasses.dataclass
class Sample:
    """What one run of a tool cost."""

    seconds: float  # wall time from start to exit
    max_rss_kib: int  # peak resident memory of the process or of any child it waited for
    cpu_seconds: float  # user plus system time of the process and its children
    # Filled in by cases that also measure them:
    durable_seconds: float = 0.0  # wall time until the copy was on the disk (copy plus fsync)
    space_bytes: int = 0  # disk space the copy took (near zero when blocks are shared)
    cached_bytes: int = 0  # how much of the source and the copy the page cache held after it
    # Processor time the FUSE driver serving the target spent during the run (-1: none):
    # on a portable drive's filesystem the driver, one process for every writer, may be
    # the limit rather than the tool.
    driver_cpu_seconds: float = -1.0


class ToolFailed(Exception):
    """A tool exited with a failure; the benchmark stops rather than time a broken copy."""


# GNU time reports the peak memory of the command it runs. wait4 on our own child
# cannot: a child forked from this Python process inherits its high-water mark of
# resident memory (tens of MiB) through exec, while GNU time is small.
TIME = "/usr/bin/time"


def run_measured(argv: list, env: dict) -> Sample:
    """Runs argv with its output discarded and measures it.

    The child gets a process group of its own, so that stopping the benchmark can
    stop the tool and everything it started, and nothing else.
    """
    with tempfile.TemporaryFile() as errors, tempfile.NamedTemporaryFile("r") as usage:
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_DUP2, errors.fileno(), 2),
        ]
        wrapped = [TIME, "-f", "%M %U %S", "-o", usage.name, "--", *argv]
        start = time.perf_counter()
        pid = os.posix_spawn(TIME, wrapped, env, file_actions=actions, setpgroup=0)
        try:
            _, status = os.waitpid(pid, 0)
        except BaseException:
            _stop(pid)
            raise
        seconds = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            errors.seek(0)
            text = errors.read(4000).decode(errors="replace").strip()
            raise ToolFailed(f"{' '.join(argv)} exited with {code}"
                             + (f":\n{text}" if text else ""))
        # The last line is ours; GNU time puts notes about the exit status before it.
        peak_kib, user, system = usage.read().split("\n")[-2].split()
    return Sample(seconds, int(peak_kib), float(user) + float(system))


def _stop(pid: int) -> None:
    """Ends the tool's process group when the benchmark itself is stopped."""
    try:
        os.killpg(pid, signal.SIGTERM)
        for _ in range(50):
            if os.waitpid(pid, os.WNOHANG)[0]:
                break
            time.sleep(0.1)
        else:
            os.killpg(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    except (ChildProcessError, ProcessLookupError):
        pass


# What a tool's copy keeps of the source, beyond names, kinds, sizes and bytes; the
# check of every copy expects exactly that much.
FILE_TIMES, FOLDER_TIMES, MODES = "file times", "folder times", "permission bits"
KEEPS_ALL = frozenset({FILE_TIMES, FOLDER_TIMES, MODES})


@dataclasses.dataclass
class Tool:
    """A named way of copying SOURCE into TARGET."""

    name: str
    argv: callable  # (source, target) -> argument list
    keeps: frozenset = KEEPS_ALL
    skips_hidden: bool = False  # leaves out names that start with a dot (the copier without /h)
    once: bool = False  # runs in the first counted round only (far too slow to repeat)

    def run(self, source: str, target: str, env: dict) -> Sample:
        return run_measured(self.argv(source, target), env)


def copier(path: str, extra: tuple = ()) -> Tool:
    """The copier with the program's switches and, named after them, `extra` ones."""
    return Tool(" ".join(["copier", *extra]), lambda s, t: [path, *COPIER_SWITCHES, *extra, s, t])


# The copier keeping large files out of the page cache, beside it on the large files.
UNCACHED_SWITCHES = ("/j",)

# The line most batch scripts hold, with and without /c: the copier must copy as
# fast without /c (stop at the first error) as with it. Without /h it leaves out
# hidden names, so both are checked for that.
SCRIPT_SWITCHES = ("/s", "/e", "/i", "/y")
SCRIPT_SWITCHES_C = ("/s", "/c", "/e", "/i", "/y")


def copier_as(path: str, switches: tuple) -> Tool:
    """The copier with these switches only, named after them."""
    return Tool(" ".join(["copier", *switches]), lambda s, t: [path, *switches, s, t],
                skips_hidden="/h" not in switches)


def baseline(path: str) -> Tool:
    """Another build of the copier (an earlier revision) with the program's switches."""
    return Tool(BASELINE, lambda s, t: [path, *COPIER_SWITCHES, s, t])


BASELINE = "copier before"


# The peers, each in the form that copies the contents of SOURCE into TARGET.
CP = Tool("cp -a", lambda s, t: ["cp", "-a", "--", s, t])
CP_UPDATE = Tool("cp -au", lambda s, t: ["cp", "-au", "--", os.path.join(s, "."), t])
RSYNC = Tool("rsync -a", lambda s, t: ["rsync", "-a", "--", s + "/", t + "/"])
# The peers made durable, for the copier that makes its copy durable before it
# exits: cp -a followed by a flush (of the target's filesystem only, sync -f, so
# that other work on this shared machine is not timed too), and rsync's own
# flush of every file it writes.
CP_SYNC = Tool("cp -a && sync", lambda s, t: [
    "sh", "-c", 'cp -a -- "$1" "$2" && sync -f "$2"', "sh", s, t])
# One fsync per file, one after the other: 50,000 small files take minutes on the
# benchmark's image, tens of times the others, so it runs once per case, not per round.
RSYNC_FSYNC = Tool("rsync -a --fsync",
                   lambda s, t: ["rsync", "-a", "--fsync", "--", s + "/", t + "/"], once=True)
# What copies onto FAT32, where cp -a fails on ownership it cannot set: times only.
CP_TIMES = Tool("cp -r --preserve=timestamps",
                lambda s, t: ["cp", "-r", "--preserve=timestamps", "--", s, t],
                keeps=frozenset({FILE_TIMES, FOLDER_TIMES}))
# rclone keeps file times (to the nanosecond here) and decides what to copy again by
# size and time, like the copier's /d; it sets no folder times and leaves new files
# with the umask's permission bits, so its copies are checked without those.
RCLONE_NAME = "rclone"
RCLONE = Tool(RCLONE_NAME, lambda s, t: [
    "rclone", "copy", "--config", os.devnull, "--links", "--create-empty-src-dirs", s, t
], keeps=frozenset({FILE_TIMES}))

FLOOR, FLOOR_IN_PLACE = "floor", "floor, in place"


def floor(path: str, threads: int, in_place: bool) -> Tool:
    """The least a safe copy of small files needs (bench/copy_floor.cpp), on as many
    threads as the copier; in place, it writes each file under its own name."""
    switches = ["--threads", str(threads)] + (["--in-place"] if in_place else [])
    return Tool(FLOOR_IN_PLACE if in_place else FLOOR, lambda s, t: [path, *switches, s, t])


DISK_WRITE = "disk (write + fsync)"

# The plain writer: each file of SOURCE (a flat folder) written into TARGET in turn
# with sendfile, which moves the bytes through the page cache inside the kernel and,
# unlike copy_file_range, never lets a filesystem share blocks instead of writing.
_PLAIN_WRITER = """
import os, sys
source, target = sys.argv[1:3]
os.mkdir(target)
for name in sorted(os.listdir(source)):
    with open(os.path.join(source, name), "rb") as src, \\
            open(os.path.join(target, name), "xb") as dst:
        size, done = os.fstat(src.fileno()).st_size, 0
        while done < size:
            sent = os.sendfile(dst.fileno(), src.fileno(), done, min(size - done, 1 << 30))
            if sent == 0:
                break
            done += sent
"""


class DiskWriter(Tool):
    """The disk's own write rate, measured beside the copies: a plain writer puts the
    same bytes from the same cached source on the disk, one file after another, and
    its run is timed like every tool's, the write and the flush of every file that
    follows it. So its time until on disk is what a writer with nothing else to do
    needs to put those bytes on this disk, and a copier within 95% of it is held
    back by the disk rather than by its own work.

    Timing the write matters: the kernel starts writing dirty pages back while the
    writer is still running (on the benchmark's loop-mounted image almost all of
    them), so a flush of files written beforehand, untimed, shows only what was left
    over and not the disk's work. With the write timed nothing the disk did is hidden,
    and where the disk is slower than memory the dirty limits hold the writer to its
    pace.

    The writer copies inside the kernel because copying through a buffer of its own
    costs processor time that competes with the writeback on a small machine: dd
    measured 4.6 to 11.4 s on 2 GiB where cp -a was on the disk in 2.2 s, and with
    16 MiB blocks its system time per byte was seven times that of 1 MiB blocks.
    dd with O_DIRECT was tried: one direct write at a time leaves the disk idle
    between requests and measured about half the rate the kernel's writeback reaches.
    An fsync after each file would idle it between files in the same way; writing
    all, then flushing all is also how the copier's runs are timed. Two writer
    threads were tried and were no faster on this machine (1.94 s against 1.78 s
    until on disk for 2 GiB), so the writer stays as plain as it can be.
    """

    def __init__(self):
        super().__init__(DISK_WRITE, lambda s, t: [sys.executable, "-c", _PLAIN_WRITER, s, t],
                         frozenset())
