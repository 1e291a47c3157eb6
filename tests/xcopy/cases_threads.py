"""The number of copying threads changes nothing a user can see. On a tree with
errors of every kind among enough files to fill the copier's window of work in
flight, and large files that finish long after the small ones beside them, the
output (each stream alone and both merged into one), the exit code and the
target afterwards are the same for 1, 2 and 8 threads: with /c, where the run
goes on after each error, and without it, where the first error ends the run."""

import os
import random
import shutil
import stat
import subprocess

from harness import (Checks, command, environment, give_to_nobody, is_root, scratch, snapshot,
                     temp_files, write)

THREADS = ["1", "2", "8"]
# No /r, so that a read-only target file is an error.
SWITCHES = ["/s", "/e", "/d", "/h", "/i", "/y"]
OLD_NS = 1_500_000_000_000_000_000
NEW_NS = 1_700_000_000_000_000_000


def make_trees(top):
    """SOURCE with 2,000 files in 25 folders (more than the copier keeps in flight)
    and an older copy of part of it as TARGET."""
    rng = random.Random(5)
    src, old = os.path.join(top, "src"), os.path.join(top, "old")
    for folder in range(25):
        for index in range(80):
            relative = os.path.join(f"d{folder:02}", f"f{index:03}.bin")
            # Some files are large, so that small files after them finish first.
            size = 2_000_000 if index % 37 == 5 and folder % 5 == 0 else rng.randrange(0, 3000)
            write(os.path.join(src, relative), rng.randbytes(size), 0o644, NEW_NS + index)
            if index % 3 == 0:  # up to date in the target already
                write(os.path.join(old, relative), b"", 0o644, NEW_NS + index + 5_000_000_000)
            elif index % 3 == 1:  # an older copy, replaced
                write(os.path.join(old, relative), b"old", 0o644, OLD_NS)
    # Errors spread over the walk, each of a different kind.
    os.chmod(os.path.join(src, "d03", "f010.bin"), 0o000)  # unreadable source file
    os.symlink("missing", os.path.join(src, "d07", "f050-dangling"))
    os.mkfifo(os.path.join(src, "d09", "f020-fifo"))  # skipped, not an error
    write(os.path.join(old, "d12", "f041.bin", "kept.txt"), b"a folder where a file goes")
    os.chmod(os.path.join(old, "d15", "f061.bin"), 0o444)  # read-only target file
    write(os.path.join(src, "d18", "sub", "inner.txt"), b"inner", 0o644, NEW_NS)
    write(os.path.join(old, "d18", "sub"), b"a file where a folder goes")
    os.symlink("..", os.path.join(src, "d21", "up"))  # a cycle
    os.makedirs(os.path.join(src, "d20", "unreadable"))
    os.chmod(os.path.join(src, "d20", "unreadable"), 0o000)
    give_to_nobody(src, old)
    if is_root():
        # A target folder of someone else's, closed to the copier.
        os.chown(os.path.join(old, "d22"), 0, 0)
    return src, old


