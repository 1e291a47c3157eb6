#!/usr/bin/env python3
"""Cuts the power under the copier at every moment that counts, and checks what the disk keeps.

The target filesystem (a journalled ext4 made with mkfs.ext4's defaults, or an
xfs) sits on a loop device whose backing file is served by write_log_fs, a FUSE
daemon that logs every write and every flush it is sent. The loop driver turns
each cache flush of the filesystem into an fsync of that file, so the log holds
the disk's writes and barriers in order. A power cut leaves the image as it was
before mounting plus every logged write up to some barrier, plus any subset of
the writes after it that the disk happened to keep. Each such state is copied,
loop-mounted (the journal is replayed) and checked:

  (a) every file under a final name is its source (size, bytes, time) or the
      whole earlier version of it that the target held;
  (b) every state taken after the command exited holds the complete copy,
      folders' bits and times included;
  (c) a /d run of the copier on the state completes the copy: the tree then
      equals the source, with no temporary file left.

While the command runs, and for a moment after it exits, another program saves
a small file beside the copy every 20 ms (write and fsync), as an
editor or a browser would: each of its fsyncs makes the filesystem commit what
it holds at that moment, so that the states in which a power cut finds the
copy's names before its data are as many on a short test as they are on a
user's busy disk.

Cases: a fresh copy; a copy over older copies of changed files; a /z copy
killed part way and continued; a fresh copy that makes nested folders with
bits and times of their own.

The command under test is a template (--command): {xcopy}, {src}, {dst} and
{z} (" /z" in the resumed case) are filled in, and it runs under sh. That
makes the checker easy to prove both ways, for example:

  run_power_cuts.py --xcopy X --daemon D --filesystem ext4 \\
      --command '{xcopy} {src} {dst} /s /c /d /e /h /i /r /y{z} && sync -f {dst}'

A failure prints the seed, which gives the same tree and the same subsets.
Needs root, /dev/fuse, loop devices and the filesystem's mkfs; exits 77
(skipped) only when one of them is missing.
"""

import argparse
import hashlib
import io
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
SWITCHES = "/s /c /d /e /h /i /r /y"
DEFAULT_COMMAND = "{xcopy} {src} {dst} " + SWITCHES + "{z}"
REPAIR_COMMAND = "{xcopy} {src} {dst} " + SWITCHES
COPIER_TEMPORARY = r"^\.xcopy-(tmp|part)-"
CASES = ("fresh", "over-older", "resumed", "nested")
# Sizes of the images: xfs refuses less than 300 MiB. Both are sparse, on tmpfs
# where there is one.
IMAGE_BYTES = {"ext4": 160 << 20, "xfs": 320 << 20}
MKFS = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"]}
NANO = 1_000_000_000
YEAR_2024 = 1_704_067_200  # 2024-01-01 00:00:00 UTC
YEAR_2023 = 1_672_531_200


def run(argv, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}): "
                           f"{result.stderr.strip() or result.stdout.strip()}")
    return result


