"""What the benchmark needs before it starts: the copier, the peers and GNU time,
and room on the disk. Each check either passes or says what to do."""

import os
import shutil
import subprocess
import sys

import scratch as scratch_dir
import tools

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_COPIER = os.path.join("build", "release", "libexec", "qmr", "xcopy")
DEFAULT_FLOOR = os.path.join("build", "release", "bench", "copy_floor")
# Left free on the disk beyond what the run needs, so others on it keep working.
RESERVE = {False: 1 << 30, True: 64 << 20}


class CannotRun(Exception):
    """The benchmark cannot start; the message says why and what to do."""


class Skipped(Exception):
    """The smoke run cannot run here (a tool is missing): a skip, not a pass."""


def build(targets: list) -> None:
    """Builds the copier and the floor program in the release tree (a no-op when they
    are up to date) so that a benchmark never measures stale code."""
    build_dir = os.path.join(REPO, "build", "release")
    log = os.path.join(REPO, "build", "bench-build.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    print(f"bench: building {' and '.join(targets)}", file=sys.stderr, flush=True)
    with open(log, "w") as out:
        steps = [[os.path.join(REPO, "scripts", "install-deps"), "build"]]
        if not os.path.exists(os.path.join(build_dir, "build.ninja")):
            steps.append(["cmake", "--preset", "release"])
        steps.append(["cmake", "--build", build_dir, "--target", *targets])
        for step in steps:
            if subprocess.run(step, cwd=REPO, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise CannotRun(f"building {' and '.join(targets)} failed (log: {log});"
                                " pass --copier PATH and --floor PATH to measure programs built"
                                " elsewhere")


def find_programs(args) -> tuple:
    """(copier, floor program): the ones given, the others built first."""
    targets = [t for t, given in (("xcopy", args.copier), ("copy_floor", args.floor)) if not given]
    if targets:
        build(targets)
    paths = []
    for given, default, option in ((args.copier, DEFAULT_COPIER, "--copier"),
                                   (args.floor, DEFAULT_FLOOR, "--floor")):
        path = os.path.abspath(given or os.path.join(REPO, default))
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise CannotRun(f"no program at {path}: build it or pass {option} PATH")
        paths.append(path)
    return tuple(paths)


def ensure_tools(smoke: bool) -> bool:
    """cp and dd come with every Debian; rsync, GNU time, rclone and strace (which
    counts the copier's flushes) are installed when missing (as root), except by
    --smoke, which leaves installing to scripts/install-deps and only leaves rclone
    and the flush count out when they are missing. Returns whether rclone is there."""
    for name in ("cp", "dd", "rm", "stat"):
        if not shutil.which(name):
            raise CannotRun(f"{name} is missing")
    missing = [package for package, path in (("rsync", shutil.which("rsync")),
                                             ("time", os.access(tools.TIME, os.X_OK)),
                                             ("rclone", shutil.which("rclone")),
                                             ("strace", shutil.which("strace")))
               if not path]
    # The smoke run does without rclone and without the flush count (strace).
    optional = [package for package in missing if package in ("rclone", "strace")]
    if smoke and missing == optional and missing:
        print(f"bench: {' and '.join(missing)} not installed: the smoke run leaves"
              f" {'them' if len(missing) > 1 else 'it'} out (scripts/install-deps test installs"
              f" {'them' if len(missing) > 1 else 'it'})", file=sys.stderr)
        return "rclone" not in missing
    if not missing:
        return True
    if smoke:
        raise Skipped(f"missing {' '.join(missing)} (scripts/install-deps test installs them)")
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        raise CannotRun(f"missing {' '.join(missing)}: install them (apt-get install"
                        f" {' '.join(missing)}) and run again")
    print(f"bench: installing {' '.join(missing)}", file=sys.stderr, flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    quiet = {"stdout": subprocess.DEVNULL, "env": env}
    subprocess.run(["apt-get", "update", "-qq"], check=False, **quiet)
    result = subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                             "-o", "DPkg::Lock::Timeout=600", *missing], **quiet)
    if result.returncode != 0:
        raise CannotRun(f"installing {' '.join(missing)} failed: install them and run again")
    return True


def check_space(args, base, tree_plans, empty_plans) -> bool:
    """Refuses to start without room for the largest phase (its source and one copy);
    returns whether the million-file tree fits as well (its lack only skips it)."""
    free, inodes = scratch_dir.free_space(base)
    reserve = RESERVE[args.smoke]
    needs = [2 * plan.disk_bytes() for key, plan in tree_plans.items() if key in args.only]
    if "memory" in args.only:
        needs.append(2 * empty_plans[0].disk_bytes())
    need = max(needs, default=0) + reserve
    if free < need:
        raise CannotRun(f"{base} has {free / 2**30:.1f} GiB free; this run needs {need / 2**30:.1f}"
                        f" GiB (with {reserve / 2**30:.2f} GiB left over): free some space or pass"
                        " --scratch on another disk")
    print(f"bench: disk: needs up to {(need - reserve) / 2**30:.1f} GiB at a time,"
          f" {free / 2**30:.1f} GiB free in {base}", file=sys.stderr)
    if "memory" not in args.only or args.no_million:
        return False
    larger = empty_plans[1]
    need_inodes = 2 * (larger.file_count + larger.dir_count) + 100_000
    if inodes < need_inodes or free < 2 * larger.disk_bytes() + reserve:
        print(f"bench: skipping the {larger.title} memory case: it needs {need_inodes:,} free"
              f" inodes and {2 * larger.disk_bytes() / 2**20:,.0f} MiB; {base} has {inodes:,}"
              f" inodes and {free / 2**20:,.0f} MiB", file=sys.stderr)
        return False
    return True
