#!/usr/bin/env python3
"""The report's verdicts: which goals are judged where, and the copier's time until
on disk against the disk's own write rate."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases  # noqa: E402
import report  # noqa: E402
import tools  # noqa: E402

TREES = {"small": "many small", "large": "few large"}


def sample(seconds: float, durable: float = 0.0) -> tools.Sample:
    return tools.Sample(seconds, 1024, 0.0, durable_seconds=durable)


def verdicts(results: list, on_tmpfs: bool) -> dict:
    """(case, goal label) -> what the met column says."""
    rows = report.goal_rows(results, TREES, shares_blocks=False, on_tmpfs=on_tmpfs)
    return {(row[0], row[-2]): row[-1] for row in rows}


class ReportTest(unittest.TestCase):

    def test_copier_until_on_disk_judged_against_the_disks_write_and_flush(self):
        # The reference's time until on disk is its write plus its flush; its write
        # alone is set far from it so that judging by the wrong one flips the verdict.
        # copier until on disk, reference write, reference until on disk -> verdict, share
        cases_ = [
            (1.30, 0.20, 1.30, "yes", "100%"),
            (1.00, 0.20, 0.95, "yes", "95%"),  # exactly at the goal
            (1.01, 0.20, 0.95, "NO", "94%"),
            (1.55, 1.50, 1.30, "NO", "84%"),  # within 95% of the reference's write alone
            (1.20, 1.25, 1.30, "yes", "108%"),  # the copier may beat the plain writer
        ]
        for durable, disk_write, disk, want, share in cases_:
            with self.subTest(durable=durable, disk_write=disk_write, disk=disk):
                large = cases.Measured("full copy", "large", {
                    "copier": [sample(0.40, durable)],
                    "cp -a": [sample(0.40, durable)],
                    tools.DISK_WRITE: [sample(disk_write, disk)],
                }, 1 << 31)
                got = verdicts([large], on_tmpfs=False)
                self.assertEqual(got[("copy until on disk", ">= 95% of disk rate")], want)
                self.assertIn(f"({share} of it)", report.disk_rates([large]))

    def test_goals_judged_on_the_filesystem_they_were_set_for(self):
        small = cases.Measured("full copy", "small", {
            "copier": [sample(0.30)],
            "cp -a": [sample(1.00)],
            tools.FLOOR: [sample(0.20)],
        })
        # on tmpfs -> (tmpfs goal's verdict, disk goals' verdicts)
        for on_tmpfs, tmpfs_goal, disk_goals in [(False, None, ("yes", "NO")),
                                                 (True, "yes", ("n/a: disk goal",) * 2)]:
            with self.subTest(on_tmpfs=on_tmpfs):
                got = verdicts([small], on_tmpfs)
                self.assertEqual(got.get(("full copy", "<= 0.35 x cp -a on tmpfs")), tmpfs_goal)
                self.assertEqual((got[("full copy", "<= 0.45 x cp -a")],
                                  got[("full copy", "<= 1.15 x safe floor")]), disk_goals)


if __name__ == "__main__":
    unittest.main()
