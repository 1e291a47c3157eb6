"""The questions, answered on a terminal (a pseudo-terminal as standard input),
and answered from a pipe, as batch scripts do (`echo F | xcopy ...`): one line
per question, shown after it on standard output; at the end of the input,
exit 2 at once, never a wait."""

import os
import subprocess

from harness import Checks, Result, command, environment, run_on_terminal, scratch, snapshot, write

OLD_NS = 1_100_000_000_000_000_000
FILE_OR_FOLDER = "(F = file, D = directory)? "


def tree(top):
    write(os.path.join(top, "src", "a.txt"), b"A")
    write(os.path.join(top, "src", "b.txt"), b"B")
    write(os.path.join(top, "src", "c.txt"), b"C")


def old_copies(top, *names):
    for name in names:
        write(os.path.join(top, "dst", name), b"old", 0o644, OLD_NS)


def contents(top):
    return {k.decode(): v[2] for k, v in snapshot(os.path.join(top, "dst")).items()}


# name, setup, arguments, [(question, typed answer)], exit code, target contents afterwards.
ON_A_TERMINAL = [
    ("TARGET is a file", None, ["src/a.txt", "dst/new.txt"],
     [("Does dst/new.txt specify a file name\nor directory name on the target\n" + FILE_OR_FOLDER,
       "f\n")], 0, {"new.txt": b"A"}),
    ("TARGET is a folder", None, ["src/a.txt", "dst/new"],
     [(FILE_OR_FOLDER, "D\n")], 0, {"new": None, "new/a.txt": b"A"}),
    ("an unknown answer asks again", None, ["src/a.txt", "dst/new"],
     [(FILE_OR_FOLDER, "x\n"), (FILE_OR_FOLDER, "d\n")], 0, {"new": None, "new/a.txt": b"A"}),
    ("overwrite: no, yes", lambda t: old_copies(t, "a.txt", "b.txt"), ["src", "dst", "/-y"],
     [("Overwrite dst/a.txt (Yes/No/All)? ", "n\n"), ("Overwrite dst/b.txt (Yes/No/All)? ", "yes\n")],
     0, {"a.txt": b"old", "b.txt": b"B", "c.txt": b"C"}),
    ("overwrite: all", lambda t: old_copies(t, "a.txt", "b.txt", "c.txt"), ["src", "dst", "/-y"],
     [("Overwrite dst/a.txt (Yes/No/All)? ", "a\n")], 0, {"a.txt": b"A", "b.txt": b"B", "c.txt": b"C"}),
    ("/p: yes, no, yes", None, ["src", "dst", "/p", "/i"],
     [("src/a.txt (Y/N)? ", "y\n"), ("src/b.txt (Y/N)? ", "n\n"), ("src/c.txt (Y/N)? ", "Y\n")],
     0, {"a.txt": b"A", "c.txt": b"C"}),
    ("/w waits for one key", None, ["src", "dst", "/w", "/i"],
     [("Press any key when ready to begin copying file(s)", "k")], 0,
     {"a.txt": b"A", "b.txt": b"B", "c.txt": b"C"}),
    ("end of input is no answer", None, ["src/a.txt", "dst/new"],
     [(FILE_OR_FOLDER, "\x04")], 2, None),
]

# What standard input is when no line is piped in.
DEV_NULL = "/dev/null"
CLOSED = "closed"

ASK_NEW = ("Does dst/new specify a file name", "or directory name on the target", FILE_OR_FOLDER)


def asked(lines, answer):
    """The lines of a question and the answer shown after it."""
    return [b(line) for line in lines[:-1]] + [b(lines[-1] + answer)]


def b(text):
    return text if isinstance(text, bytes) else text.encode()


def overwrite(name, answer):
    return asked([f"Overwrite dst/{name} (Yes/No/All)? "], answer)


def per_file(name, answer):
    return asked([f"src/{name} (Y/N)? "], answer)


