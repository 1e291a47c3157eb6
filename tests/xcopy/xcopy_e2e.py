#!/usr/bin/env python3
"""Runs one group of end-to-end cases of the xcopy stand-in.

    xcopy_e2e.py XCOPY QMR GROUP
    xcopy_e2e.py --list

Exits 0 when every case passed, 1 when any failed (each difference is printed),
77 when the group cannot run here (CTest reports it as skipped). --list prints
the groups, one a line, each slow one followed by " slow": the build registers
a CTest test per line, so a group added here is a test at the next configure."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import harness  # noqa: E402
from cases_copy import fixed_line, reruns  # noqa: E402
from cases_errors import errors  # noqa: E402
from cases_filesystems import coarse_times, full_disk, shared_blocks  # noqa: E402
from cases_interrupts import changing_source, interrupts, unfinished_folders  # noqa: E402
from cases_leftovers import concurrent_runs, lookalike_names, planted_partials  # noqa: E402
from cases_ownership import (attributes_unsupported, link_attributes, ownership,  # noqa: E402
                             ownership_denied, special_bits)
from cases_portable_drives import casefold, exfat, fat32, fat32_size_limit, ntfs  # noqa: E402
from cases_progress import progress  # noqa: E402
from cases_prompts import prompts  # noqa: E402
from cases_qmr import paths_like_switches, through_qmr  # noqa: E402
from cases_resume import full_disk_resume, read_errors_resume, restartable, uncached  # noqa: E402
from cases_safety import safety  # noqa: E402
from cases_switches import switches  # noqa: E402
from cases_threads import threads  # noqa: E402

GROUPS = {
    "fixed_line": fixed_line,
    "reruns": reruns,
    "switches": switches,
    "errors": errors,
    "safety": safety,
    "interrupts": interrupts,
    "unfinished_folders": unfinished_folders,
    "changing_source": changing_source,
    "full_disk": full_disk,
    "coarse_times": coarse_times,
    "shared_blocks": shared_blocks,
    "prompts": prompts,
    "through_qmr": through_qmr,
    "paths_like_switches": paths_like_switches,
    "threads": threads,
    "ownership": ownership,
    "ownership_denied": ownership_denied,
    "attributes_unsupported": attributes_unsupported,
    "special_bits": special_bits,
    "link_attributes": link_attributes,
    "progress": progress,
    "restartable": restartable,
    "full_disk_resume": full_disk_resume,
    "read_errors_resume": read_errors_resume,
    "uncached": uncached,
    "fat32": fat32,
    "exfat": exfat,
    "ntfs": ntfs,
    "casefold": casefold,
    "fat32_size_limit": fat32_size_limit,
    "planted_partials": planted_partials,
    "lookalike_names": lookalike_names,
    "concurrent_runs": concurrent_runs,
}
# Groups too slow for every run (the FAT32 4 GiB limit takes about 35 s): CTest
# labels them `slow` and gives them longer.
SLOW = {"fat32_size_limit"}


def main():
    if sys.argv[1:] == ["--list"]:
        for group in GROUPS:
            print(group + (" slow" if group in SLOW else ""))
        return 0
    if len(sys.argv) != 4 or sys.argv[3] not in GROUPS:
        print(f"usage: {sys.argv[0]} XCOPY QMR {{{','.join(GROUPS)}}} | --list", file=sys.stderr)
        return 2
    # The expected permission bits of what the cases create assume this mask.
    os.umask(0o022)
    # The cases run the programs from their own temporary folders.
    harness.programs["xcopy"] = os.path.abspath(sys.argv[1])
    harness.programs["qmr"] = os.path.abspath(sys.argv[2])
    try:
        checks = GROUPS[sys.argv[3]]()
    except harness.Skip as why:
        print(f"skipped: {why}")
        return harness.SKIPPED
    for failure in checks.failures:
        print(f"FAILED {failure}")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
