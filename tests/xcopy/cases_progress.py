"""The progress line on a terminal. A copy slowed down by the test library (each
transfer waits) runs long enough for the line to show, with the percentage of a
file that takes over a second; the screen afterwards, with the carriage
returns and erasures applied, holds exactly the lines of a run without a
terminal. With standard error not a terminal, no byte of it appears anywhere."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

from harness import Checks, command, scratch, slowed_environment, wait_until_stopped, write

FIXED = ["/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y"]
BIG = 100_000_000  # in 16 MiB pieces, each slowed down: about two seconds in all
COLUMNS = 60


def make_source(top):
    write(os.path.join(top, "src", "a_small.txt"), b"small")
    with open(os.path.join(top, "src", "big.bin"), "wb") as f:
        for _ in range(BIG // 1_000_000):
            f.write(os.urandom(1_000_000))
    write(os.path.join(top, "src", "sub", "inner.txt"), b"inner")
    # An error line, so that standard error has something to compare.
    os.symlink("nowhere", os.path.join(top, "src", "dangling"))


def run_on_terminal(top, target, env, stderr_on_terminal=True, stdout_on_terminal=True,
                    switches=(), columns=COLUMNS):
    """Runs the fixed command line (and `switches`) with a pseudo-terminal of
    `columns` columns as standard input and, as asked, as standard output and
    error. Returns the exit code, the terminal's bytes, and what went elsewhere."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(
        command(["src", target] + FIXED + list(switches)), cwd=top, env=env, stdin=slave,
        stdout=slave if stdout_on_terminal else subprocess.PIPE,
        stderr=slave if stderr_on_terminal else subprocess.PIPE)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other side is closed: the run is over
                break
            if not chunk:
                break
            seen += chunk
        elif process.poll() is not None:
            break
    out, err = process.communicate(timeout=60)
    os.close(master)
    return process.returncode, seen, out or b"", err or b""


def screen_lines(data):
    """The lines a terminal shows after `data`: \\r goes to the start of the
    line, \\n to the next one, ESC [ K erases to the end of the line."""
    lines, row, column = [bytearray()], 0, 0
    at = 0
    while at < len(data):
        if data.startswith(b"\x1b[K", at):
            del lines[row][column:]
            at += 3
            continue
        byte = data[at]
        at += 1
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row += 1
            if row == len(lines):
                lines.append(bytearray())
        else:
            line = lines[row]
            line.extend(b" " * (column - len(line)))
            line[column:column + 1] = bytes([byte])
            column += 1
    if not lines[-1]:
        lines.pop()
    return [bytes(line) for line in lines]


def status_lines(data):
    """Every status line drawn: what follows a \\r up to the erasure after it."""
    return [piece.split(b"\x1b[K")[0] for piece in data.split(b"\r")[1:]
            if b"\x1b[K" in piece and piece.split(b"\x1b[K")[0]]


def cut_short_on_terminal(top, target, env):
    """Starts a /z run with standard error on a terminal, so that the big file
    goes in slowed pieces, and kills it once its partial copy holds some of
    them. Returns the partial copy's size, or None when it never held any."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command(["src", target] + FIXED + ["/z"]), cwd=top, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    kept = None
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline and kept is None:
        select.select([master], [], [], 0.05)
        try:
            os.read(master, 65536)
        except OSError:
            break
        # The small files' finished copies may wait under their partial names
        # too, for a flush before their renames: the big file's is the one
        # of another size.
        partials = [os.path.join(target, n) for n in os.listdir(target)
                    if n.startswith(".xcopy-part-")] if os.path.isdir(target) else []
        partials = [p for p in partials if os.stat(p).st_size != len(b"small")]
        if partials and 0 < os.stat(partials[0]).st_size < BIG // 2:
            process.send_signal(signal.SIGSTOP)
            # Measured once every thread is stopped: a thread stops only when
            # its write returns.
            wait_until_stopped(process)
            kept = os.stat(partials[0]).st_size
            process.kill()
    process.kill()
    process.wait()
    os.close(master)
    return kept


def amount(size):
    """A size as the progress line writes it: bytes, or one decimal of the
    largest binary unit that keeps it at 1 or more (a partial copy cut short
    early, as on a slow sanitizer build, is under 1 MiB)."""
    if size < 1024:
        return f"{size} B"
    value, unit = float(size), "B"
    for unit in ("KiB", "MiB", "GiB", "TiB"):
        value /= 1024
        if value < 1024:
            break
    return f"{value:.1f} {unit}"


def resumed(checks, env):
    """A /z run that continues a partial copy says where it took it up."""
    with scratch() as top:
        make_source(top)
        target = os.path.join(top, "resumed")
        kept = cut_short_on_terminal(top, target, env)
        if kept is None:
            checks.true("resumed: the first run could not be cut short mid-file", False)
            return
        _, seen, _, _ = run_on_terminal(top, "resumed", env, switches=["/z"], columns=200)
        said = f"(resumed at {amount(kept)})".encode()
        checks.true(f"resumed: the line says {said!r} ({status_lines(seen)[-3:]!r})",
                    any(said in line for line in status_lines(seen)))


def progress():
    checks = Checks()
    env = slowed_environment()
    with scratch() as top:
        make_source(top)
        plain = subprocess.run(command(["src", "plain"] + FIXED), cwd=top, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        merged = subprocess.run(command(["src", "merged"] + FIXED), cwd=top, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60).stdout
        checks.equal("without a terminal: exit code", plain.returncode, 4)
        plain_lines = plain.stdout.splitlines()
        checks.true("without a terminal: the files are listed",
                    b"src/big.bin" in plain_lines and plain_lines[-1] == b"3 File(s) copied")

        # Both streams on the terminal, as a user runs it.
        code, seen, _, _ = run_on_terminal(top, "shown", env)
        checks.equal("on a terminal: exit code", code, plain.returncode)
        drawn = [line for line in status_lines(seen) if b"files" in line or b"file," in line]
        checks.true(f"on a terminal: the progress line is drawn ({seen[:300]!r})", len(drawn) > 3)
        checks.true(f"on a terminal: the large file shows its percentage ({drawn[-3:]!r})",
                    any(b"%" in line for line in drawn))
        checks.true(f"on a terminal: no status line is wider than the terminal ({drawn[:3]!r})",
                    all(len(line) < COLUMNS for line in drawn))
        checks.equal("on a terminal: the final screen holds exactly the run's lines",
                     screen_lines(seen), merged.splitlines())

        # Standard error elsewhere: nothing of the line anywhere, byte for byte.
        code, seen, _, err = run_on_terminal(top, "redirected", env, stderr_on_terminal=False)
        checks.equal("standard error redirected: exit code", code, plain.returncode)
        checks.equal("standard error redirected: its bytes", err, plain.stderr)
        checks.equal("standard error redirected: the terminal shows standard output only",
                     seen, plain.stdout.replace(b"\n", b"\r\n"))

        # Standard output elsewhere, standard error on the terminal: the output
        # keeps no trace of the line, and the terminal ends empty but for the error.
        code, seen, out, _ = run_on_terminal(top, "to_file", env, stdout_on_terminal=False)
        checks.equal("standard output redirected: exit code", code, plain.returncode)
        checks.equal("standard output redirected: its bytes", out, plain.stdout)
        checks.true("standard output redirected: the line is drawn on the terminal",
                    len(status_lines(seen)) > 3)
        checks.equal("standard output redirected: the final screen holds the error line only",
                     screen_lines(seen), plain.stderr.splitlines())
    resumed(checks, env)
    return checks