# name, setup, arguments, standard input (bytes piped in, DEV_NULL or CLOSED),
# standard output lines, exit code, target contents afterwards (None: no target).
PIPED = [
    ("echo F: TARGET is a file", None, ["src/a.txt", "dst/new"], b"F\n",
     asked(ASK_NEW, "F") + [b"src/a.txt", b"1 File(s) copied"], 0, {"new": b"A"}),
    ("echo D: TARGET is a folder", None, ["src/a.txt", "dst/new"], b"D\n",
     asked(ASK_NEW, "D") + [b"src/a.txt", b"1 File(s) copied"], 0, {"new": None, "new/a.txt": b"A"}),
    ("CR LF line ends, blanks and a whole word", None, ["src/a.txt", "dst/new"], b"  directory\r\n",
     asked(ASK_NEW, "  directory") + [b"src/a.txt", b"1 File(s) copied"], 0,
     {"new": None, "new/a.txt": b"A"}),
    ("a last line without its line end", None, ["src/a.txt", "dst/new"], b"f",
     asked(ASK_NEW, "f") + [b"src/a.txt", b"1 File(s) copied"], 0, {"new": b"A"}),
    ("a bad answer, an empty one, then a good one", None, ["src/a.txt", "dst/new"], b"x\n\nd\n",
     asked(ASK_NEW, "x") + asked(ASK_NEW, "") + asked(ASK_NEW, "d") +
     [b"src/a.txt", b"1 File(s) copied"], 0, {"new": None, "new/a.txt": b"A"}),
    ("empty input", None, ["src/a.txt", "dst/new"], b"",
     asked(ASK_NEW, "") + [b"0 File(s) copied"], 2, None),
    ("/dev/null", None, ["src/a.txt", "dst/new"], DEV_NULL,
     asked(ASK_NEW, "") + [b"0 File(s) copied"], 2, None),
    ("closed standard input", None, ["src/a.txt", "dst/new"], CLOSED,
     asked(ASK_NEW, "") + [b"0 File(s) copied"], 2, None),
    ("only bad answers until the input ends", None, ["src/a.txt", "dst/new"], b"x\n?\n",
     asked(ASK_NEW, "x") + asked(ASK_NEW, "?") + asked(ASK_NEW, "") + [b"0 File(s) copied"], 2,
     None),
    # Several questions in one run: each takes its own line, in the order of the
    # output, and later lines are not swallowed by the first read.
    ("/p: yes, no, yes", None, ["src", "dst", "/p", "/i"], b"y\nn\nY\n",
     per_file("a.txt", "y") + [b"src/a.txt"] + per_file("b.txt", "n") + per_file("c.txt", "Y") +
     [b"src/c.txt", b"2 File(s) copied"], 0, {"a.txt": b"A", "c.txt": b"C"}),
    ("/-y: no, then all, and the last line is left", lambda t: old_copies(t, "a.txt", "b.txt", "c.txt"),
     ["src", "dst", "/-y"], b"n\na\ny\n",
     overwrite("a.txt", "n") + overwrite("b.txt", "a") + [b"src/b.txt", b"src/c.txt",
                                                           b"2 File(s) copied"], 0,
     {"a.txt": b"old", "b.txt": b"B", "c.txt": b"C"}),
    ("/-y: the answers run out", lambda t: old_copies(t, "a.txt", "b.txt"),
     ["src", "dst", "/-y"], b"YES\r\n",
     overwrite("a.txt", "YES") + [b"src/a.txt"] + overwrite("b.txt", "") + [b"1 File(s) copied"], 2,
     {"a.txt": b"A", "b.txt": b"old"}),
    ("file or folder, then /w: one line each", None, ["src/a.txt", "dst/new", "/w"], b"f\n\n",
     asked(ASK_NEW, "f") + [b"Press any key when ready to begin copying file(s)", b"src/a.txt",
                            b"1 File(s) copied"], 0, {"new": b"A"}),
    ("/w: any line starts the copy", None, ["src", "dst", "/w", "/i"], b"go\n",
     [b"Press any key when ready to begin copying file(s)", b"src/a.txt", b"src/b.txt",
      b"src/c.txt", b"3 File(s) copied"], 0, {"a.txt": b"A", "b.txt": b"B", "c.txt": b"C"}),
    ("/w: /dev/null", None, ["src", "dst", "/w", "/i"], DEV_NULL,
     [b"Press any key when ready to begin copying file(s)", b"0 File(s) copied"], 2, None),
]


def run_piped(args, cwd, given):
    """Runs the copier with `given` as standard input: bytes through a pipe,
    /dev/null, or a closed descriptor."""
    kwargs = {}
    if given == DEV_NULL:
        kwargs["stdin"] = subprocess.DEVNULL
    elif given == CLOSED:
        kwargs["stdin"] = subprocess.DEVNULL
        kwargs["preexec_fn"] = lambda: os.close(0)  # after the descriptors are set up
    else:
        kwargs["input"] = given
    done = subprocess.run(command(args), cwd=cwd, capture_output=True, timeout=10,
                          env=environment(), **kwargs)
    return Result(done.returncode, done.stdout, done.stderr)


def prompts():
    checks = Checks()
    for name, setup, args, exchanges, code, wanted in ON_A_TERMINAL:
        with scratch() as top:
            tree(top)
            if setup:
                setup(top)
            result = run_on_terminal(args, top, exchanges)
            checks.equal(f"{name}: exit code", result.rc, code)
            if wanted is None:
                checks.true(f"{name}: nothing written", not os.path.exists(os.path.join(top, "dst")))
            else:
                checks.equal(f"{name}: the target", contents(top), wanted)
    for name, setup, args, given, lines, code, wanted in PIPED:
        with scratch() as top:
            tree(top)
            if setup:
                setup(top)
            result = run_piped(args, top, given)
            checks.equal(f"piped, {name}: exit code", result.rc, code)
            checks.equal(f"piped, {name}: output", result.lines, lines)
            # An unanswered question is one error line; an answered run has none.
            checks.equal(f"piped, {name}: error lines", len(result.errors), 1 if code else 0)
            if wanted is None:
                checks.true(f"piped, {name}: nothing written",
                            not os.path.exists(os.path.join(top, "dst")))
            else:
                checks.equal(f"piped, {name}: the target", contents(top), wanted)
    return checks
