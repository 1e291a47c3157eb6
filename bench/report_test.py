#!/usr/bin/env python3
"""The report's verdicts: which goals are judged where, and when the disk's rate is
not one (so that a broken reference cannot pass or fail the copier)."""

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

  def test_disk_rate_judged_only_when_the_flush_can_be_the_disks_whole_work(self):
    # copier copy, copier until on disk, disk flush -> verdict
    cases_ = [
        (0.40, 1.30, 1.30, "yes"),  # 100% of the disk's rate
        (0.40, 1.60, 1.30, "NO"),  # 81%
        (2.10, 2.67, 0.14, "n/a: no disk rate"),  # flush shorter than the copier's own 0.57 s
    ]
    for copy, durable, disk, want in cases_:
      with self.subTest(copy=copy, durable=durable, disk=disk):
        large = cases.Measured("full copy", "large", {
            "copier": [sample(copy, durable)],
            "cp -a": [sample(copy, durable)],
            tools.DISK_FLUSH: [sample(0.0, disk)],
        }, 1 << 31)
        got = verdicts([large], on_tmpfs=False)
        self.assertEqual(got[("copy until on disk", ">= 95% of disk rate")], want)
        self.assertEqual("this is not the disk's rate" in report.disk_rates([large]),
                         want.startswith("n/a"))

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