def missing_prerequisite(filesystem, tools):
    """Why the suite cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (mount, losetup)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices (/dev/loop-control)"
    for tool in ("losetup", "mount", "umount", "fusermount3", MKFS[filesystem][0], *tools):
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    if shutil.which("modprobe"):
        run(["modprobe", filesystem], check=False)
    with open("/proc/filesystems") as known:
        if not any(line.split()[-1] == filesystem for line in known if line.strip()):
            return f"this kernel has no {filesystem}"
    return None


# --- Trees -------------------------------------------------------------------

def folder_names(nested):
    """20 folders: side by side, or nested up to five deep."""
    if not nested:
        return [f"d{index:02}" for index in range(20)]
    names = []
    for top in range(4):
        path = f"n{top}"
        names.append(path)
        for depth in range(4):
            path = os.path.join(path, f"level{depth}")
            names.append(path)
    return names


def make_source(root, rng, nested, large_files):
    """300 files of 1-64 KiB in 20 folders, times in 2024 to the nanosecond."""
    folders = folder_names(nested)
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    files = []
    for index in range(300):
        relative = os.path.join(folders[index % len(folders)], f"f{index:03}.bin")
        size = rng.randint(1 << 10, 64 << 10)
        if large_files and index in (60, 61, 62):
            size = 2 << 20  # long enough for a kill to land inside it
        files.append(relative)
        path = os.path.join(root, relative)
        with open(path, "wb") as handle:
            handle.write(rng.randbytes(size))
        os.chmod(path, (0o644, 0o600, 0o755)[index % 3])
        stamp = (YEAR_2024 + index * 3607) * NANO + rng.randrange(NANO)
        os.utime(path, ns=(stamp, stamp))
    # Folders: bits and times of their own, set deepest first.
    for number, folder in enumerate(sorted(folders, key=lambda f: -f.count(os.sep))):
        path = os.path.join(root, folder)
        if nested:
            os.chmod(path, (0o755, 0o750, 0o700, 0o775)[number % 4])
        stamp = (YEAR_2024 + 86_400 * (number + 1)) * NANO + rng.randrange(NANO)
        os.utime(path, ns=(stamp, stamp))
    return files


def make_older(root, files, rng):
    """Earlier versions of every other file, from 2023: half of them of the same size."""
    for index, relative in enumerate(files):
        if index % 2:
            continue
        path = os.path.join(root, relative)
        size = os.path.getsize(path) if index % 4 == 0 else rng.randint(1 << 10, 64 << 10)
        yield relative, rng.randbytes(size), (YEAR_2023 + index * 3607) * NANO + rng.randrange(NANO)


def lay_older(target, older):
    for relative, data, stamp in older:
        path = os.path.join(target, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
        os.utime(path, ns=(stamp, stamp))


def snapshot(root):
    """relative path -> (kind, bits, mtime, size, digest); folders have no size or digest."""
    state = {}
    for folder, subfolders, names in os.walk(root):
        for name in subfolders + names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            info = os.lstat(path)
            if os.path.isdir(path):
                state[relative] = ("dir", info.st_mode & 0o7777, info.st_mtime_ns, None, None)
            else:
                with open(path, "rb") as handle:
                    data = handle.read()
                zeros = data[:1] == b"\0" and data.count(0) == len(data)
                digest = "zeros" if zeros and data else hashlib.sha256(data).hexdigest()
                state[relative] = ("file", info.st_mode & 0o7777, info.st_mtime_ns, len(data),
                                   digest)
    return state


def differences(state, wanted, ignore):
    """How `state` differs from `wanted`, one line each."""
    found = []
    for relative in sorted(set(state) | set(wanted)):
        if ignore is not None and ignore.match(os.path.basename(relative)):
            continue
        have, want = state.get(relative), wanted.get(relative)
        if have is None:
            found.append(f"{relative}: missing")
        elif want is None:
            found.append(f"{relative}: not in the source")
        elif have != want:
            what = [name for name, h, w in zip(("kind", "bits", "time", "size", "bytes"), have,
                                                want) if h != w]
            found.append(f"{relative}: other {', '.join(what)} ({describe(have)})")
    return found


def describe(entry):
    kind, _, _, size, digest = entry
    if kind != "file":
        return kind
    if size == 0:
        return "length 0"
    return "all zero bytes" if digest == "zeros" else f"{size} bytes"


# --- The logged run ----------------------------------------------------------

class Neighbour:
    """Another program on the same disk, saving a small file with fsync every 20 ms."""

    def __init__(self, mount_point):
        self.path = os.path.join(mount_point, "neighbour.txt")
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        count = 0
        while not self.stop.wait(0.02):
            count += 1
            with open(self.path, "ab") as handle:
                handle.write(f"saved {count}\n".encode())
                handle.flush()
                os.fsync(handle.fileno())

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


class LoopMount:
    """An image (or a FUSE file) on a loop device, mounted; undone on exit."""

    def __init__(self, image, mount_point, filesystem):
        self.image, self.mount_point, self.filesystem = image, mount_point, filesystem
        self.device = None
        self.mounted = False

    def __enter__(self):
        os.makedirs(self.mount_point, exist_ok=True)
        self.device = run(["losetup", "--find", "--show", self.image]).stdout.strip()
        result = run(["mount", "-t", self.filesystem, self.device, self.mount_point], check=False)
        if result.returncode != 0:
            self.close()
            raise MountError(result.stderr.strip())
        self.mounted = True
        return self

    def close(self):
        if self.mounted:
            run(["umount", self.mount_point])
            self.mounted = False
        if self.device:
            run(["losetup", "--detach", self.device], check=False)
            self.device = None

    def __exit__(self, *exc):
        self.close()


class MountError(Exception):
    pass


class LoggingDaemon:
    """write_log_fs serving `image` under `mount_point`, logging to `log`."""

    def __init__(self, daemon, image, log, mount_point):
        self.argv = [daemon, image, log, mount_point]
        self.mount_point = mount_point
        self.process = None

    def __enter__(self):
        os.makedirs(self.mount_point, exist_ok=True)
        self.process = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        disk = os.path.join(self.mount_point, "disk")
        deadline = time.monotonic() + 10
        while not os.path.exists(disk):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"write_log_fs did not start: {self.process.stderr.read()}")
            time.sleep(0.02)
        return os.path.join(self.mount_point, "disk")

    def __exit__(self, *exc):
        run(["fusermount3", "-u", self.mount_point], check=False)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def fill(template, xcopy, src, dst, z=""):
    return template.format(xcopy=xcopy, src=src, dst=dst, z=z)


def entries_under(folder):
    try:
        return sum(len(names) for _, _, names in os.walk(folder))
    except OSError:
        return 0


def run_cut_short(command, target, entries_wanted):
    """Starts the command and kills it (SIGKILL, the whole group) once the target
    holds `entries_wanted` files of any name; returns whether it was still running."""
    process = subprocess.Popen(["sh", "-c", command], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    held = 0
    while process.poll() is None and held < entries_wanted:
        time.sleep(0.002)
        held = entries_under(target)
    killed = process.poll() is None
    if killed:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    return killed


def logged_run(args, case, work, source, older):
    """Sets the target up, runs the command with every write logged; returns the
    untouched image and the log position at the command's exit."""
    image = os.path.join(work, "image")
    with open(image, "wb") as handle:
        handle.truncate(IMAGE_BYTES[args.filesystem])
    run(MKFS[args.filesystem] + [image])
    target_mount = os.path.join(work, "target")
    if older:
        with LoopMount(image, target_mount, args.filesystem):
            lay_older(os.path.join(target_mount, "dst"), older)
    base = os.path.join(work, "base")
    run(["cp", "--sparse=always", image, base])
    log = os.path.join(work, "log")
    z = " /z" if case == "resumed" else ""
    with LoggingDaemon(args.daemon, image, log, os.path.join(work, "fuse")) as disk:
        with LoopMount(disk, target_mount, args.filesystem):
            dst = os.path.join(target_mount, "dst")
            command = fill(args.command, args.xcopy, source, dst, z)
            with Neighbour(target_mount):
                if case == "resumed":
                    if not run_cut_short(command, dst, 100):
                        raise RuntimeError("the run to be cut short ended before the kill")
                result = subprocess.run(["sh", "-c", command], capture_output=True, text=True)
                exited_at = os.path.getsize(log)
                if result.returncode != 0:
                    raise RuntimeError(f"{command} failed ({result.returncode}): "
                                       f"{result.stderr.strip()}")
                time.sleep(args.idle)
    return base, log, exited_at


