"""The filesystem the benchmark measures on: one it makes for itself, or a folder.

By default (as root) the benchmark makes an ext4 image with mkfs.ext4's defaults,
journal included, as on users' disks, and loop-mounts it under build/bench; with
--fs tmpfs it mounts a memory filesystem there instead, with --fs xfs or btrfs an
image of that kind (both share blocks between files), and with --fs fat32, exfat
or ntfs an image mounted through the FUSE driver that a Linux desktop uses for a
USB stick (fusefat, exfat-fuse, ntfs-3g). Each is unmounted and removed when the
run ends, also on Ctrl+C. A run that was killed outright leaves its mount behind:
the next run finds it by the dead process's id in its name and removes it before
it starts.
"""

import os
import re
import shutil
import subprocess
import sys
import time

# Names of what a run makes in the base folder; the number is the run's process id.
_NAME = re.compile(r"^fs-(\d+)(\.img)?$")
GIB = 1 << 30

# The kinds --fs makes: a loop-mounted image of the kernel's own filesystems, a
# tmpfs, or an image served by a FUSE driver (as a USB stick is on a desktop).
KERNEL_IMAGES = ("ext4", "xfs", "btrfs")
FUSE = ("fat32", "exfat", "ntfs")
KINDS = KERNEL_IMAGES + ("tmpfs",) + FUSE

# The programs each kind needs, by the Debian package that has them.
NEEDS = {
    "ext4": {"mkfs.ext4": "e2fsprogs", "losetup": "mount"},
    "xfs": {"mkfs.xfs": "xfsprogs", "losetup": "mount"},
    "btrfs": {"mkfs.btrfs": "btrfs-progs", "losetup": "mount"},
    "tmpfs": {},
    "fat32": {"mkfs.vfat": "dosfstools", "fusefat": "fusefat", "fusermount": "fuse3"},
    "exfat": {"mkfs.exfat": "exfatprogs", "mount.exfat-fuse": "exfat-fuse", "losetup": "mount"},
    "ntfs": {"mkfs.ntfs": "ntfs-3g", "ntfs-3g": "ntfs-3g"},
}


def kernel_has(kind: str) -> bool:
    """Whether this kernel can mount the kind now (it loads a module on the first mount,
    so a failed mount is the time to ask)."""
    name = {"fat32": "fuse", "exfat": "fuse", "ntfs": "fuse"}.get(kind, kind)
    try:
        with open("/proc/filesystems") as known:
            return any(line.split()[-1] == name for line in known if line.strip())
    except OSError:
        return True


