"""The benchmark's table: medians per tool, the copier's ratio to its peer, the goal."""

import dataclasses
import statistics

from tools import (BASELINE, CP_SYNC, CP_TIMES, DISK_WRITE, FLOOR, RCLONE_NAME, RSYNC_FSYNC,
                   SCRIPT_SWITCHES, SCRIPT_SWITCHES_C, UNCACHED_SWITCHES)

CP_SYNC, CP_TIMES, RSYNC_FSYNC = CP_SYNC.name, CP_TIMES.name, RSYNC_FSYNC.name

MIB = 1 << 20
MEMORY_LIMIT_MIB = 16
# Peak memory on ten times the files may grow by this much before it counts as growing.
MEMORY_GROWTH_LIMIT = 1.10
# A copy that shares blocks takes at most this share of the tree's size on the disk.
SHARED_SPACE_LIMIT = 0.01


DISK_FS = ("ext4", "xfs", "btrfs", "folder")
NEW_FS = ("xfs", "btrfs", "fat32", "exfat", "ntfs")
EVERY_FS = DISK_FS + ("tmpfs", "fat32", "exfat", "ntfs")
# The slowest run of the large files may take at most this many times the fastest.
STEADY_LIMIT = 1.5
# A durable copier flushes per batch, never per small file: at most this many flushes
# per 1,000 files of the many-small tree (a batch of 100 files or more on average).
FLUSHES_PER_1000_LIMIT = 10


@dataclasses.dataclass
class TimeGoal:
    """The copier's median must be at most limit times the peer's median."""

    case: str
    tree: str
    peer: str
    limit: float
    label: str  # the goal as the table shows it
    durable: bool = False  # compare copy-plus-fsync times instead of copy times
    # The filesystems the goal is judged on; elsewhere its row shows no verdict, or
    # (hidden) no row at all.
    where: tuple = DISK_FS
    hidden_elsewhere: bool = False
    tool: str = "copier"  # the tool judged


def _ahead(tree: str) -> list:
    """The copier ahead of each peer users compare it with, on the new filesystems; on
    a USB stick also ahead of the cp that copies onto FAT32, where cp -a cannot."""
    peers = ["cp -a", "rsync -a", RCLONE_NAME] + ([CP_TIMES] if tree == "usb" else [])
    return [TimeGoal("full copy", tree, peer, 1.0, f"< 1.00 x {peer}", where=NEW_FS,
                     hidden_elsewhere=True) for peer in peers]


TIME_GOALS = [
    TimeGoal("full copy", "small", FLOOR, 1.15, "<= 1.15 x safe floor"),
    TimeGoal("full copy", "large", "cp -a", 1.05, "<= 1.05 x cp -a"),
    TimeGoal("full copy", "large", DISK_WRITE, 1 / 0.95, ">= 95% of disk rate", durable=True),
    # The copy made durable before the copier exits, against the peers made durable.
    TimeGoal("full copy", "small", CP_SYNC, 0.75, "<= 0.75 x cp -a && sync"),
    TimeGoal("full copy", "large", CP_SYNC, 0.60, "<= 0.60 x cp -a && sync"),
    TimeGoal("full copy", "mixed", CP_SYNC, 0.75, "<= 0.75 x cp -a && sync"),
    *[TimeGoal("full copy", tree, RSYNC_FSYNC, 0.50, "<= 0.50 x rsync -a --fsync")
      for tree in ("small", "large", "mixed")],
    *[TimeGoal("full copy", tree, BASELINE, 1.05, "<= 1.05 x copier before, on tmpfs",
               where=("tmpfs",), hidden_elsewhere=True) for tree in ("small", "large", "mixed")],
    # The line of most batch scripts copies as fast without /c as with it.
    TimeGoal("full copy", "small", " ".join(["copier", *SCRIPT_SWITCHES_C]), 1.10,
             "<= 1.10 x the same with /c", where=EVERY_FS,
             tool=" ".join(["copier", *SCRIPT_SWITCHES])),
    *[goal for tree in ("small", "large", "mixed", "usb") for goal in _ahead(tree)],
]


def _seconds(value: float) -> str:
    return f"{value:.3f} s" if value < 10 else f"{value:.2f} s"


