"""Copies onto the file systems that portable drives carry, mounted for real
through their FUSE drivers (FAT32 with fusefat, exFAT with exfat-fuse over a
loop device, NTFS with ntfs-3g and Windows names), and onto an ext4 folder that
folds case (casefold). Each copies one tree of case pairs, colliding folders,
names the target cannot hold, a read-only file, a folder without write bits
and nested folders; checks every byte of every file reported as copied and a
true reason for every other file; then runs /d again until nothing is left to
copy, changes a file and checks that exactly that one is copied again.

Mounts live in a scratch folder named after the test's process, so a later run
removes what a killed run left mounted; every way out of a case unmounts."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time

from harness import Checks, Skip, is_root, read, run, write

FIXED = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]
SCRATCH_PREFIX = "xcopy-portable-"
WHY = "on the target (it does not tell upper and lower case apart)"

# A time with a fraction that every coarse file system must cut.
BASE_NS = 1_700_000_001_123_456_789
SECOND = 1_000_000_000

# The source tree: path -> content. Files of a folder are copied in byte
# order, then its subfolders, so "A.txt" comes before "a.txt" and "SUB" before "sub".
TREE = {
    "A.txt": b"upper case, copied first",
    "a.txt": b"lower case, copied second",
    "plain.txt": b"nothing special",
    "ro.txt": b"read-only in the source",
    "Data": b"a file whose name a folder takes too",
    "data/inner.txt": b"inside the folder named like the file",
    "big.bin": None,  # random bytes, made per run
    "deep/er/est/f.txt": b"nested three deep",
    "locked/kept.txt": b"in a folder without write bits",
    "SUB/X.txt": b"SUB/X.txt content",
    "SUB/y.txt": b"SUB/y.txt content",
    "sub/x.txt": b"sub/x.txt content",
    "sub/z.txt": b"sub/z.txt content",
    "what?.txt": b"question mark",
    "x:y.txt": b"colon",
    "new\nline.txt": b"newline",
    "CON": b"a name Windows reserves",
    "trail.": b"a trailing dot",
    # Folders whose names differ in case beyond ASCII: exFAT and casefold fold
    # them, fusefat takes no such name at all, NTFS keeps both.
    "\u00c4rger/a.txt": b"in the upper-case folder",
    "\u00e4rger/a.txt": b"in the lower-case folder",
}

# What a target that does not tell case apart does with the tree: the later
# spelling is refused, naming the one that took the name.
FOLDED = {
    "a.txt": "A.txt",
    "data": "Data",
    "sub": "SUB",
    "sub/x.txt": "sub/X.txt",
}

# The source files that such a target does not get (a folder's files go with it).
FOLDED_REFUSED = {"a.txt", "data/inner.txt", "sub/x.txt"}

UPPER, LOWER = "\u00c4rger", "\u00e4rger"
# Where the target folds those too: the folders are merged, and the second
# a.txt finds its name taken by the first.
FOLDED_BEYOND_ASCII = {
    f"Name collides with dst/{UPPER} {WHY}; the folders are merged - src/{LOWER}",
    f"Name collides with dst/{LOWER}/a.txt, taken by a file of a folder merged with this one, "
    f"{WHY} - src/{LOWER}/a.txt",
}

INVALID_ON_FAT = ["what?.txt", "x:y.txt", "new\nline.txt"]


class Drive:
    """One kind of target: how to make and mount it, and what it refuses."""

    def __init__(self, name, tools, folds_case, invalid, step, mount):
        self.name = name
        self.tools = tools
        self.folds_case = folds_case
        self.invalid = invalid  # names refused, files or folders
        # fusefat takes ASCII names only; any other target folds beyond ASCII as it folds ASCII.
        self.ascii_only = name == "fat32"
        self.step = step  # nanoseconds between the times it keeps, as its driver does
        self.mount = mount


def sh(*args):
    done = subprocess.run(list(args), capture_output=True)
    if done.returncode != 0:
        raise Skip(f"{args[0]} failed: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode().strip()


def image(path, megabytes):
    with open(path, "wb") as f:
        f.truncate(megabytes * 1024 * 1024)
    return path


def unmount(point):
    for command in (["fusermount", "-u", point], ["umount", point], ["umount", "-l", point]):
        if subprocess.run(command, capture_output=True).returncode == 0:
            break
    # A FUSE driver may still be writing its image back after the unmount.
    for _ in range(50):
        if not os.path.ismount(point):
            return
        time.sleep(0.1)


def detach_loops(backing_prefix):
    listed = subprocess.run(["losetup", "-l", "-n", "-O", "NAME,BACK-FILE"], capture_output=True)
    for line in listed.stdout.decode(errors="replace").splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[1].startswith(backing_prefix):
            subprocess.run(["losetup", "-d", parts[0]], capture_output=True)


@contextlib.contextmanager
def mount_fat32(top):
    img = image(os.path.join(top, "fat32.img"), 64)
    sh("mkfs.vfat", "-F", "32", img)
    point = os.path.join(top, "mnt")
    os.makedirs(point)
    sh("fusefat", "-o", "rw+", img, point)
    try:
        yield point
    finally:
        unmount(point)


@contextlib.contextmanager
def mount_exfat(top):
    img = image(os.path.join(top, "exfat.img"), 64)
    sh("mkfs.exfat", img)
    point = os.path.join(top, "mnt")
    os.makedirs(point)
    loop = sh("losetup", "-f", "--show", img)
    try:
        sh("mount.exfat-fuse", loop, point)
        try:
            yield point
        finally:
            unmount(point)
    finally:
        subprocess.run(["losetup", "-d", loop], capture_output=True)


@contextlib.contextmanager
def mount_ntfs(top):
    img = image(os.path.join(top, "ntfs.img"), 64)
    sh("mkfs.ntfs", "-F", "-Q", img)
    point = os.path.join(top, "mnt")
    os.makedirs(point)
    sh("ntfs-3g", "-o", "windows_names", img, point)
    try:
        yield point
    finally:
        unmount(point)


@contextlib.contextmanager
def mount_casefold(top):
    if not os.path.exists("/sys/fs/ext4/features/casefold"):
        raise Skip("this kernel's ext4 cannot fold case (no /sys/fs/ext4/features/casefold)")
    img = image(os.path.join(top, "ext4.img"), 64)
    sh("mkfs.ext4", "-q", "-F", "-O", "casefold", img)
    point = os.path.join(top, "mnt")
    os.makedirs(point)
    sh("mount", "-o", "loop", img, point)
    try:
        folder = os.path.join(point, "cf")
        os.mkdir(folder)
        done = subprocess.run(["chattr", "+F", folder], capture_output=True)
        if done.returncode != 0:
            raise Skip(f"chattr +F failed: {done.stderr.decode(errors='replace').strip()}")
        yield folder
    finally:
        unmount(point)


DRIVES = {
    "fat32": Drive("fat32", ["mkfs.vfat", "fusefat"], True, INVALID_ON_FAT, 2 * SECOND,
                   mount_fat32),
    "exfat": Drive("exfat", ["mkfs.exfat", "mount.exfat-fuse", "losetup"], True, INVALID_ON_FAT,
                   SECOND, mount_exfat),
    "ntfs": Drive("ntfs", ["mkfs.ntfs", "ntfs-3g"], False, INVALID_ON_FAT + ["CON", "trail."],
                  100, mount_ntfs),
    "casefold": Drive("casefold", ["mkfs.ext4", "chattr"], True, [], 1, mount_casefold),
}


def remove_stale_scratch():
    """Unmounts and removes what a killed earlier run of these cases left."""
    base = tempfile.gettempdir()
    for entry in os.listdir(base):
        match = re.fullmatch(re.escape(SCRATCH_PREFIX) + r"(\d+)-.*", entry)
        if not match or os.path.exists(f"/proc/{match.group(1)}"):
            continue
        top = os.path.join(base, entry)
        with open("/proc/mounts") as mounts:
            points = [line.split()[1] for line in mounts]
        for point in points:
            if point.startswith(top + "/"):
                unmount(point)
        detach_loops(top + "/")
        shutil.rmtree(top, ignore_errors=True)


@contextlib.contextmanager
def portable_scratch():
    remove_stale_scratch()
    top = tempfile.mkdtemp(prefix=f"{SCRATCH_PREFIX}{os.getpid()}-")
    try:
        yield top
    finally:
        shutil.rmtree(top, ignore_errors=True)


def needs(drive):
    if not is_root():
        raise Skip("mounting a file system for the test needs root")
    if not os.path.exists("/dev/fuse"):
        raise Skip("no /dev/fuse")
    missing = [tool for tool in drive.tools if shutil.which(tool) is None]
    if missing:
        raise Skip(f"not installed: {', '.join(missing)} (scripts/install-deps test)")


def make_source(source):
    contents = {}
    for i, (path, data) in enumerate(sorted(TREE.items())):
        data = os.urandom(300_000) if data is None else data
        write(os.path.join(source, path), data, 0o444 if path == "ro.txt" else 0o644,
              BASE_NS + i * SECOND)
        contents[path] = data
    os.chmod(os.path.join(source, "locked"), 0o555)
    return contents


def target_line(target, path):
    return f"{target}/{path}".replace("\n", "\\x0a")


def refused_names(drive):
    return drive.invalid + ([UPPER, LOWER] if drive.ascii_only else [])


def expected_errors(drive, target):
    """The error lines of every run, as a set: the tree's refusals on this drive."""
    lines = set()
    for path in refused_names(drive):
        lines.add(f"Invalid name on the target filesystem - {target_line(target, path)}")
    if drive.folds_case:
        for path, other in FOLDED.items():
            merged = "; the folders are merged" if path == "sub" else ""
            lines.add(f"Name collides with {target_line(target, other)} {WHY}{merged} - src/{path}")
        if not drive.ascii_only:
            lines |= {line.replace("dst/", f"{target}/") for line in FOLDED_BEYOND_ASCII}
    return lines