def missing_programs(kind: str) -> list:
    """The packages to install before a filesystem of this kind can be made."""
    return sorted({package for program, package in NEEDS[kind].items()
                   if not shutil.which(program)
                   and not os.access(os.path.join("/usr/sbin", program), os.X_OK)
                   and not os.access(os.path.join("/sbin", program), os.X_OK)})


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
    # A FUSE driver may still be writing its image back after the unmount returns.
    for _ in range(100):
        if not os.path.ismount(point):
            return
        time.sleep(0.1)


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
        # mkfs.xfs refuses anything under 300 MB; the image is sparse, so room costs nothing.
        self.size = max(size, 512 << 20) if kind == "xfs" else size
        self.inodes = inodes
        self.path = os.path.join(base, f"fs-{os.getpid()}")
        self.image = self.path + ".img" if kind != "tmpfs" else None
        self.made_with = ""
        self.loop = ""

    def __enter__(self):
        os.makedirs(self.path, exist_ok=True)
        try:
            if self.kind in KERNEL_IMAGES:
                self._mount_image()
            elif self.kind in FUSE:
                self._mount_fuse()
            else:
                self._mount_tmpfs()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *_):
        self.remove()
        return False

    def _mkfs(self, mkfs: list, shown: list) -> None:
        """Makes the sparse image and the filesystem on it; shown is what describe names."""
        with open(self.image, "wb") as image:
            image.truncate(self.size)  # sparse: it takes only what the trees fill
        result = _run(mkfs)
        if result.returncode != 0:
            raise MountFailed(f"{' '.join(mkfs)} failed: {result.stderr.strip()}")
        self.made_with = " ".join(shown)

    def _attach(self, direct_io: bool) -> str:
        """A loop device on the image; returns its name."""
        for direct in ((["--direct-io=on"], []) if direct_io else ([],)):
            result = _run(["losetup", "--find", "--show", *direct, self.image])
            if result.returncode == 0:
                self.loop = result.stdout.strip() + (" (direct I/O)" if direct else "")
                return self.loop.split()[0]
        raise MountFailed(f"losetup {self.image} failed: {result.stderr.strip()}")

    def _mount_image(self) -> None:
        if self.kind == "ext4":
            # The inode count is the one setting that differs from mkfs.ext4's defaults:
            # the default ratio gives too few for the million-file tree. The inode tables
            # and the journal are written now rather than by the kernel in the
            # background, where they would compete with the first timed runs.
            mkfs = ["mkfs.ext4", "-q", "-F", "-N", str(self.inodes), "-E",
                    "lazy_itable_init=0,lazy_journal_init=0", self.image]
            self._mkfs(mkfs, mkfs[:1] + mkfs[3:-1])
        else:
            # xfs and btrfs make inodes as they need them; their defaults (reflink on
            # for xfs since xfsprogs 5.1) are what users get.
            mkfs = [f"mkfs.{self.kind}", "-q", "-f", self.image]
            self._mkfs(mkfs, mkfs[:1])
        # Direct I/O from the loop device to the image file: without it every block would
        # sit in the page cache twice and the disk-rate case would time the host's cache.
        device = self._attach(direct_io=True)
        result = _run(["mount", device, self.path])
        if result.returncode != 0:
            _run(["losetup", "--detach", device])
            raise MountFailed(f"mount {device} {self.path} failed: {result.stderr.strip()}")

    def _mount_fuse(self) -> None:
        # The drivers and options a desktop mounts a USB stick with; fusefat and
        # ntfs-3g read the image file themselves, exfat-fuse wants a block device.
        if self.kind == "fat32":
            self._mkfs(["mkfs.vfat", "-F", "32", self.image], ["mkfs.vfat -F 32"])
            mount = ["fusefat", "-o", "rw+", self.image, self.path]
        elif self.kind == "exfat":
            self._mkfs(["mkfs.exfat", self.image], ["mkfs.exfat"])
            mount = ["mount.exfat-fuse", self._attach(direct_io=False), self.path]
        else:
            self._mkfs(["mkfs.ntfs", "-F", "-Q", self.image], ["mkfs.ntfs -F -Q"])
            mount = ["ntfs-3g", "-o", "windows_names", self.image, self.path]
        result = _run(mount)
        if result.returncode != 0:
            raise MountFailed(f"{' '.join(mount)} failed: {result.stderr.strip()}")
        self.made_with += f", mounted by {' '.join(mount[:-2])}"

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

    def driver_cpu(self):
        """The processor seconds (user and system) the FUSE driver serving this
        filesystem has used so far, or None when there is none or it is not found."""
        if self.kind not in FUSE:
            return None
        tick = os.sysconf("SC_CLK_TCK")
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    words = f.read().split(b"\0")
                if os.fsencode(self.path) not in words:
                    continue
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / tick  # utime, stime
            except (OSError, IndexError, ValueError):
                continue
        return None

    def describe(self) -> str:
        if self.kind == "ext4":
            return (f"scratch: ext4 image made by this run ({self.made_with}, otherwise mkfs.ext4's"
                    f" defaults), {self.size / GIB:.1f} GiB sparse on {_host_mount(self.image)},"
                    f" loop device {self.loop}")
        if self.kind in KERNEL_IMAGES:
            return (f"scratch: {self.kind} image made by this run ({self.made_with}, its defaults),"
                    f" {self.size / GIB:.1f} GiB sparse on {_host_mount(self.image)},"
                    f" loop device {self.loop}")
        if self.kind in FUSE:
            return (f"scratch: {self.kind} image made by this run ({self.made_with}),"
                    f" {self.size / GIB:.1f} GiB sparse on {_host_mount(self.image)}"
                    + (f", loop device {self.loop}" if self.loop else ""))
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
