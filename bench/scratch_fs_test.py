#!/usr/bin/env python3
"""The benchmark's own scratch filesystems: made as asked, gone afterwards on every
way out, and what a killed run left is removed by the next one (and only that).

Needs root (mount, losetup); exits 77 without it.
"""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import machine  # noqa: E402
import scratch_fs  # noqa: E402

SIZE, INODES = 256 << 20, 20_000


def mounted(path: str) -> bool:
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def loops_under(folder: str) -> list:
    """Loop devices whose backing file is (or was, before its deletion) below folder."""
    listed = subprocess.run(["losetup", "--list", "--noheadings", "--output", "BACK-FILE"],
                            capture_output=True, text=True).stdout.splitlines()
    return [line for line in listed if line.strip().startswith(folder + "/")]


class ScratchFsTest(unittest.TestCase):

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="scratch-fs-test-")

    def tearDown(self):
        scratch_fs.clean_stale(self.base)
        for name in os.listdir(self.base):
            path = os.path.join(self.base, name)
            if mounted(path):
                subprocess.run(["umount", "--lazy", path])
        subprocess.run(["rm", "-rf", self.base])

    def test_made_as_asked_and_removed_on_every_way_out(self):
        # kind, what stat -f names it, what the journal line says, whether the body raises
        cases = [
            ("ext4", "ext2/ext3", "journal: yes", False),
            ("ext4", "ext2/ext3", "journal: yes", True),
            ("tmpfs", "tmpfs", "journal: none", False),
            ("tmpfs", "tmpfs", "journal: none", True),
            ("xfs", "xfs", "journal: yes", False),
            ("btrfs", "btrfs", "journal: none needed", True),
            ("fat32", "fuseblk", "journal: none (a FUSE", False),
            ("exfat", "fuseblk", "journal: none (a FUSE", True),
            ("ntfs", "fuseblk", "journal: none (a FUSE", False),
        ]
        for kind, fs_type, journal, raises in cases:
            with self.subTest(kind=kind, raises=raises):
                if scratch_fs.missing_programs(kind):
                    self.skipTest(f"{kind} needs {scratch_fs.missing_programs(kind)}")
                fs = scratch_fs.ScratchFs(kind, self.base, SIZE, INODES)
                try:
                    with fs:
                        self.assertTrue(mounted(fs.path))
                        self.assertEqual(machine.filesystem_type(fs.path), fs_type)
                        self.assertTrue(machine.journal_line(fs.path).startswith(journal))
                        if kind in ("ext4", "tmpfs"):  # the others make inodes as needed
                            self.assertGreaterEqual(os.statvfs(fs.path).f_favail, INODES - 100)
                        with open(os.path.join(fs.path, "file"), "w") as f:
                            f.write("data")
                        if raises:
                            raise KeyboardInterrupt
                except KeyboardInterrupt:
                    pass
                self.assertFalse(mounted(fs.path))
                self.assertEqual(os.listdir(self.base), [])
                self.assertEqual(loops_under(self.base), [])

    def test_next_run_removes_what_a_killed_run_left_and_nothing_else(self):
        child = subprocess.Popen([
            sys.executable, "-c",
            "import sys, time; sys.path.insert(0, sys.argv[1]); import scratch_fs;"
            "scratch_fs.ScratchFs('ext4', sys.argv[2], int(sys.argv[3]),"
            " int(sys.argv[4])).__enter__();"
            "print('up', flush=True); time.sleep(600)",
            os.path.dirname(os.path.abspath(__file__)), self.base, str(SIZE), str(INODES)
        ], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(child.stdout.readline().strip(), "up")
            left = os.path.join(self.base, f"fs-{child.pid}")
            # While the run lives, its filesystem is not stale.
            self.assertEqual(scratch_fs.clean_stale(self.base), [])
            self.assertTrue(mounted(left))
        finally:
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdout.close()
        with scratch_fs.ScratchFs("tmpfs", self.base, SIZE, INODES) as ours:
            removed = scratch_fs.clean_stale(self.base)
            self.assertEqual(sorted(removed), [left, left + ".img"])
            self.assertFalse(mounted(left))
            self.assertEqual(loops_under(self.base), [])
            self.assertTrue(mounted(ours.path))
        self.assertEqual(os.listdir(self.base), [])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root to mount", file=sys.stderr)
        sys.exit(77)
    unittest.main()