def _median(samples: list, durable: bool) -> float:
    return statistics.median(s.durable_seconds if durable else s.seconds for s in samples)


def _find(results: list, case: str, tree: str):
    return next((r for r in results if r.case == case and r.tree == tree), None)


def _verdict(met: bool) -> str:
    return "PASS" if met else "MISS"


def goal_rows(results: list, trees: dict, shares_blocks: bool, fs: str = "folder") -> list:
    """One row per goal whose case was run: case, tree, goal, copier, peer, ratio, met.

    A goal set for other filesystems shows its figures without a verdict, or no row."""
    rows = []
    for goal in TIME_GOALS:
        judged = fs in goal.where
        if goal.hidden_elsewhere and not judged:
            continue
        measured = _find(results, goal.case, goal.tree)
        if not measured or goal.tool not in measured.samples:
            continue
        case = "copy until on disk" if goal.durable else goal.case
        if goal.peer not in measured.samples:
            if goal.peer in measured.unable:
                rows.append([case, trees[goal.tree], goal.label, "", "", "",
                             f"n/a: {goal.peer} cannot copy here"])
            continue
        mine = _median(measured.samples[goal.tool], goal.durable)
        theirs = _median(measured.samples[goal.peer], goal.durable)
        ratio = mine / theirs
        met = _verdict(ratio <= goal.limit if goal.limit != 1.0 else ratio < 1.0) if judged \
            else f"n/a: set for {'/'.join(goal.where)}"
        rows.append([case, trees[goal.tree], goal.label, _seconds(mine), _seconds(theirs),
                     f"{ratio:.2f}", met])
    large = _find(results, "full copy", "large")
    if large:
        # A change of the whole filesystem's usage: others' writes blur it, so never below 0.
        share = max(0.0, statistics.median(s.space_bytes for s in large.samples["copier"])
                    / large.tree_bytes)
        if shares_blocks:
            rows.append(["blocks shared", trees["large"], f"<= {SHARED_SPACE_LIMIT} of tree",
                         f"{share:.3f} of tree", "", f"{share:.3f}",
                         _verdict(share <= SHARED_SPACE_LIMIT)])
        else:
            rows.append(["blocks shared", trees["large"], "O(1) data", f"{share:.2f} of tree", "",
                         "", "n/a: fs cannot"])
        times = [s.seconds for s in large.samples["copier"]]
        spread = max(times) / min(times)
        rows.append(["steady (slowest / fastest)", trees["large"], f"<= {STEADY_LIMIT} x",
                     _seconds(max(times)), _seconds(min(times)), f"{spread:.2f}",
                     _verdict(spread <= STEADY_LIMIT) if fs in DISK_FS else "n/a: not a disk"])
    for measured in results:
        if measured.case != "full copy" or measured.flushes < 0 or not measured.files:
            continue
        per_1000 = 1000 * measured.flushes / measured.files
        judged = measured.tree == "small" and fs in DISK_FS
        rows.append(["flushes per 1,000 files", trees[measured.tree],
                     f"<= {FLUSHES_PER_1000_LIMIT}" if measured.tree == "small" else "(shown)",
                     f"{measured.flushes:,} calls", f"{measured.files:,} files", f"{per_1000:.1f}",
                     _verdict(per_1000 <= FLUSHES_PER_1000_LIMIT) if judged else ""])
    # Memory trees are keyed empty-<number of files>; the smaller comes first.
    memory = sorted((r for r in results if r.case == "peak memory"),
                    key=lambda r: int(r.tree.split("-")[1]))
    for measured in memory:
        peak = measured.samples["copier"][0].max_rss_kib / 1024
        rows.append(["peak memory", trees[measured.tree], f"< {MEMORY_LIMIT_MIB} MiB",
                     f"{peak:.1f} MiB", "", "", _verdict(peak < MEMORY_LIMIT_MIB)])
    if len(memory) == 2:
        small, large_tree = (m.samples["copier"][0].max_rss_kib for m in memory)
        growth = large_tree / small
        rows.append(["memory growth", f"{trees[memory[0].tree]} -> x10",
                     f"<= {MEMORY_GROWTH_LIMIT:.2f} x", f"{growth:.2f} x", "", f"{growth:.2f}",
                     _verdict(growth <= MEMORY_GROWTH_LIMIT)])
    return rows