# --- Crash states ------------------------------------------------------------

def read_log(path):
    """[(kind, offset, length, start of the data in the log, end of the record)]"""
    with open(path, "rb") as handle:
        data = handle.read()
    records = []
    at = 0
    while at < len(data):
        kind = chr(data[at])
        offset, length = struct.unpack_from("<QQ", data, at + 1)
        start = at + 17
        at = start + (length if kind == "W" else 0)
        records.append((kind, offset, length, start, at))
    return data, records


def apply(handle, data, records):
    for kind, offset, length, start, _ in records:
        if kind == "W":
            handle.seek(offset)
            handle.write(data[start:start + length])
        elif kind == "Z":
            handle.seek(offset)
            handle.write(bytes(length))


def crash_states(records, exited_at, rng, most, subsets):
    """The states to check: (records kept in full, extra records kept, after exit?, label).

    Every barrier that follows a write gives one state; where there are more
    than `most`, the first and last before the exit and after it and an even
    spread of the rest are kept. `subsets` barriers also give a state with a
    random half of the writes up to the next barrier."""
    barriers = [index for index, record in enumerate(records) if record[0] == "F"
                and index > 0 and records[index - 1][0] != "F"]
    cut = [b + 1 for b in barriers]
    after = [c for c in cut if records[c - 1][4] > exited_at]
    during = [c for c in cut if records[c - 1][4] <= exited_at]
    chosen = set(cut)
    if len(cut) > most:
        chosen = set(during[:1] + during[-1:] + after[:2] + after[-1:])
        rest = [c for c in cut if c not in chosen]
        room = max(0, most - len(chosen))
        chosen.update(rest[int(i * len(rest) / room)] for i in range(min(room, len(rest))))
    states = [(0, (), False, "before mounting")]
    for c in sorted(chosen):
        states.append((c, (), records[c - 1][4] > exited_at, f"barrier at record {c}"))
    writes = [c for c in cut[:-1]]
    for c in sorted(rng.sample(writes, min(subsets, len(writes)))):
        following = cut[cut.index(c) + 1] - 1
        extra = tuple(records[i] for i in range(c, following)
                      if records[i][0] != "F" and rng.random() < 0.5)
        states.append((c, extra, records[c - 1][4] > exited_at,
                       f"barrier at record {c} and {len(extra)} of the "
                       f"{following - c} records after it"))
    return states, len(barriers), len(after)