def copied_paths(result):
    return [line.decode()[len("src/"):] for line in result.lines[:-1]]


def check_run(checks, label, result, drive, target, want_copied=None):
    errors = {line.decode() for line in result.errors}
    checks.equal(f"{label}: errors", errors, expected_errors(drive, target))
    checks.equal(f"{label}: one line per error", len(result.errors), len(errors))
    checks.equal(f"{label}: exit code", result.rc, 4 if errors else 0)
    copied = copied_paths(result)
    checks.equal(f"{label}: count", result.lines[-1:], [f"{len(copied)} File(s) copied".encode()])
    if want_copied is not None:
        checks.equal(f"{label}: copied", copied, want_copied)
    return copied


def check_bytes(checks, label, top, copied, contents):
    """Every file reported as copied holds its source's bytes, read through the target."""
    for path in copied:
        try:
            got = read(os.path.join(top, "dst", path))
        except OSError as e:
            got = e
        checks.equal(f"{label}: bytes of {path!r}", got, contents[path])


def copy_onto(drive_name):
    drive = DRIVES[drive_name]
    needs(drive)
    checks = Checks()
    with portable_scratch() as top:
        contents = make_source(os.path.join(top, "src"))
        with drive.mount(top) as point:
            os.symlink(point, os.path.join(top, "dst"))
            refused = set(drive.invalid) | (FOLDED_REFUSED if drive.folds_case else set())
            if drive.ascii_only:
                refused |= {f"{UPPER}/a.txt", f"{LOWER}/a.txt"}
            elif drive.folds_case:
                refused.add(f"{LOWER}/a.txt")
            first = run(["src", "dst"] + FIXED, top, timeout=120)
            copied = check_run(checks, "first run", first, drive, "dst")
            checks.equal("first run: every other file is copied", sorted(copied),
                         sorted(set(TREE) - refused))
            check_bytes(checks, "first run", top, copied, contents)
            for path in copied:
                lost = (os.stat(os.path.join(top, "src", path)).st_mtime_ns -
                        os.stat(os.path.join(top, "dst", path)).st_mtime_ns)
                checks.true(f"first run: {path!r} has its source's time, less {lost} ns",
                            0 <= lost < drive.step)

            for label in ("second run", "third run"):
                again = run(["src", "dst"] + FIXED, top, timeout=120)
                check_run(checks, label, again, drive, "dst", want_copied=[])
            check_bytes(checks, "after the re-runs", top, copied, contents)

            # Later than the copy by less than any rounding, but another size:
            # still newer. And one later than its copy by a few seconds.
            def stored(path):
                return os.stat(os.path.join(top, "dst", path)).st_mtime_ns

            contents["plain.txt"] = b"same time to the second, new size"
            write(os.path.join(top, "src", "plain.txt"), contents["plain.txt"], None,
                  stored("plain.txt") + 1)
            contents["deep/er/est/f.txt"] = b"a later version"
            write(os.path.join(top, "src", "deep", "er", "est", "f.txt"),
                  contents["deep/er/est/f.txt"], None, stored("deep/er/est/f.txt") + 3 * SECOND)
            changed = run(["src", "dst"] + FIXED, top, timeout=120)
            check_run(checks, "after a change", changed, drive, "dst",
                      want_copied=["plain.txt", "deep/er/est/f.txt"])
            check_bytes(checks, "after a change", top, copied, contents)
            last = run(["src", "dst"] + FIXED, top, timeout=120)
            check_run(checks, "and then", last, drive, "dst", want_copied=[])

            # Without /c the first refusal ends the run, and nothing after it is written.
            stop = run(["src", "dst/stop", "/s", "/e", "/h", "/i", "/r", "/y"], top, timeout=120)
            checks.equal("without /c: exit code", stop.rc, 4)
            checks.equal("without /c: one error", len(stop.errors), 1)
            checks.true(f"without /c: {stop.errors[:1]} is one of the refusals",
                        stop.errors[:1] and
                        stop.errors[0].decode() in expected_errors(drive, "dst/stop"))
            written = sorted(os.path.relpath(os.path.join(r, n), os.path.join(point, "stop"))
                             for r, _, files in os.walk(os.path.join(point, "stop")) for n in files)
            checks.equal("without /c: the target holds what was reported",
                         written, sorted(copied_paths(stop)))

            leftovers = [n for _, _, files in os.walk(point) for n in files
                         if n.startswith(".xcopy-tmp-") or n.startswith(".XCOPY-TMP-")]
            checks.equal("no temporary or probe file is left", leftovers, [])
    return checks


