"""The filesystem the benchmark measures on: one it makes for itself, or a folder.

By default (as root) the benchmark makes an ext4 image with mkfs.ext4's defaults,
journal included, as on users' disks, and loop-mounts it under build/bench; with
--fs tmpfs it mounts a memory filesystem there instead. Both are unmounted and
removed when the run ends, also on Ctrl+C. A run that was killed outright leaves its
mount behind: the next run finds it by the dead process's id in its name and
removes it before it starts.
"""

import os
import re
import shutil
import subprocess
import sys

# Names of what a run makes in the base folder; the number is the run's process id.
_NAME = re.compile(r"^fs-(\d+)(\.img)?$")
GIB = 1 << 30


class MountFailed(Exception):
    """The scratch filesystem could not be made or mounted; the message says why."""


def _run(argv: list) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL)


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _unmount(point: str) -> None:
    if os.path.ismount(point) and _run(["umount", point]).returncode != 0:
        # Something still holds it (a stopped tool's open file): detach it now, the
        # kernel frees it when the last user lets go.
        _run(["umount", "--lazy", point])


def _detach_loops(image: str) -> None:
    """Frees every loop device still backed by image."""
    listed = _run(["losetup", "--noheadings", "--output", "NAME", "--associated", image])
    for device in listed.stdout.split():
        _run(["losetup", "--detach", device])


def clean_stale(base: str) -> list:
    """Unmounts and removes what killed runs left in base; returns what it removed."""
    removed = []
    try:
        names = sorted(os.listdir(base))
    except FileNotFoundError:
        return removed
    for name in names:
        match = _NAME.match(name)
        if not match or _alive(int(match.group(1))):
            continue
        path = os.path.join(base, name)
        if match.group(2):
            _detach_loops(path)
            os.unlink(path)
        else:
            _unmount(path)
            if os.path.ismount(path):
                continue
            shutil.rmtree(path, ignore_errors=True)
        removed.append(path)
    return removed


class ScratchFs:
    """A filesystem made for this run and mounted at `path`; `describe` says how."""

    def __init__(self, kind: str, base: str, size: int, inodes: int):
        self.kind = kind
        self.base = base
        self.size = size
        self.inodes = inodes
        self.path = os.path.join(base, f"fs-{os.getpid()}")
        self.image = self.path + ".img" if kind == "ext4" else None
        self.made_with = ""
        self.loop = ""

    def __enter__(self):
        os.makedirs(self.path, exist_ok=True)
        try:
            if self.kind == "ext4":
                self._mount_image()
            else:
                self._mount_tmpfs()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *_):
        self.remove()
        return False

    def _mount_image(self) -> None:
        with open(self.image, "wb") as image:
            image.truncate(self.size)  # sparse: it takes only what the trees fill
        # The inode count is the one setting that differs from mkfs.ext4's defaults: the
        # default ratio gives too few for the million-file tree. The inode tables and the
        # journal are written now rather than by the kernel in the background, where they
        # would compete with the first timed runs.
        mkfs = ["mkfs.ext4", "-q", "-F", "-N", str(self.inodes), "-E",
                "lazy_itable_init=0,lazy_journal_init=0", self.image]
        result = _run(mkfs)
        if result.returncode != 0:
            raise MountFailed(f"{' '.join(mkfs)} failed: {result.stderr.strip()}")
        self.made_with = " ".join(mkfs[:1] + mkfs[3:-1])
        # Direct I/O from the loop device to the image file: without it every block would
        # sit in the page cache twice and the disk-rate case would time the host's cache.
        for direct in (["--direct-io=on"], []):
            result = _run(["losetup", "--find", "--show", *direct, self.image])
            if result.returncode == 0:
                self.loop = result.stdout.strip() + (" (direct I/O)" if direct else "")
                break
        else:
            raise MountFailed(f"losetup {self.image} failed: {result.stderr.strip()}")
        device = self.loop.split()[0]
        result = _run(["mount", device, self.path])
        if result.returncode != 0:
            _run(["losetup", "--detach", device])
            raise MountFailed(f"mount {device} {self.path} failed: {result.stderr.strip()}")

    def _mount_tmpfs(self) -> None:
        options = f"size={self.size},nr_inodes={self.inodes},mode=0755"
        result = _run(["mount", "-t", "tmpfs", "-o", options, "qmr-bench", self.path])
        if result.returncode != 0:
            raise MountFailed(f"mounting a tmpfs at {self.path} failed: {result.stderr.strip()}")
        self.made_with = f"mount -t tmpfs -o {options}"

    def remove(self) -> None:
        _unmount(self.path)
        if self.image:
            _detach_loops(self.image)
            if os.path.exists(self.image):
                os.unlink(self.image)
        if not os.path.ismount(self.path):
            shutil.rmtree(self.path, ignore_errors=True)
        else:
            print(f"bench: {self.path} is still mounted; the next run removes it", file=sys.stderr)

    def describe(self) -> str:
        if self.kind == "ext4":
            return (f"scratch: ext4 image made by this run ({self.made_with}, otherwise mkfs.ext4's"
                    f" defaults), {self.size / GIB:.1f} GiB sparse on {_host_mount(self.image)},"
                    f" loop device {self.loop}")
        return f"scratch: tmpfs made by this run ({self.made_with}): memory only, no disk"


def _host_mount(path: str) -> str:
    result = _run(["df", "--output=target", path])
    lines = result.stdout.split()
    return lines[-1] if result.returncode == 0 and lines else "?"


def memory_available() -> int:
    """Bytes of memory the kernel can give without swapping (MemAvailable)."""
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0
