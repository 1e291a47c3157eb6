"""The names the copier writes its files in flight under (.xcopy-tmp-XXXXXXXX,
and .xcopy-part-<32 hex digits> with /z) as others meet them: a run removes
only what a run of its own user left and no live run holds; whatever else has
such a name (another user's file, a link, a FIFO, a second name of a file) is
left alone with a note, never written through and never waited on; a source
entry of such a name is reported, not copied; two runs into one target each
finish their copies; a temporary removed under a run is reported as such."""

import fcntl
import glob
import os
import shutil
import stat
import subprocess
import time

from harness import (NOBODY, Checks, Skip, environment, is_root, programs, read, run, scratch,
                     slowed_environment, write)

FIXED = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]
LEFT_ALONE = b"named like xcopy's temporary files, but not one it left"
RESERVED = b"the name is reserved for xcopy's temporary files"
VANISHED = b"another program removed its temporary file while it was written"


def fnv1a(fields):
    """The hash a partial copy's name is made of: FNV-1a over each field and a
    separator after it, as anyone can work it out."""
    value = 0xcbf29ce484222325
    for field in fields:
        for byte in field + b"\xff":
            value = ((value ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return f"{value:016x}"


def partial_name(source, target_name):
    """The name a /z run keeps its copy of the file `source` under."""
    with open("/proc/sys/kernel/random/boot_id", "rb") as f:
        boot = f.read()
    st = os.stat(source)
    mode = stat.S_IMODE(st.st_mode) | stat.S_IWUSR
    copy = [boot, target_name, str(st.st_size).encode(), str(st.st_mtime_ns // 10**9).encode(),
            str(st.st_mtime_ns % 10**9).encode(), str(mode).encode()]
    return ".xcopy-part-" + fnv1a([target_name]) + fnv1a(copy)


def content(path):
    """The bytes of the file at `path`, or None when there is none."""
    return read(path) if os.path.isfile(path) else None


def give_away(path):
    os.lchown(path, NOBODY, NOBODY)


# What stands at the partial copy's name when a /z run comes to copy the file:
# (what, how to plant it in the target folder `dst` beside the file `outside`,
# whether it needs root). Each is left as it was, and the copy is made from
# the start.
def plant_foreign_file(path, outside):
    write(path, b"PLANTED BYTES")
    give_away(path)


def plant_hard_link(path, outside):
    os.link(outside, path)


def plant_link(path, outside):
    os.symlink(outside, path)


def plant_fifo(path, outside):
    os.mkfifo(path, 0o666)


PLANTED_PARTIALS = [
    ("another user's file", plant_foreign_file, True),
    ("a second name of a file outside the target", plant_hard_link, False),
    ("a link to a file outside the target", plant_link, False),
    ("a FIFO", plant_fifo, False),
]


def planted_partials():
    checks = Checks()
    for what, plant, needs_root in PLANTED_PARTIALS:
        if needs_root and not is_root():
            continue
        with scratch() as top:
            data = os.urandom(300_000)
            write(os.path.join(top, "src", "file.bin"), data)
            outside = os.path.join(top, "outside")
            write(outside, b"not to be touched")
            dst = os.path.join(top, "dst")
            os.mkdir(dst)
            # A shared folder, where anyone may plant a name.
            os.chmod(dst, 0o1777)
            planted = os.path.join(dst, partial_name(os.path.join(top, "src", "file.bin"),
                                                     b"file.bin"))
            plant(planted, outside)
            try:
                result = run(["src", "dst"] + FIXED + ["/z"], cwd=top, timeout=20)
            except subprocess.TimeoutExpired:
                checks.true(f"{what}: the /z run hung", False)
                continue
            checks.equal(f"{what}: exit code", result.rc, 0)
            copy = os.path.join(dst, "file.bin")
            checks.true(f"{what}: the copy is the source", content(copy) == data)
            checks.equal(f"{what}: the copy's owner",
                         os.lstat(copy).st_uid if os.path.lexists(copy) else None, os.geteuid())
            checks.equal(f"{what}: the file outside", read(outside), b"not to be touched")
            checks.true(f"{what}: left where it was", os.path.lexists(planted))
            checks.true(f"{what}: a note says so: {result.errors!r}",
                        any(LEFT_ALONE in line for line in result.errors))
    return checks


# Entries of the target whose names have the form of the copier's files in
# flight: (name, how to make it, needs root, whether a run removes it).
def make_own_file(path):
    write(path, b"left by a killed run")


def make_foreign_file(path):
    write(path, b"someone else's")
    give_away(path)


def make_fifo(path):
    os.mkfifo(path, 0o666)


def make_folder(path):
    os.mkdir(path)
    write(os.path.join(path, "inside"), b"inside")


TARGET_LOOKALIKES = [
    (".xcopy-tmp-Own0Left", make_own_file, False, True),
    (".xcopy-part-00112233445566778899aabbccddeeff", make_own_file, False, True),
    (".xcopy-tmp-NotOurs0", make_foreign_file, True, False),
    (".xcopy-part-ffeeddccbbaa99887766554433221100", make_foreign_file, True, False),
    (".xcopy-tmp-AFifo000", make_fifo, False, False),
    (".xcopy-tmp-AFolder0", make_folder, False, False),
]

SOURCE_LOOKALIKES = [".xcopy-tmp-Src0File", ".xcopy-part-0123456789abcdef0123456789abcdef"]


def lookalike_names():
    checks = Checks()
    with scratch() as top:
        write(os.path.join(top, "src", "plain.txt"), b"plain")
        for name in SOURCE_LOOKALIKES:
            write(os.path.join(top, "src", name), b"a user's own file")
        dst = os.path.join(top, "dst")
        os.mkdir(dst)
        os.chmod(dst, 0o1777)
        rows = [row for row in TARGET_LOOKALIKES if is_root() or not row[2]]
        for name, make, _, _ in rows:
            make(os.path.join(dst, name))
        try:
            result = run(["src", "dst"] + FIXED, cwd=top, timeout=20)
        except subprocess.TimeoutExpired:
            checks.true("the run hung", False)
            return checks
        checks.equal("exit code", result.rc, 0)
        checks.equal("what was copied", result.lines, [b"src/plain.txt", b"1 File(s) copied"])
        for name, _, _, removed in rows:
            path = os.path.join(dst, name)
            checks.equal(f"{name} ({'removed' if removed else 'left alone'})",
                         os.path.lexists(path), not removed)
            if not removed:
                checks.true(f"{name}: a note says it was left alone: {result.errors!r}",
                            f"Left alone - dst/{name}: ".encode() + LEFT_ALONE in result.errors)
        for name in SOURCE_LOOKALIKES:
            checks.true(f"source {name}: reported: {result.errors!r}",
                        f"Skipped - src/{name}: ".encode() + RESERVED in result.errors)
            checks.true(f"source {name}: not copied", not os.path.lexists(os.path.join(dst, name)))
        # A leftover whose bits were already set to the copy's own (write-only)
        # when its run was killed is still ours.
        if is_root():
            write(os.path.join(top, "mine", "f"), b"f")
            leftover = os.path.join(top, "mine", ".xcopy-tmp-WriteOnl")
            write(leftover, b"left by a killed run", mode=0o200)
            for path in (os.path.join(top, "mine"), os.path.join(top, "mine", "f"), leftover):
                give_away(path)
            own = run(["src", "mine"] + FIXED, cwd=top, as_nobody=True)
            checks.equal("write-only leftover: exit code", own.rc, 0)
            checks.equal("write-only leftover: nothing said of it",
                         [line for line in own.errors if b"WriteOnl" in line], [])
            checks.true("write-only leftover: removed", not os.path.lexists(leftover))
        # Without /h such names are hidden like any other: no note.
        quiet = run(["src", "dst2", "/s", "/i", "/y"], cwd=top)
        checks.equal("without /h: nothing said", quiet.errors, [])
    return checks


def start_slowed(top):
    """A run whose copy of src/big.bin takes seconds; returns it once its
    temporary file is in dst, with that file's path."""
    process = subprocess.Popen([programs["xcopy"], "src", "dst"] + FIXED, cwd=top,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=slowed_environment())
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        found = glob.glob(os.path.join(top, "dst", ".xcopy-tmp-*"))
        if found:
            return process, found[0]
        time.sleep(0.01)
    process.kill()
    process.communicate()
    raise Skip("the slowed run ended before its temporary file was seen")


def make_big_source(top):
    os.makedirs(os.path.join(top, "src"))
    with open(os.path.join(top, "src", "big.bin"), "wb") as f:
        for _ in range(100):
            f.write(os.urandom(1_000_000))
    os.mkdir(os.path.join(top, "dst"))


def concurrent_runs():
    checks = Checks()
    # A live temporary of another run, held as every run holds its own.
    with scratch() as top:
        write(os.path.join(top, "src", "a.txt"), b"a")
        live = os.path.join(top, "dst", ".xcopy-tmp-LiveRun0")
        write(live, b"being written")
        with open(live, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = run(["src", "dst"] + FIXED, cwd=top)
            checks.equal("held temporary: exit code", result.rc, 0)
            checks.true("held temporary: left to its run", os.path.exists(live))
            checks.equal("held temporary: nothing said", result.errors, [])
    # Two real runs into one target, the first one slowed down.
    with scratch() as top:
        make_big_source(top)
        first, temporary = start_slowed(top)
        second = run(["src", "dst"] + FIXED, cwd=top)
        out, err = first.communicate(timeout=60)
        checks.equal("second run: exit code", second.rc, 0)
        checks.equal("first run: exit code", first.returncode, 0)
        checks.equal("first run: errors", err, b"")
        checks.true("the copy is whole",
                    content(os.path.join(top, "dst", "big.bin")) ==
                    read(os.path.join(top, "src", "big.bin")))
        checks.equal("no temporary is left", glob.glob(os.path.join(top, "dst", ".xcopy-*")), [])
    # Two runs at once over many small files: each meets the other's files in
    # every folder, at every point of their short lives.
    with scratch() as top:
        for folder in range(20):
            for number in range(500):
                write(os.path.join(top, "src", f"d{folder:02}", f"f{number:03}"), b"y" * 100)
        for attempt in range(5):
            runs = [subprocess.Popen([programs["xcopy"], "src", "dst"] + FIXED, cwd=top,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=environment())
                    for _ in range(2)]
            errors = b"".join(p.communicate(timeout=120)[1] for p in runs)
            checks.equal(f"small files, pair {attempt}: exit codes", [p.returncode for p in runs],
                         [0, 0])
            checks.equal(f"small files, pair {attempt}: errors", errors, b"")
            checks.equal(f"small files, pair {attempt}: files in the copy",
                         sum(len(files) for _, _, files in os.walk(os.path.join(top, "dst"))),
                         20 * 500)
            shutil.rmtree(os.path.join(top, "dst"))
    # A temporary removed by something else while the run writes it.
    with scratch() as top:
        make_big_source(top)
        process, temporary = start_slowed(top)
        os.unlink(temporary)
        out, err = process.communicate(timeout=60)
        checks.equal("removed temporary: exit code", process.returncode, 4)
        checks.equal("removed temporary: the reason", err.rstrip(b"\n").split(b"\n"),
                     [b"Unable to write - dst/big.bin: " + VANISHED])
        checks.true("removed temporary: no file in its place",
                    not os.path.exists(os.path.join(top, "dst", "big.bin")))
    return checks
