"""The measured cases: full copy, unchanged re-run, touched re-run and peak memory.

Every timed run starts from the same state: the previous target deleted and the
disk synced (both untimed), the source freshly read so it is in the page cache.
The tools take turns, the order rotating each round, so that a slow spell of this
shared machine falls on all of them alike. Every run's copy is checked (names,
kinds, sizes, times, permission bits) and the first counted run of each tool in
each case also has its bytes compared.
"""

import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import compare
import scratch as scratch_dir
import tools as tool_kinds
import trees

# Touched files get times past every generated one, a whole second apart each run:
# rsync compares times in whole seconds, and it must see every touch.
TOUCH_BASE_NS = trees.TIME_BASE_NS + trees.TIME_SPAN_NS + 250_000_000
TOUCH_FRACTION = 0.01
TOUCH_SEED = 1


class CopyDiffers(Exception):
    """A tool's copy is not a faithful copy of the source."""


@dataclasses.dataclass
class Measured:
    """The counted samples of one case on one tree, per tool."""

    case: str
    tree: str  # the plan's key: small, large, mixed, usb, empty
    samples: dict  # tool name -> [Sample]
    tree_bytes: int = 0
    files: int = 0
    flushes: int = -1  # the copier's flush calls in one extra untimed run; -1: not counted
    unable: dict = dataclasses.field(default_factory=dict)  # tool name -> why it could not copy


# Where a filesystem keeps less than the copiers copy, the check of every copy
# expects only what it keeps: FUSE drivers of portable drives keep no permission
# bits and keep file times to their own step (folder times vary by driver).
FS_KEEPS = {"fat32": (frozenset({tool_kinds.FILE_TIMES}), 2_000_000_000),
            "exfat": (frozenset({tool_kinds.FILE_TIMES}), 1_000_000_000),
            "ntfs": (frozenset({tool_kinds.FILE_TIMES}), 100)}