def disk_rates(results: list) -> str:
    """The disk's own write rate beside the copier's, on the large files."""
    large = _find(results, "full copy", "large")
    if not large or DISK_WRITE not in large.samples:
        return ""
    rate = lambda seconds: large.tree_bytes / seconds / 1e6
    disk = rate(_median(large.samples[DISK_WRITE], True))
    on_disk = rate(_median(large.samples["copier"], True))
    cached = rate(_median(large.samples["copier"], False))
    return (f"disk write rate (a plain writer, then fsync of every file, both timed):"
            f" {disk:,.0f} MB/s; copier:"
            f" {on_disk:,.0f} MB/s until on disk ({100 * on_disk / disk:.0f}% of it),"
            f" {cached:,.0f} MB/s into the page cache")


def uncached(results: list) -> str:
    """What keeping the large files out of the page cache costs and spares."""
    large = _find(results, "full copy", "large")
    name = " ".join(["copier", *UNCACHED_SWITCHES])
    if not large or name not in large.samples:
        return ""
    # The source and the copy, each the tree's size.
    left = lambda samples: 100 * statistics.median(s.cached_bytes for s in samples) \
        / (2 * large.tree_bytes)
    ratio = _median(large.samples[name], True) / _median(large.samples["copier"], True)
    return (f"{name}: until on disk {ratio:.2f} x the copier's time without it; source and copy"
            f" left {left(large.samples[name]):.0f}% of their size in the page cache with it,"
            f" {left(large.samples['copier']):.0f}% without")


def detail_rows(results: list, trees: dict) -> list:
    """Per case and tool: median, fastest and slowest run, CPU time, peak memory."""
    rows = []
    for measured in results:
        for name, samples in measured.samples.items():
            times = [s.seconds for s in samples]
            cpu = statistics.median(s.cpu_seconds for s in samples)
            peak = max(s.max_rss_kib for s in samples) / 1024
            durable = (_seconds(_median(samples, True)) if any(s.durable_seconds for s in samples)
                       else "")
            spread = [_seconds(statistics.median(times)), _seconds(min(times)),
                      _seconds(max(times))]
            driver = [s.driver_cpu_seconds for s in samples if s.driver_cpu_seconds >= 0]
            rows.append([measured.case, trees[measured.tree], name, str(len(samples)), *spread,
                         durable, _seconds(cpu),
                         _seconds(statistics.median(driver)) if driver else "",
                         f"{peak:.1f} MiB"])
    return rows


def table(header: list, rows: list, droppable: set = frozenset()) -> str:
    """Aligned columns; the droppable ones go when no row fills them (a tool not run)."""
    keep = [i for i, name in enumerate(header)
            if name not in droppable or any(str(row[i]) for row in rows)]
    header, rows = [header[i] for i in keep], [[row[i] for i in keep] for row in rows]
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    lines = []
    for row in [header, ["-" * w for w in widths]] + rows:
        lines.append("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)).rstrip())
    return "\n".join(lines)


def unable_lines(results: list, trees: dict) -> list:
    return [f"{name} could not copy {trees[m.tree]} here: {why}" for m in results
            for name, why in m.unable.items()]


def render(results: list, trees: dict, shares_blocks: bool, fs: str = "folder") -> str:
    goals = goal_rows(results, trees, shares_blocks, fs)
    details = detail_rows(results, trees)
    parts = [
        table(["case", "tree", "goal", "copier", "peer", "ratio", "met"], goals),
        "",
        "medians; ratio = copier / the goal's peer, measured in this run",
        disk_rates(results),
        uncached(results),
        *unable_lines(results, trees),
        "",
        table(["case", "tree", "tool", "runs", "median", "fastest", "slowest", "on disk",
               "cpu", "driver cpu", "peak memory"], details, {"on disk", "driver cpu"}),
    ]
    met = sum(1 for row in goals if row[-1] == "PASS")
    judged = sum(1 for row in goals if row[-1] in ("PASS", "MISS"))
    parts += ["", f"goals met: {met} of {judged}"]
    return "\n".join(parts)
