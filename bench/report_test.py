#!/usr/bin/env python3
"""The report's verdicts: which goals are judged where, the copier's time until on
disk against the disk's own write rate, the flushes per 1,000 files and the peers
that cannot copy; and the picture drawn from the kept figures."""

import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases  # noqa: E402
import picture  # noqa: E402
import report  # noqa: E402
import tools  # noqa: E402
import trees  # noqa: E402

TREES = {"small": "many small", "large": "few large", "usb": "USB stick"}
NO_C, WITH_C = (" ".join(["copier", *s]) for s in (tools.SCRIPT_SWITCHES, tools.SCRIPT_SWITCHES_C))


def sample(seconds: float, durable: float = 0.0) -> tools.Sample:
    return tools.Sample(seconds, 1024, 0.0, durable_seconds=durable)


def verdicts(results: list, fs: str) -> dict:
    """(case, goal label) -> what the met column says."""
    rows = report.goal_rows(results, TREES, shares_blocks=False, fs=fs)
    return {(row[0], row[2]): row[-1] for row in rows}


class ReportTest(unittest.TestCase):

    def test_copier_until_on_disk_judged_against_the_disks_write_and_flush(self):
        # The reference's time until on disk is its write plus its flush; its write
        # alone is set far from it so that judging by the wrong one flips the verdict.
        # copier until on disk, reference write, reference until on disk -> verdict, share
        cases_ = [
            (1.30, 0.20, 1.30, "PASS", "100%"),
            (1.00, 0.20, 0.95, "PASS", "95%"),  # exactly at the goal
            (1.01, 0.20, 0.95, "MISS", "94%"),
            (1.55, 1.50, 1.30, "MISS", "84%"),  # within 95% of the reference's write alone
            (1.20, 1.25, 1.30, "PASS", "108%"),  # the copier may beat the plain writer
        ]
        for durable, disk_write, disk, want, share in cases_:
            with self.subTest(durable=durable, disk_write=disk_write, disk=disk):
                large = cases.Measured("full copy", "large", {
                    "copier": [sample(0.40, durable)],
                    "cp -a": [sample(0.40, durable)],
                    tools.DISK_WRITE: [sample(disk_write, disk)],
                }, 1 << 31)
                got = verdicts([large], "ext4")
                self.assertEqual(got[("copy until on disk", ">= 95% of disk rate")], want)
                self.assertIn(f"({share} of it)", report.disk_rates([large]))

    def test_goals_judged_on_the_filesystem_they_were_set_for(self):
        small = cases.Measured("full copy", "small", {
            "copier": [sample(0.30)],
            "cp -a": [sample(0.25)],
            tools.FLOOR: [sample(0.20)],
            tools.BASELINE: [sample(0.29)],
            NO_C: [sample(0.33)],
            WITH_C: [sample(0.30)],
        })
        floor, before = ("full copy", "<= 1.15 x safe floor"), \
            ("full copy", "<= 1.05 x copier before, on tmpfs")
        no_c, ahead = ("full copy", "<= 1.10 x the same with /c"), ("full copy", "< 1.00 x cp -a")
        # fs -> floor goal (a disk's), copier before (tmpfs only), /c (everywhere),
        # ahead of cp -a (the new filesystems only); None: no row
        table = [
            ("ext4", "MISS", None, "PASS", None),
            ("tmpfs", "n/a: set for ext4/xfs/btrfs/folder", "PASS", "PASS", None),
            ("xfs", "MISS", None, "PASS", "MISS"),
            ("fat32", "n/a: set for ext4/xfs/btrfs/folder", None, "PASS", "MISS"),
        ]
        for fs, want_floor, want_before, want_no_c, want_ahead in table:
            with self.subTest(fs=fs):
                got = verdicts([small], fs)
                self.assertEqual((got.get(floor), got.get(before), got.get(no_c), got.get(ahead)),
                                 (want_floor, want_before, want_no_c, want_ahead))

    def test_ahead_means_strictly_faster_and_a_peer_that_cannot_copy_is_named(self):
        # copier, cp -a -> verdict of "ahead of cp -a"
        for copier, peer, want in [(0.99, 1.00, "PASS"), (1.00, 1.00, "MISS"), (1.2, 1.0, "MISS")]:
            with self.subTest(copier=copier, peer=peer):
                usb = cases.Measured("full copy", "usb", {"copier": [sample(copier)],
                                                          "cp -a": [sample(peer)]})
                self.assertEqual(verdicts([usb], "exfat")[("full copy", "< 1.00 x cp -a")], want)
        usb = cases.Measured("full copy", "usb", {"copier": [sample(1.0)]},
                             unable={"rsync -a": "exited with 23: mkstemp failed"})
        self.assertEqual(verdicts([usb], "fat32")[("full copy", "< 1.00 x rsync -a")],
                         "n/a: rsync -a cannot copy here")
        self.assertIn("rsync -a could not copy USB stick here: exited with 23: mkstemp failed",
                      report.render([usb], TREES, False, "fat32"))

    def test_flushes_per_thousand_files_judged_on_many_small_files_only(self):
        # tree, files, flushes -> verdict
        for tree, files, flushes, want in [("small", 50_000, 500, "PASS"),
                                           ("small", 50_000, 501, "MISS"),
                                           ("small", 50_000, 50_000, "MISS"),
                                           ("large", 8, 8, "")]:
            with self.subTest(tree=tree, flushes=flushes):
                measured = cases.Measured("full copy", tree, {"copier": [sample(1.0)]}, 1, files,
                                          flushes)
                rows = [row for row in report.goal_rows([measured], TREES, False, "ext4")
                        if row[0] == "flushes per 1,000 files"]
                self.assertEqual(len(rows), 1)
                self.assertEqual(rows[0][-1], want)
                self.assertEqual(rows[0][5], f"{1000 * flushes / files:.1f}")