# The calls that wait for data to reach the disk; sync_file_range only with a wait flag.
FLUSH_CALLS = ("fsync", "fdatasync", "syncfs", "sync", "sync_file_range")
_CALL = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\(")


def _why(failure: Exception, scratch: str) -> str:
    """A failure in one line: the exit status and the tool's first complaint, with
    the scratch folder's long path left out."""
    lines = str(failure).replace(scratch + "/", "").replace(scratch, ".").splitlines()
    head = lines[0]
    status = head[head.rfind(" exited with ") + 1:].rstrip(":") if " exited with " in head else head
    return status + (f": {lines[1].strip()}" if len(lines) > 1 else "")


class Bench:
    """Runs the cases and keeps what they measured."""

    def __init__(self, scratch, copier, env, runs, warmups, fs_kind="folder", driver_cpu=None):
        self.scratch = scratch
        self.copier = copier
        self.env = env
        self.runs = runs
        self.warmups = warmups
        self.results = []
        self.disk_peak = 0
        self._started = time.monotonic()
        self.fs_kind = fs_kind
        self.fs_keeps, self.time_step_ns = FS_KEEPS.get(fs_kind, (tool_kinds.KEEPS_ALL, 1))
        # On a portable drive's filesystem a peer may be unable to copy at all (cp -a
        # and rsync -a fail on the ownership and bits FAT32 cannot hold): that is
        # reported, not a reason to stop. The copier must always copy.
        self.tolerant = fs_kind in FS_KEEPS
        self.driver_cpu = driver_cpu  # () -> the FUSE driver's processor seconds so far, or None

    def _keeps(self, tool) -> frozenset:
        return tool.keeps & self.fs_keeps

    def _compare(self, source, target, content, tool) -> list:
        return compare.compare_trees(source, target, content, self._keeps(tool), self.time_step_ns,
                                     tool.skips_hidden)

    def log(self, text: str) -> None:
        elapsed = time.monotonic() - self._started
        print(f"[{elapsed:7.1f} s] {text}", file=sys.stderr, flush=True)

    def note_disk(self) -> None:
        """Samples the space the benchmark's trees take; called when they are largest."""
        self.disk_peak = max(self.disk_peak, scratch_dir.tree_bytes(self.scratch.path))

    def _check(self, problems: list, what: str) -> None:
        if problems:
            raise CopyDiffers(f"{what}:\n  " + "\n  ".join(problems))

    def _rounds(self, case: str, tree: str, tools: list, one_run, unable=None) -> dict:
        """warmups + runs rounds of every tool; one_run(tool, round) does one timed run.

        unable, when given, collects the peers that failed (tool name -> why); they
        are left out of later rounds instead of stopping the run."""
        tools = list(tools)
        samples = {tool.name: [] for tool in tools}
        for round_index in range(-self.warmups, self.runs):
            shift = round_index % len(tools)
            for tool in tools[shift:] + tools[:shift]:
                if tool not in tools or (tool.once and round_index != 0):
                    continue
                try:
                    sample = one_run(tool, round_index)
                except (tool_kinds.ToolFailed, CopyDiffers) as failure:
                    if unable is None or tool is self.copier:
                        raise
                    unable[tool.name] = _why(failure, self.scratch.path)
                    self.log(f"{case} / {tree} / {tool.name} cannot copy here: {unable[tool.name]}")
                    tools.remove(tool)
                    del samples[tool.name]
                    continue
                label = "warm-up" if round_index < 0 else f"run {round_index + 1}"
                extra = (f", on disk {sample.durable_seconds:.3f} s" if sample.durable_seconds
                         else "")
                self.log(f"{case} / {tree} / {tool.name} {label}: {sample.seconds:.3f} s{extra},"
                         f" {sample.max_rss_kib / 1024:.1f} MiB")
                if round_index >= 0:
                    samples[tool.name].append(sample)
        return samples

    def generate(self, plan: trees.TreePlan) -> str:
        source = self.scratch.join(f"source-{plan.key}")
        self.log(f"writing {plan.title}: {len(plan.files):,} files,"
                 f" {plan.data_bytes / 2**20:,.0f} MiB")
        trees.write_tree(plan, source)
        scratch_dir.syncfs(source)
        return source

    def full_copy(self, plan: trees.TreePlan, source: str, tools: list, on_disk: bool) -> None:
        """Copies source into a target that does not exist yet.

        With on_disk, each run also flushes the copy (timed, separately) and measures
        the space it took, for the disk-rate and block-sharing goals, and how much of
        the source and the copy it left in the page cache.
        """
        target = self.scratch.join("target")

        def one_run(tool, round_index):
            scratch_dir.remove(target)
            scratch_dir.syncfs(self.scratch.path)
            scratch_dir.warm(source)
            used_before = scratch_dir.used_bytes(self.scratch.path)
            driver_before = self.driver_cpu() if self.driver_cpu else None
            sample = tool.run(source, target, self.env)
            if driver_before is not None:
                sample.driver_cpu_seconds = self.driver_cpu() - driver_before
            if on_disk:
                start = time.perf_counter()
                scratch_dir.fsync_files(target)
                sample.durable_seconds = sample.seconds + time.perf_counter() - start
            if on_disk:
                sample.space_bytes = scratch_dir.used_bytes(self.scratch.path) - used_before
                # The source was read just before, so all of it was in the cache.
                sample.cached_bytes = (scratch_dir.cached_bytes(source)
                                       + scratch_dir.cached_bytes(target))
            if round_index == 0:
                self.note_disk()
            self._check(self._compare(source, target, round_index == 0, tool),
                        f"{tool.name} did not copy {plan.title} faithfully")
            return sample

        unable = {} if self.tolerant else None
        samples = self._rounds("full copy", plan.key, tools, one_run, unable)
        scratch_dir.remove(target)
        measured = Measured("full copy", plan.key, samples, plan.data_bytes, len(plan.files),
                            unable=unable or {})
        measured.flushes = self.count_flushes(source, target)
        scratch_dir.remove(target)
        self.results.append(measured)

    def count_flushes(self, source: str, target: str) -> int:
        """The copier's calls that wait for the disk, in one extra untimed run under
        strace; -1 when strace is missing. Flushes handed to io_uring are not system
        calls of their own and are not seen."""
        if not shutil.which("strace"):
            return -1
        scratch_dir.remove(target)
        with tempfile.NamedTemporaryFile("r", prefix="qmr-bench-strace-") as log:
            # --seccomp-bpf stops the copier only at the traced calls, not at every one.
            argv = ["strace", "-f", "--seccomp-bpf", "-qq", "-o", log.name, "-e",
                    "trace=" + ",".join(FLUSH_CALLS), *self.copier.argv(source, target)]
            # A copier built with AddressSanitizer would stop at its leak check,
            # which cannot run under a tracer; the count needs no leak check.
            env = dict(self.env if self.env is not None else os.environ)
            env["ASAN_OPTIONS"] = ":".join(
                filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
            done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if done.returncode != 0:
                raise tool_kinds.ToolFailed(f"{' '.join(argv)} exited with {done.returncode}")
            count = 0
            for line in log:
                match = _CALL.match(line)
                if not match or match.group(1) not in FLUSH_CALLS or "resumed>" in line:
                    continue
                if match.group(1) == "sync_file_range" and "WAIT" not in line:
                    continue
                count += 1
        self.log(f"flushes / {os.path.basename(source)} / copier: {count}")
        return count

    def reruns(self, plan: trees.TreePlan, source: str, tools: list) -> None:
        """Copies again into an up-to-date target: first with nothing changed, then with
        1% of the files given a newer time. Every tool works on the same target."""
        target = self.scratch.join("target")
        scratch_dir.remove(target)
        tool_kinds.CP.run(source, target, self.env)
        self._check(compare.compare_trees(source, target, True), "cp -a made a bad starting target")
        self.note_disk()

        def prepare():
            scratch_dir.syncfs(self.scratch.path)
            scratch_dir.warm(source)
            scratch_dir.warm(target, read_data=False)

        def unchanged(tool, round_index):
            prepare()
            sample = tool.run(source, target, self.env)
            self._check(self._compare(source, target, round_index == 0, tool),
                        f"{tool.name} spoilt an up-to-date copy of {plan.title}")
            return sample

        samples = self._rounds("re-run, unchanged", plan.key, tools, unchanged)
        self.results.append(Measured("re-run, unchanged", plan.key, samples))

        touched = plan.sample_files(TOUCH_FRACTION, TOUCH_SEED)
        stamps = iter(range(1, 1 << 30))

        def touched_run(tool, round_index):
            trees.touch(source, touched, TOUCH_BASE_NS + next(stamps) * 1_000_000_000)
            prepare()
            sample = tool.run(source, target, self.env)
            what = f"{tool.name} did not bring the touched files of {plan.title} up to date"
            self._check(compare.compare_files(source, target, touched, self._keeps(tool)), what)
            if round_index == 0:
                self._check(self._compare(source, target, True, tool), what)
            return sample

        samples = self._rounds("re-run, 1% touched", plan.key, tools, touched_run)
        self.results.append(Measured("re-run, 1% touched", plan.key, samples))
        scratch_dir.remove(target)

    def memory(self, smaller: trees.EmptyTreePlan, larger) -> None:
        """Peak memory of the copier on trees of empty files of the same depth and
        width, the larger (when given) with ten times the files of the smaller."""
        source, target = self.scratch.join("source-empty"), self.scratch.join("target")
        written = 0
        for plan in [smaller] + ([larger] if larger else []):
            self.log(f"writing {plan.file_count:,} empty files")
            trees.write_empty_groups(plan, source, written, plan.groups - written)
            written = plan.groups
            scratch_dir.remove(target)
            scratch_dir.syncfs(self.scratch.path)
            scratch_dir.warm(source, read_data=False)
            sample = self.copier.run(source, target, self.env)
            self.log(f"peak memory / {plan.file_count:,} empty files / copier:"
                     f" {sample.seconds:.1f} s, {sample.max_rss_kib / 1024:.1f} MiB")
            self.note_disk()
            self._check(compare.compare_trees(source, target, False),
                        f"copier did not copy {plan.file_count:,} empty files faithfully")
            self.results.append(Measured("peak memory", f"empty-{plan.file_count}",
                                         {"copier": [sample]}))
            scratch_dir.remove(target)
        scratch_dir.remove(source)
