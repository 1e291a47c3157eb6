"""Facts about the machine and the scratch filesystem that the figures depend on."""

import os
import platform
import subprocess


def cores() -> int:
    """Cores this process may run on (what a copier's default thread count sees)."""
    return len(os.sched_getaffinity(0))


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def filesystem_type(path: str) -> str:
    """The type as `stat -f` names it (ext4 shows as ext2/ext3)."""
    result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


# How the report names a filesystem that stat -f names: the goals are set per kind.
_KINDS = {"ext2/ext3": "ext4", "tmpfs": "tmpfs", "xfs": "xfs", "btrfs": "btrfs"}


def filesystem_kind(path: str) -> str:
    """ext4, tmpfs, xfs or btrfs, or "folder" for any other (the kinds --fs makes)."""
    return _KINDS.get(filesystem_type(path), "folder")


def mount_of(path: str) -> str:
    """The mounted filesystem type and options of the mount holding path."""
    path = os.path.realpath(path)
    best, found = "", "unknown"
    try:
        with open("/proc/self/mounts") as mounts:
            for line in mounts:
                fields = line.split()
                point = fields[1].replace("\\040", " ")
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best):
                    best, found = point, f"{fields[2]} on {point} ({fields[3]})"
    except OSError:
        pass
    return found


def ext4_journal(path: str):
    """For ext4: the journal's thread ("jbd2/...") or "" when it has none; None for
    any other filesystem.

    An ext4 without a journal does not hand out an inode again for 60 s after its
    deletion, or 360 s while the inode's table block is dirty, and every create looks
    at each such inode from the start of its block group onwards. A copy that starts
    right after the previous copy was deleted pays for that, per file, whatever the
    tool; the benchmark deletes each target before the next run, as its user would.
    """
    device = os.stat(path).st_dev
    try:
        with open(f"/sys/dev/block/{os.major(device)}:{os.minor(device)}/uevent") as uevent:
            name = next(line.split("=", 1)[1].strip() for line in uevent
                        if line.startswith("DEVNAME="))
        with open(f"/sys/fs/ext4/{name}/journal_task") as journal:
            task = journal.read().strip()
    except (OSError, StopIteration):
        return None
    return "" if task == "<none>" else task


def journal_line(path: str) -> str:
    task = ext4_journal(path)
    if task == "":
        return ("journal: none (ext4 passes over inodes freed in the last 60 to 360 s on every"
                " create, so creates right after a deletion are slower for every tool)")
    if task:
        return "journal: yes (ext4 with its journal thread running)"
    kind = filesystem_type(path)
    known = {"tmpfs": "journal: none (memory only)",
             "xfs": "journal: yes (xfs logs every metadata change)",
             "btrfs": "journal: none needed (btrfs writes copies and commits them in transactions)",
             "fuseblk": "journal: none (a FUSE driver writing the image, as a USB stick's)"}
    return known.get(kind, f"journal: not known for {kind}")


def can_share_blocks(folder: str) -> bool:
    """Whether the filesystem under folder can clone a file (reflink) instead of copying it."""
    source, clone = os.path.join(folder, "reflink-probe"), os.path.join(folder, "reflink-clone")
    try:
        with open(source, "wb") as f:
            f.write(b"x" * 65536)
        result = subprocess.run(["cp", "--reflink=always", source, clone], capture_output=True)
        return result.returncode == 0
    finally:
        for path in (source, clone):
            if os.path.exists(path):
                os.unlink(path)


def copier_threads(env: dict) -> int:
    """The threads the copier uses: QMR_XCOPY_THREADS when it is a number, else the cores."""
    value = env.get("QMR_XCOPY_THREADS", "").strip()
    return int(value) if value.isdigit() and int(value) > 0 else cores()


def threads_setting(env: dict) -> str:
    value = env.get("QMR_XCOPY_THREADS")
    return (f"QMR_XCOPY_THREADS={value}" if value
            else "QMR_XCOPY_THREADS unset (the copier's default)")


def describe(scratch: str, env: dict) -> list:
    """The lines that head the report."""
    return [
        f"machine: {cores()} cores ({cpu_model()}),"
        f" {os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') / 2**30:.0f} GiB,"
        f" Linux {platform.release()}",
        f"filesystem: {filesystem_type(scratch)} (stat -f), {mount_of(scratch)}",
        f"block sharing (cp --reflink=always): {'yes' if can_share_blocks(scratch) else 'no'}",
        journal_line(scratch),
        f"threads: {threads_setting(env)}",
    ]