class FlushCountTest(unittest.TestCase):

    @unittest.skipUnless(shutil.which("strace") and shutil.which("rsync"), "needs strace and rsync")
    def test_counts_every_call_that_waits_for_the_disk_and_nothing_else(self):
        # The tool whose flushes are counted -> how many it makes for 30 files.
        with tempfile.TemporaryDirectory() as folder:
            plan = trees.plan_many_small(1, files=30, dirs=3)
            source = os.path.join(folder, "source")
            trees.write_tree(plan, source)
            work = type("Work", (), {"path": folder})()
            for tool, want in [(tools.RSYNC_FSYNC, 30), (tools.CP_SYNC, 1), (tools.CP, 0)]:
                with self.subTest(tool=tool.name):
                    bench = cases.Bench(work, tool, dict(os.environ), 1, 0)
                    self.assertEqual(bench.count_flushes(source, os.path.join(folder, "t")), want)


class PictureTest(unittest.TestCase):

    def test_a_bar_per_tool_and_the_floor_as_a_line_for_every_kept_run(self):
        small = cases.Measured("full copy", "small", {
            "copier": [sample(0.5), sample(0.7), sample(0.6)],
            "cp -a": [sample(1.0)],
            tools.FLOOR: [sample(0.4)],
        })
        usb = cases.Measured("full copy", "usb", {"copier": [sample(2.0)]},
                             unable={"cp -a": "exited with 1: <ownership>"})
        with tempfile.TemporaryDirectory() as folder:
            picture.keep(folder, "ext4", "bench/run", "2026-01-01 00:00", [small], TREES)
            figures, drawn = picture.keep(folder, "fat32", "bench/run --fs fat32",
                                          "2026-01-01 01:00", [usb], TREES)
            self.assertEqual(sorted(os.listdir(folder)),
                             ["bench.svg", "results-ext4.json", "results-fat32.json"])
            svg = ElementTree.parse(drawn).getroot()  # well-formed, the escaped text included
        ns = "{http://www.w3.org/2000/svg}"
        bars = [r for r in svg.iter(f"{ns}rect") if r.get("height") == str(picture.BAR_HEIGHT)]
        # copier, cp -a and the floor on ext4; the copier alone on fat32
        self.assertEqual(len(bars), 4)
        texts = [t.text for t in svg.iter(f"{ns}text")]
        self.assertIn("0.600 s", texts)  # the copier's median, not its mean or first run
        self.assertIn("cannot copy here: exited with 1: <ownership>", texts)
        lines = list(svg.iter(f"{ns}line"))
        self.assertEqual(len(lines), 1)
        # The floor's line stands where the floor's bar ends.
        floor_bar = next(r for r, label in zip(bars, ["copier", "cp -a", "floor"])
                         if label == "floor")
        end = float(floor_bar.get("x")) + float(floor_bar.get("width"))
        self.assertAlmostEqual(float(lines[0].get("x1")), end, places=0)


if __name__ == "__main__":
    unittest.main()