def fat32():
    return copy_onto("fat32")


def exfat():
    return copy_onto("exfat")


def ntfs():
    return copy_onto("ntfs")


def casefold():
    return copy_onto("casefold")


def fat32_size_limit():
    """A file one byte over FAT32's limit (4 GiB less one byte) is refused with
    a clear reason and exit 5, nothing of it is left, and with /c the files
    after it are copied. The source is sparse; the copy still goes through the
    driver for every byte, which is what takes the time."""
    drive = DRIVES["fat32"]
    needs(drive)
    checks = Checks()
    with portable_scratch() as top:
        write(os.path.join(top, "src", "a_before.txt"), b"before")
        # Two ways to meet the limit: a file that ends in a hole reaches it with
        # its last truncate, one with data at its end with a write.
        for name, tail in (("b_huge_hole.bin", b""), ("b_huge_tail.bin", b"last byte")):
            with open(os.path.join(top, "src", name), "wb") as f:
                f.write(b"first bytes")
                f.truncate(4 * 1024 * 1024 * 1024 - len(tail))
                f.seek(0, os.SEEK_END)
                f.write(tail)
        write(os.path.join(top, "src", "c_after.txt"), b"after")
        img = image(os.path.join(top, "fat32.img"), 4400)
        sh("mkfs.vfat", "-F", "32", img)
        point = os.path.join(top, "mnt")
        os.makedirs(point)
        sh("fusefat", "-o", "rw+", img, point)
        try:
            os.symlink(point, os.path.join(top, "dst"))
            started = time.monotonic()
            result = run(["src", "dst"] + FIXED, top, timeout=800)
            print(f"the copy took {time.monotonic() - started:.1f} s")
            checks.equal("too large: errors", result.errors,
                         [b"File too large for the target filesystem - dst/b_huge_hole.bin",
                          b"File too large for the target filesystem - dst/b_huge_tail.bin"])
            checks.equal("too large: exit code", result.rc, 5)
            checks.equal("too large: the rest is copied", result.lines,
                         [b"src/a_before.txt", b"src/c_after.txt", b"2 File(s) copied"])
            checks.equal("too large: what the target holds", sorted(os.listdir(point)),
                         ["a_before.txt", "c_after.txt"])
            kept = [read(os.path.join(point, n)) for n in ("a_before.txt", "c_after.txt")]
            checks.equal("too large: bytes", kept, [b"before", b"after"])
            checks.true("too large: its space is given back",
                        os.statvfs(point).f_bfree * os.statvfs(point).f_frsize > 4_000_000_000)
        finally:
            unmount(point)
    return checks
