"""The program itself hands the copy to this stand-in: `qmr SRC DST` copies the
tree with the fixed command line, and a second run copies nothing."""

import contextlib
import fcntl
import os
import subprocess
import tempfile

from cases_copy import EXPECTED_LINES, expected_copy, make_tree
from harness import Checks, environment, programs, read, scratch, snapshot, write


def run_qmr(top):
    done = subprocess.run([programs["qmr"], "src", "dst"], cwd=top, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, env=environment())
    # The program ends its own lines in CR LF; the copier's lines end in LF.
    return done.returncode, [line.rstrip(b"\r") for line in done.stdout.split(b"\n")]


def copier_lines(lines, first):
    """The copier's part of the program's output: from `first` to the summary."""
    if first not in lines:
        return []
    start = lines.index(first)
    end = next((i for i in range(start, len(lines)) if lines[i].endswith(b"File(s) copied")),
               len(lines) - 1)
    return lines[start:end + 1]


def through_qmr():
    checks = Checks()
    with scratch() as top:
        make_tree(os.path.join(top, "src"))
        os.mkdir(os.path.join(top, "dst"))
        code, lines = run_qmr(top)
        checks.equal("first run: exit code", code, 0)
        checks.equal("first run: the copier's lines", copier_lines(lines, EXPECTED_LINES[0]),
                     EXPECTED_LINES)
        checks.equal("first run: the copy", snapshot(os.path.join(top, "dst"), times=True),
                     expected_copy(os.path.join(top, "src")))
        code, lines = run_qmr(top)
        checks.equal("second run: exit code", code, 0)
        checks.equal("second run copies nothing", copier_lines(lines, b"0 File(s) copied"),
                     [b"0 File(s) copied"])
        checks.equal("second run: the copy is unchanged", snapshot(os.path.join(top, "dst")),
                     {k: v[:3] for k, v in expected_copy(os.path.join(top, "src")).items()})
    return checks



# Paths that the copier would read as switches, or as the end of them, were
# they handed to it bare: (source, target, the folder the copy must land in,
# relative to the scratch folder, which is the current one).
PATHS_LIKE_SWITCHES = [
    ("--", "dst", "dst"),
    ("src", "--", "--"),
    ("-y", "/d/s", "out/s"),
    ("/e", "dst", "dst"),
    ("/?", "dst", "dst"),
    ("src", "/e", "e"),
]

# The entries at the top of the file system that the absolute paths above
# need, each a link for the time of its case to this folder of the scratch one.
TOP_LEVEL_LINKS = {"e": "e", "d": "out", "?": "?"}


@contextlib.contextmanager
def top_level_links(top, paths):
    """Makes the top-level links that `paths` need; yields whether it could
    (not as an unprivileged user, nor where such an entry is someone else's).
    Runs that do this at once take turns."""
    names = sorted({p.split("/")[1] for p in paths if p.startswith("/")})
    made = []
    with open(os.path.join(tempfile.gettempdir(), "xcopy-e2e-top-level.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            try:
                for name in names:
                    os.symlink(os.path.join(top, TOP_LEVEL_LINKS[name]), "/" + name)
                    made.append("/" + name)
            except (FileExistsError, PermissionError):
                yield False
            else:
                yield True
        finally:
            for link in made:
                os.unlink(link)


def paths_like_switches():
    checks = Checks()
    for source, target, lands in PATHS_LIKE_SWITCHES:
        with scratch() as top:
            for folder in ("src", "--", "-y", "e", "?"):
                write(os.path.join(top, folder, "from " + folder), folder)
            os.makedirs(os.path.join(top, "dst"))
            os.makedirs(os.path.join(top, "out", "s"))
            # The name of the source folder in the scratch one.
            named = source[1:] if source.startswith("/") else source
            with top_level_links(top, [source, target]) as linked:
                if not linked:
                    continue
                before = sorted(os.listdir(top))
                done = subprocess.run([programs["qmr"], source, target], cwd=top,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                      env=environment())
            what = f"qmr {source} {target}"
            copy = os.path.join(top, lands, "from " + named)
            checks.equal(f"{what}: exit code", done.returncode, 0)
            checks.true(f"{what}: no copy in {lands}: {done.stdout!r}",
                        os.path.exists(copy) and read(copy) == named.encode())
            checks.equal(f"{what}: nothing new in the current folder", sorted(os.listdir(top)),
                         before)
    return checks
