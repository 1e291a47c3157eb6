"""The benchmark's table: medians per tool, the copier's ratio to its peer, the goal."""

import dataclasses
import statistics

from tools import DISK_WRITE, FLOOR, FLOOR_IN_PLACE, RCLONE_NAME, UNCACHED_SWITCHES

MIB = 1 << 20
MEMORY_LIMIT_MIB = 16
# Peak memory on ten times the files may grow by this much before it counts as growing.
MEMORY_GROWTH_LIMIT = 1.10
# A copy that shares blocks takes at most this share of the tree's size on the disk.
SHARED_SPACE_LIMIT = 0.01
TOOL_COLUMNS = ["copier", "cp -a", "rsync -a", "cp -au", RCLONE_NAME, FLOOR, FLOOR_IN_PLACE,
                DISK_WRITE]


@dataclasses.dataclass
class TimeGoal:
    """The copier's median must be at most limit times the peer's median."""

    case: str
    tree: str
    peer: str
    limit: float
    label: str  # the goal as the table shows it
    durable: bool = False  # compare copy-plus-fsync times instead of copy times
    # Where the goal holds: on a disk's filesystem (the default scratch) or on tmpfs.
    on_tmpfs: bool = False


TIME_GOALS = [
    TimeGoal("full copy", "small", "cp -a", 0.45, "<= 0.45 x cp -a"),
    TimeGoal("full copy", "small", FLOOR, 1.15, "<= 1.15 x safe floor"),
    TimeGoal("full copy", "small", "cp -a", 0.35, "<= 0.35 x cp -a on tmpfs", on_tmpfs=True),
    TimeGoal("full copy", "large", "cp -a", 1.05, "<= 1.05 x cp -a"),
    TimeGoal("full copy", "large", DISK_WRITE, 1 / 0.95, ">= 95% of disk rate", durable=True),
    TimeGoal("full copy", "mixed", "cp -a", 0.55, "<= 0.55 x cp -a"),
    TimeGoal("re-run, unchanged", "small", "rsync -a", 0.30, "<= 0.30 x rsync -a"),
    TimeGoal("re-run, unchanged", "small", "cp -au", 0.60, "<= 0.60 x cp -au"),
    TimeGoal("re-run, 1% touched", "small", "rsync -a", 0.30, "<= 0.30 x rsync -a"),
]


def _seconds(value: float) -> str:
    return f"{value:.3f} s" if value < 10 else f"{value:.2f} s"


def _median(samples: list, durable: bool) -> float:
    return statistics.median(s.durable_seconds if durable else s.seconds for s in samples)


def _find(results: list, case: str, tree: str):
    return next((r for r in results if r.case == case and r.tree == tree), None)


def _yes(met: bool) -> str:
    return "yes" if met else "NO"


# The tool columns after the copier's, empty in rows that only the copier fills.
_BLANK = [""] * (len(TOOL_COLUMNS) - 1)


def goal_rows(results: list, trees: dict, shares_blocks: bool, on_tmpfs: bool = False) -> list:
    """One row per goal whose case was run: case, tree, tool columns, ratio, goal, met.

    On tmpfs the goals set for a disk are shown without a verdict, and the other way round
    the tmpfs goals are left out."""
    rows = []
    for goal in TIME_GOALS:
        if goal.on_tmpfs and not on_tmpfs:
            continue
        measured = _find(results, goal.case, goal.tree)
        if not measured or goal.peer not in measured.samples:
            continue
        medians = {name: _median(s, goal.durable) for name, s in measured.samples.items()}
        ratio = medians["copier"] / medians[goal.peer]
        case = "copy until on disk" if goal.durable else goal.case
        columns = [_seconds(medians[name]) if name in medians else "" for name in TOOL_COLUMNS]
        met = _yes(ratio <= goal.limit) if goal.on_tmpfs == on_tmpfs else "n/a: disk goal"
        rows.append([case, trees[goal.tree], *columns, f"{ratio:.2f}", goal.label, met])
    large = _find(results, "full copy", "large")
    if large:
        # A change of the whole filesystem's usage: others' writes blur it, so never below 0.
        share = max(0.0, statistics.median(s.space_bytes for s in large.samples["copier"])
                    / large.tree_bytes)
        if shares_blocks:
            rows.append(["blocks shared", trees["large"], f"{share:.3f} of tree", *_BLANK,
                         f"{share:.3f}", f"<= {SHARED_SPACE_LIMIT} of tree",
                         _yes(share <= SHARED_SPACE_LIMIT)])
        else:
            rows.append(["blocks shared", trees["large"], f"{share:.2f} of tree", *_BLANK, "",
                         "O(1) data", "n/a: fs cannot"])
    # Memory trees are keyed empty-<number of files>; the smaller comes first.
    memory = sorted((r for r in results if r.case == "peak memory"),
                    key=lambda r: int(r.tree.split("-")[1]))
    for measured in memory:
        peak = measured.samples["copier"][0].max_rss_kib / 1024
        rows.append(["peak memory", trees[measured.tree], f"{peak:.1f} MiB", *_BLANK, "",
                     f"< {MEMORY_LIMIT_MIB} MiB", _yes(peak < MEMORY_LIMIT_MIB)])
    if len(memory) == 2:
        small, large_tree = (m.samples["copier"][0].max_rss_kib for m in memory)
        growth = large_tree / small
        rows.append(["memory growth", f"{trees[memory[0].tree]} -> x10", f"{growth:.2f} x", *_BLANK,
                     f"{growth:.2f}", f"<= {MEMORY_GROWTH_LIMIT:.2f} x",
                     _yes(growth <= MEMORY_GROWTH_LIMIT)])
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
            rows.append([measured.case, trees[measured.tree], name, str(len(samples)), *spread,
                         durable, _seconds(cpu), f"{peak:.1f} MiB"])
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


def render(results: list, trees: dict, shares_blocks: bool, on_tmpfs: bool = False) -> str:
    goals = goal_rows(results, trees, shares_blocks, on_tmpfs)
    details = detail_rows(results, trees)
    parts = [
        table(["case", "tree", *TOOL_COLUMNS, "ratio", "goal", "met"], goals, set(TOOL_COLUMNS)),
        "",
        "medians; ratio = copier / the goal's peer, measured in this run",
        disk_rates(results),
        uncached(results),
        "",
        table(["case", "tree", "tool", "runs", "median", "fastest", "slowest", "on disk",
               "cpu", "peak memory"], details),
    ]
    met = sum(1 for row in goals if row[-1] == "yes")
    judged = sum(1 for row in goals if row[-1] in ("yes", "NO"))
    parts += ["", f"goals met: {met} of {judged}"]
    return "\n".join(parts)
