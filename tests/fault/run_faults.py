#!/usr/bin/env python3
"""Walks an injected fault over every counted system call of a small copy.

For each call group (open, read, write, copy_file_range, sendfile, clone,
fsync, rename, utimensat, mkdir, close; with --keep-metadata, chown and
xattr under /x instead), each call number N that a clean run
makes (with several threads, whichever call is the N-th), and each
fault (ENOSPC, EIO, EACCES, EINTR, a short transfer), the copier runs once over
an older copy of the tree with the N-th call failing. After every run:

- the exit code is one the copier documents for that fault (a transfer that
  came back short or was interrupted is no error at all: the run must succeed);
- no file under its final name is partial or newer-looking than its source:
  each holds either the old copy's bytes and time or the source's;
- no temporary file is left anywhere in the target;
- the source is untouched;
- a clean re-run makes the target hold the source.

With --switches /z a fault may leave partial copies (never under a final
name), and the clean re-run, also with /z, must continue them and leave none.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture import (FIXED_SWITCHES, PARTIAL_PREFIX, data_of, environment,  # noqa: E402
                     run_program, scratch, snapshot)

GROUPS = ["open", "read", "write", "copy_file_range", "sendfile", "clone", "fsync", "rename",
          "utimensat", "mkdir", "close"]
# The calls that give copies their owners, ACLs and attributes (/x).
METADATA_GROUPS = ["chown", "xattr"]
FAULTS = ["ENOSPC", "EIO", "EACCES", "EINTR", "short"]
# Calls that only ever touch the target: a failure there is a write error.
TARGET_ONLY = {"write", "fsync"}


def make_trees(base):
    """An older copy and a newer source that differ in every way /d cares about."""
    rng = random.Random(7)
    source = os.path.join(base, "source")
    old = os.path.join(base, "old")
    files = {
        "unchanged.txt": (b"same in both\n", b"same in both\n"),
        "changed.txt": (b"old text\n", b"new text, longer than before\n"),
        "new-only.bin": (None, rng.randbytes(5000)),
        "big.bin": (rng.randbytes(200_000), rng.randbytes(300_000)),
        "empty": (None, b""),
        "sub/inner.txt": (b"old inner\n", b"new inner\n"),
        "sub/deeper/leaf.bin": (None, rng.randbytes(70_000)),
        ".hidden/secret": (b"old secret", b"new secret"),
        "newdir/file": (None, b"in a directory the old copy lacks\n"),
    }
    old_time = 1_600_000_000_000_000_000
    new_time = 1_700_000_000_123_456_789
    for relative, (old_bytes, new_bytes) in files.items():
        for root, content, stamp in ((old, old_bytes, old_time), (source, new_bytes, new_time)):
            if content is None:
                continue
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as handle:
                handle.write(content)
            if relative == "unchanged.txt":
                stamp = old_time
            os.utime(path, ns=(stamp, stamp))
    os.makedirs(os.path.join(source, "empty-dir"), exist_ok=True)
    # A file with holes, copied extent by extent.
    with open(os.path.join(source, "sparse.img"), "wb") as handle:
        handle.truncate(3 * 1024 * 1024)
        handle.seek(1024 * 1024)
        handle.write(rng.randbytes(100_000))
    os.utime(os.path.join(source, "sparse.img"), ns=(new_time, new_time))
    return source, old


def add_metadata(source):
    """Attributes and an ACL on some files and folders, for the calls of /x to copy."""
    for relative in ("changed.txt", "big.bin", "sub", "sub/deeper/leaf.bin", "newdir"):
        os.setxattr(os.path.join(source, relative), "user.note", relative.encode())
    subprocess.run(["setfacl", "-m", "u:4321:r", os.path.join(source, "changed.txt")], check=True)
    subprocess.run(["setfacl", "-d", "-m", "u:4321:rx", os.path.join(source, "sub")], check=True)


def run_copier(xcopy, source, target, env, extra=()):
    return run_program([xcopy, source, target] + FIXED_SWITCHES + list(extra), env=env)


def state(top):
    return snapshot(top, times=True)


def is_partial_copy(relative):
    return os.path.basename(relative).startswith(os.fsencode(PARTIAL_PREFIX))


def holds(state_after, wanted):
    """Whether every file and folder of `wanted` is in `state_after` with its data."""
    return all(data_of(state_after.get(k)) == data_of(v) for k, v in wanted.items())


def allowed_codes(group, fault):
    if fault in ("EINTR", "short"):
        return {0}
    if fault == "EACCES":
        return {4}
    if group in TARGET_ONLY:
        return {5}
    return {4, 5}


def check_invariants(target, old_state, source_state, problems, label, partials_allowed=False):
    for relative, entry in state(target).items():
        if entry[0] == "dir" or (partials_allowed and is_partial_copy(relative)):
            continue
        versions = [data_of(s[relative]) for s in (old_state, source_state) if relative in s]
        if data_of(entry) not in versions:
            what = "left behind" if not versions else "partial or newer-looking"
            problems.append(f"{label}: {os.fsdecode(relative)} is {what}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xcopy", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--threads", default="1")
    parser.add_argument("--no-offload", action="store_true",
                        help="make copy_file_range, sendfile and cloning unavailable, so the"
                        " buffer copy is walked")
    parser.add_argument("--no-copy-range", action="store_true",
                        help="make copy_file_range unavailable, so sendfile is walked")
    parser.add_argument("--keep-metadata", action="store_true",
                        help="copy with /x a tree with attributes and ACLs, and walk only the"
                        " calls that keep them")
    parser.add_argument("--switches", nargs="*", default=[],
                        help="more switches for every run, such as /z")
    arguments = parser.parse_args()
    groups = METADATA_GROUPS if arguments.keep_metadata else GROUPS
    extra = (["/x"] if arguments.keep_metadata else []) + arguments.switches
    resuming = any(s.lower() == "/z" for s in extra)

    with scratch("qmr-faults-") as base:
        source, old = make_trees(base)
        if arguments.keep_metadata:
            add_metadata(source)
        source_state = state(source)
        old_state = state(old)
        target = os.path.join(base, "target")
        counts_file = os.path.join(base, "counts")
        env = environment(QMR_XCOPY_THREADS=arguments.threads)
        if arguments.no_offload:
            env["QMR_FAULT_NO_OFFLOAD"] = "1"
        if arguments.no_copy_range:
            env["QMR_FAULT_NO_COPY_RANGE"] = "1"

        shutil.copytree(old, target, copy_function=shutil.copy2)
        clean = run_copier(arguments.xcopy, source, target,
                           dict(env, LD_PRELOAD=arguments.shim, QMR_FAULT_COUNTS=counts_file),
                           extra)
        if clean.rc != 0:
            print("the clean run failed:", clean.stderr.decode(errors="replace"))
            return 1
        with open(counts_file) as handle:
            counts = {name: int(n) for name, n in (line.split() for line in handle)}
        print("calls in a clean run:", ", ".join(f"{g} {counts[g]}" for g in groups))

        problems = []
        runs = 0
        for group in groups:
            for nth in range(1, counts[group] + 1):
                for fault in FAULTS:
                    label = f"{group} call {nth} {fault}"
                    shutil.rmtree(target)
                    shutil.copytree(old, target, copy_function=shutil.copy2)
                    result = run_copier(arguments.xcopy, source, target,
                                        dict(env, LD_PRELOAD=arguments.shim,
                                             QMR_FAULT=f"{group}:{nth}:{fault}"), extra)
                    runs += 1
                    code = result.rc
                    identical = holds(state(target), source_state)
                    if code not in allowed_codes(group, fault) and not (code == 0 and identical):
                        problems.append(f"{label}: exit code {code}, stderr "
                                        f"{result.stderr.decode(errors='replace').strip()!r}")
                    check_invariants(target, old_state, source_state, problems, label,
                                     partials_allowed=resuming)
                    if state(source) != source_state:
                        problems.append(f"{label}: the source changed")
                        source_state = state(source)
                    rerun = run_copier(arguments.xcopy, source, target, env, extra)
                    final = state(target)
                    left = [os.fsdecode(k) for k in final if is_partial_copy(k)]
                    if left:
                        problems.append(f"{label}: the clean re-run left {left}")
                    source_files = {k: v for k, v in source_state.items() if v[0] == "file"}
                    if rerun.rc != 0 or not holds(final, source_files):
                        problems.append(f"{label}: the clean re-run did not complete the copy "
                                        f"(exit {rerun.rc})")
        print(f"{runs} faulty runs, {len(problems)} problems")
        for problem in problems:
            print("  " + problem)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