def run_copier(top, target, threads, switches, merged):
    env = dict(environment(), QMR_XCOPY_THREADS=threads)
    done = subprocess.run(command(["src", target] + switches, as_nobody=True), cwd=top,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE, env=env,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def lay_target(old, target):
    """A fresh copy of the old target: modes, times and, as root, owners kept."""
    subprocess.run(["rm", "-rf", target], check=True)
    subprocess.run(["cp", "-a", old, target], check=True)


def threads():
    checks = Checks()
    with scratch() as top:
        src, old = make_trees(top)
        target = os.path.join(top, "dst")
        for keep_going in (True, False):
            switches = SWITCHES + (["/c"] if keep_going else [])
            mode = "/c" if keep_going else "without /c"
            seen = {}
            for count in THREADS:
                lay_target(old, target)
                code, out, err = run_copier(top, "dst", count, switches, merged=False)
                copy = snapshot(target, times=True)
                leftovers = temp_files(target)
                lay_target(old, target)
                merged_code, merged, _ = run_copier(top, "dst", count, switches, merged=True)
                seen[count] = (code, out, err, copy, merged_code, merged)
                checks.equal(f"{mode}, {count} threads: no temporary files", leftovers, [])
            first = seen[THREADS[0]]
            # The case must show what it is meant to: errors, and with /c the
            # files after them.
            checks.true(f"{mode}: the run meets errors ({first[0]}, {first[2][:200]!r})",
                        first[0] == 4 and first[2].count(b"\n") >= (8 if keep_going else 1))
            checks.true(f"{mode}: files are copied ({first[1][-40:]!r})",
                        first[1].count(b"\n") > (1000 if keep_going else 10))
            for count in THREADS[1:]:
                got = seen[count]
                label = f"{mode}, {count} threads against 1"
                checks.equal(f"{label}: exit code", got[0], first[0])
                checks.true(f"{label}: standard output differs", got[1] == first[1])
                checks.equal(f"{label}: standard error", got[2], first[2])
                checks.true(f"{label}: the target differs",
                            got[3] == first[3])
                checks.equal(f"{label}: merged exit code", got[4], first[4])
                checks.true(f"{label}: the merged stream differs", got[5] == first[5])
        # The unreadable folder must be readable again for the clean-up.
        os.chmod(os.path.join(src, "d20", "unreadable"), stat.S_IRWXU)
    nothing_after_the_error(checks)
    flushes(checks)
    return checks


def nothing_after_the_error(checks):
    """Without /c, the copies after the first error never reach the target, and
    neither does a folder the walk made for them while that error was still on
    its way to the screen: the target is the same for every thread count."""
    with scratch() as top:
        src, target = os.path.join(top, "src"), os.path.join(top, "dst")
        for index in range(300):
            write(os.path.join(src, "a", f"f{index:03}"), b"x" * index, 0o644, NEW_NS)
        os.chmod(os.path.join(src, "a", "f000"), 0o000)  # the copy of the first file fails
        for folder in ("b", "c"):
            for index in range(50):
                write(os.path.join(src, folder, f"g{index:02}"), b"later", 0o644, NEW_NS)
        os.makedirs(os.path.join(target, "a"))
        os.utime(os.path.join(target, "a"), ns=(OLD_NS, OLD_NS))
        give_to_nobody(src, target)
        before = snapshot(target, times=True)
        for count in THREADS:
            code, out, err = run_copier(top, "dst", count, SWITCHES, merged=False)
            label = f"without /c, {count} threads, an error first"
            checks.equal(f"{label}: exit code", code, 4)
            checks.equal(f"{label}: output", out, b"0 File(s) copied\n")
            checks.equal(f"{label}: the target is as it was", snapshot(target, times=True), before)
        os.chmod(os.path.join(src, "a", "f000"), 0o644)


def flush_calls(top, args):
    """The copier's flush, write, rename and utimensat calls, in order, as strace saw them."""
    trace = os.path.join(top, "trace")
    # A copier built with AddressSanitizer cannot make its leak check under a
    # tracer, and would end with SIGABRT there.
    env = environment()
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    calls = "trace=syncfs,fsync,fdatasync,write,renameat,renameat2,utimensat"
    subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", calls, "-e", "signal=none"]
                   + command(args), cwd=top, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, timeout=120, check=True)
    with open(trace, "rb") as f:
        return [line for line in f.read().split(b"\n") if line]


def flushes(checks):
    """A copy is flushed in batches, never once per file, and all of it before
    the count line; a run that only lists flushes nothing."""
    if shutil.which("strace") is None:
        return
    with scratch() as top:
        for index in range(3000):
            write(os.path.join(top, "src", f"d{index % 30:02}", f"f{index:04}"), b"data" * (index % 50))
        kind = subprocess.run(["stat", "-f", "-c", "%T", top], capture_output=True,
                              text=True).stdout.strip()
        listed = flush_calls(top, ["src", "listed", "/s", "/e", "/i", "/y", "/l"])
        checks.equal("/l: no flushes", [line for line in listed if b"sync" in line], [])
        # Without /y the copier asks before overwriting, so it decides each file
        # itself in order; where nothing is asked its copies are flushed in batches too.
        for extra in (["/y"], ["/y", "/c"], []):
            trace = flush_calls(top, ["src", "dst" + "".join(extra), "/s", "/e", "/i"] + extra)
            label = "a copy of 3,000 files with " + (" ".join(extra) or "no /y")
            synced = [i for i, line in enumerate(trace) if b"sync" in line]
            # Standard output is a file here, so the count line goes out in the last write to it.
            count_line = [i for i, line in enumerate(trace) if b" write(1, " in line][-1:]
            checks.true(f"{label}: the output is written ({trace[-3:]!r})", len(count_line) == 1)
            if kind in ("tmpfs", "ramfs"):
                checks.equal(f"{label} on {kind}: nothing to flush", synced, [])
                continue
            # Once per file would be 3,000 and once per window entry about 100;
            # a batch also falls due each half second, which a slow sanitizer
            # build under strace reaches a few times.
            checks.true(f"{label}: flushed in batches ({len(synced)} flushes)",
                        1 <= len(synced) <= 60)
            # The last names and the folders' times are on the disk before the count line.
            changes = [i for i, line in enumerate(trace) if b" rename" in line or b" utimensat(" in line]
            checks.true(f"{label}: flushed after the last change and before the count line",
                        synced and count_line and changes and changes[-1] < synced[-1] < count_line[0])