def state_images(cursor, state_image, data, records, states):
    """Writes each state's image to `state_image` in turn and yields the state.

    `cursor` starts as the image before mounting and only ever moves forward
    through the log, so the states are taken in the log's order: a state with
    extra records taken after a later barrier's state would put those records
    on a disk that already holds what followed them, which is no state a
    power cut can leave (old metadata over new: a filesystem that does not
    mount or reads as corrupt)."""
    done = 0
    for state in sorted(states, key=lambda state: state[0]):
        keep, extra = state[0], state[1]
        with open(cursor, "r+b") as handle:
            apply(handle, data, records[done:keep])
        done = keep
        run(["cp", "--sparse=always", cursor, state_image])
        if extra:
            with open(state_image, "r+b") as handle:
                apply(handle, data, extra)
        yield state, state_image


def self_test():
    """Checks the states built from a made-up log against images built from
    scratch; needs no root. Returns the exit code."""
    rng = random.Random(7)
    blocks, size = 64, 16
    data = bytearray()
    records = []
    for index in range(400):
        if index % 9 == 8:
            records.append(("F", 0, 0, len(data), len(data)))
            continue
        payload = bytes([index % 251 + 1]) * size
        start = len(data)
        data += payload
        records.append(("W", rng.randrange(blocks) * size, size, start, len(data)))
    data = bytes(data)
    states, _, _ = crash_states(records, exited_at=len(data) // 2, rng=rng, most=12, subsets=6)
    wrong = []
    with tempfile.TemporaryDirectory() as work:
        cursor, state_image = os.path.join(work, "cursor"), os.path.join(work, "state")
        with open(cursor, "wb") as handle:
            handle.write(bytes(blocks * size))
        for (keep, extra, _, label), path in state_images(cursor, state_image, data, records,
                                                          states):
            expected = io.BytesIO(bytes(blocks * size))
            apply(expected, data, records[:keep])
            apply(expected, data, extra)
            with open(path, "rb") as handle:
                if handle.read() != expected.getvalue():
                    wrong.append(label)
    subset_states = sum(1 for state in states if state[1])
    print(f"{len(states)} states, {subset_states} with extra records; wrong: {wrong or 'none'}")
    return 1 if wrong or not subset_states else 0


def check_state(args, work, state_image, source, source_state, older_state, post_exit, ignore):
    """The problems of one state under (a), (b), (c), and what the repair run copied."""
    problems = {"a": [], "b": [], "c": []}
    holds = {}
    mount_point = os.path.join(work, "state")
    try:
        with LoopMount(state_image, mount_point, args.filesystem):
            dst = os.path.join(mount_point, "dst")
            state = snapshot(dst) if os.path.isdir(dst) else {}
            for relative, entry in state.items():
                if entry[0] != "file" or ignore.match(os.path.basename(relative)):
                    continue
                versions = [s[relative] for s in (source_state, older_state) if relative in s]
                if not any(entry[2:] == v[2:] for v in versions):
                    kind = describe(entry)
                    holds[kind] = holds.get(kind, 0) + 1
                    kept = any(entry[2] == v[2] for v in versions)
                    problems["a"].append(f"{relative}: {kind}, time {'kept' if kept else 'other'}")
            if post_exit:
                problems["b"] = differences(state, source_state, ignore)
            repair = subprocess.run(["sh", "-c", fill(args.repair, args.xcopy, source, dst)],
                                    capture_output=True, text=True)
            copied = re.search(r"(\d+) File\(s\) copied", repair.stdout)
            holds["repair copied"] = int(copied.group(1)) if copied else None
            if repair.returncode != 0:
                problems["c"].append(f"the /d run failed ({repair.returncode}): "
                                     f"{repair.stderr.strip()[:200]}")
            problems["c"] += differences(snapshot(dst), source_state,
                                         ignore if args.temporary_names else None)
    except MountError as error:
        problems["a"].append(f"does not mount: {error}")
    return problems, holds


def run_case(args, case, rng, root):
    work = tempfile.mkdtemp(prefix=f"{case}-", dir=root)
    source = os.path.join(work, "source")
    files = make_source(source, rng, nested=case == "nested", large_files=case == "resumed")
    older = list(make_older(source, files, rng)) if case == "over-older" else []
    older_state = {}
    if older:
        lay_older(os.path.join(work, "older"), older)
        older_state = snapshot(os.path.join(work, "older"))
    source_state = snapshot(source)
    base, log, exited_at = logged_run(args, case, work, source, older)
    data, records = read_log(log)
    states, barrier_count, after_count = crash_states(records, exited_at, rng, args.states,
                                                      args.subsets)
    ignore = re.compile(args.temporary_names or COPIER_TEMPORARY)
    cursor = os.path.join(work, "cursor")
    run(["cp", "--sparse=always", base, cursor])
    os.remove(base)
    summary = {"states": len(states), "barriers": barrier_count, "after exit": after_count,
               "failed": {"a": 0, "b": 0, "c": 0}, "folders only": 0, "holds": {},
               "repairs": []}
    failures = []
    state_image = os.path.join(work, "state.img")
    for (keep, extra, post_exit, label), _ in state_images(cursor, state_image, data, records,
                                                           states):
        problems, holds = check_state(args, work, state_image, source, source_state, older_state,
                                      post_exit, ignore)
        os.remove(state_image)
        summary["repairs"].append(holds.pop("repair copied"))
        for kind, count in holds.items():
            summary["holds"][kind] = max(summary["holds"].get(kind, 0), count)
        for which, found in problems.items():
            if found:
                summary["failed"][which] += 1
                if which == "c" and all(line.endswith("(dir)") for line in found):
                    summary["folders only"] += 1
                failures.append(f"  {label}{' (after exit)' if post_exit else ''}: ({which}) "
                                f"{len(found)} problems, such as {'; '.join(found[:3])}")
    shutil.rmtree(work, ignore_errors=True)
    return summary, failures


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--xcopy", required=True, help="the copier")
    parser.add_argument("--daemon", required=True, help="write_log_fs")
    parser.add_argument("--filesystem", choices=sorted(MKFS), default="ext4")
    parser.add_argument("--command", default=DEFAULT_COMMAND,
                        help="the command under test, run by sh (default: %(default)s)")
    parser.add_argument("--repair", default=REPAIR_COMMAND,
                        help="the /d run made on each state (default: %(default)s)")
    parser.add_argument("--temporary-names", default=None,
                        help="a regular expression for the command's temporary names, which "
                             "(a) and (c) leave out (default: the copier's, which (c) does not)")
    parser.add_argument("--cases", default=",".join(CASES),
                        help="which of " + ", ".join(CASES) + " (default: all)")
    parser.add_argument("--states", type=int, default=40,
                        help="barrier states checked per case at most (default: %(default)s)")
    parser.add_argument("--subsets", type=int, default=4,
                        help="states per case with a random subset of the writes after a barrier")
    parser.add_argument("--idle", type=float, default=0.25,
                        help="seconds the disk stays in use after the command exits")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--expect-failure", action="store_true",
                        help="succeed only when some state fails a check (to show that the "
                             "checker catches a command that is not durable)")
    args = parser.parse_args()
    args.xcopy = os.path.abspath(args.xcopy)
    # The programs the command and the repair start first, such as rsync.
    tools = {fill(template, "sh", "", "").split()[0] for template in (args.command, args.repair)}
    reason = missing_prerequisite(args.filesystem, tools)
    if reason:
        print(f"SKIP: {reason}")
        return SKIPPED
    # A timeout's SIGTERM unwinds like an error, so that every mount is undone.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    print(f"seed {seed}, {args.filesystem}, command: {args.command}", flush=True)
    root = tempfile.mkdtemp(prefix="xcopy-power-cut-",
                            dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    failed = False
    try:
        for case in args.cases.split(","):
            started = time.monotonic()
            rng = random.Random(f"{seed}-{case}")
            summary, failures = run_case(args, case, rng, root)
            failed = failed or bool(failures)
            counts = summary["failed"]
            holds = ", ".join(f"{n} files {k}" for k, n in sorted(summary["holds"].items()))
            repairs = [r for r in summary["repairs"] if r is not None]
            repairs = f"{min(repairs)}-{max(repairs)}" if repairs else "no"
            print(f"{case}: {summary['states']} states ({summary['barriers']} barriers, "
                  f"{summary['after exit']} after exit); failing (a) {counts['a']}, "
                  f"(b) {counts['b']}, (c) {counts['c']} ({summary['folders only']} of them "
                  f"only on folders' times); worst state: {holds or 'nothing wrong'}; "
                  f"the /d run copied {repairs} files; {time.monotonic() - started:.1f} s",
                  flush=True)
            for line in failures[:8]:
                print(line)
            if len(failures) > 8:
                print(f"  ... and {len(failures) - 8} more")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if args.expect_failure:
        print("states failed, as expected" if failed else "FAILED: every state passed")
        return 0 if failed else 1
    if failed:
        print(f"FAILED (seed {seed}: rerun with --seed {seed})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
