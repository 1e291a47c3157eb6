"""/o (owner, group and POSIX ACLs) and /x (every extended attribute too):
what the copies keep, the Access denied error of a run that may not give
files away, and a target that cannot hold attributes. Root makes the trees
(files of other users, trusted.* attributes, a mounted ramfs), so every group
is skipped without it; setfacl and setfattr come from the acl and attr packages."""

import os
import shutil
import subprocess

from cases_filesystems import mounted
from harness import NOBODY, Checks, Skip, is_root, read, run, scratch, temp_files, write

ACCESS, DEFAULT = "system.posix_acl_access", "system.posix_acl_default"


def need_tools():
    if not is_root():
        raise Skip("giving files to other users needs root")
    for tool in ("setfacl", "getfacl"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed (package acl)")


def setfacl(path, *args):
    subprocess.run(["setfacl", *args, path], check=True)


def acl(path):
    """The ACL as getfacl shows it, access and default entries, numeric ids."""
    done = subprocess.run(["getfacl", "-n", "-p", "--omit-header", path], check=True,
                          capture_output=True, text=True)
    return [line for line in done.stdout.splitlines() if line]


def attributes(path):
    """Every extended attribute but the ACLs, as {name: value}."""
    return {name: os.getxattr(path, name, follow_symlinks=False)
            for name in os.listxattr(path, follow_symlinks=False) if name not in (ACCESS, DEFAULT)}


def owner(path):
    st = os.lstat(path)
    return st.st_uid, st.st_gid


def mode(path):
    return os.lstat(path).st_mode & 0o7777


def source_tree(top):
    """Files and a folder of other users, with ACLs and attributes. Returns the
    relative paths of the files and of the folder."""
    src = os.path.join(top, "src")
    write(os.path.join(src, "a_acl.txt"), b"a", 0o640)
    setfacl(os.path.join(src, "a_acl.txt"), "-m", "u:4321:rw")
    os.setxattr(os.path.join(src, "a_acl.txt"), "user.origin", b"camera 7")
    os.setxattr(os.path.join(src, "a_acl.txt"), "trusted.note", b"root only")
    # Read-only with an ACL: without /k the owner's write permission is added to the ACL too.
    write(os.path.join(src, "b_read_only.txt"), b"b", 0o444)
    setfacl(os.path.join(src, "b_read_only.txt"), "-m", "u:4321:r")
    write(os.path.join(src, "c_plain.txt"), b"c", 0o600)
    write(os.path.join(src, "sub", "d_inner.txt"), b"d", 0o644)
    os.chmod(os.path.join(src, "sub"), 0o750)
    setfacl(os.path.join(src, "sub"), "-d", "-m", "u:4321:rwx")
    os.setxattr(os.path.join(src, "sub"), "user.kind", b"album")
    for name, ids in (("a_acl.txt", (1234, 2345)), ("b_read_only.txt", (1234, 2345)),
                      ("c_plain.txt", (3456, 4567)), ("sub", (1111, 2222)),
                      ("sub/d_inner.txt", (1234, 2345))):
        os.chown(os.path.join(src, name), *ids)
    os.symlink("a_acl.txt", os.path.join(src, "e_link"))
    os.lchown(os.path.join(src, "e_link"), 5555, 6666)
    files = ["a_acl.txt", "b_read_only.txt", "c_plain.txt", "e_link", "sub/d_inner.txt"]
    return files, ["sub"]


def ownership():
    """Each switch set against one tree: what the copies of its files and of
    its folder keep. The copies go below a folder whose default ACL grants
    everyone everything, which every new entry inherits: /o must take that off
    where the source has no such ACL."""
    need_tools()
    checks = Checks()
    cases = [
        # switches, keeps owner and ACLs, keeps the other attributes
        ([], False, False),
        (["/o"], True, False),
        (["/x"], True, True),
        (["/x", "/o"], True, True),
        (["/o", "/k"], True, False),
        (["/o", "/b"], True, False),
    ]
    with scratch() as top:
        files, folders = source_tree(top)
        os.makedirs(os.path.join(top, "open"))
        setfacl(os.path.join(top, "open"), "-d", "-m", "u:999:rwx,o::rwx")
        for number, (switches, owned, everything) in enumerate(cases):
            label = " ".join(switches) or "no switch"
            dst = f"open/dst{number}"
            result = run(["src", dst, "/s", "/e", "/i", "/y"] + switches, top)
            checks.equal(f"{label}: exit code", result.rc, 0)
            checks.equal(f"{label}: no error line", result.errors, [])
            checks.equal(f"{label}: no temporary file", temp_files(os.path.join(top, dst)), [])
            keep_bits = "/k" in switches
            as_links = "/b" in switches
            for name in files + folders:
                source = os.path.join(top, "src", name)
                copy = os.path.join(top, dst, name)
                if name == "e_link" and not as_links:
                    source = os.path.join(top, "src", "a_acl.txt")  # followed
                    checks.equal(f"{label}: {name}: content", read(copy), read(source))
                checks.equal(f"{label}: {name}: owner", owner(copy),
                             owner(source) if owned else (0, 0))
                if not owned or os.path.islink(copy):
                    continue
                wanted_acl = acl(source)
                wanted_mode = mode(source)
                if os.path.isfile(source) and not keep_bits:
                    wanted_acl = ["user::rw-" if line == "user::r--" else line
                                  for line in wanted_acl]
                    wanted_mode |= 0o200
                checks.equal(f"{label}: {name}: ACL", acl(copy), wanted_acl)
                checks.equal(f"{label}: {name}: permission bits", oct(mode(copy)),
                             oct(wanted_mode))
                checks.equal(f"{label}: {name}: other attributes", attributes(copy),
                             attributes(source) if everything else {})
    return checks


def ownership_denied():
    """An unprivileged run cannot give copies to another user: Access denied for
    that file and that folder, with the reason; nothing under the file's final
    name; /c goes on, and without it the run stops there."""
    need_tools()
    checks = Checks()
    reason = ": cannot give it the source's owner and group: Operation not permitted"
    cases = [
        # switches, exit code, errors, files copied
        (["/c"], 4, [f"Access denied - dst/b_root.txt{reason}",
                     f"Access denied - dst/sub_root{reason}"],
         ["a_mine.txt", "c_mine.txt", "sub_root/inner.txt"]),
        ([], 4, [f"Access denied - dst/b_root.txt{reason}"], ["a_mine.txt"]),
    ]
    for switches, code, errors, copied in cases:
        label = " ".join(switches) or "without /c"
        with scratch() as top:
            for name in ("a_mine.txt", "b_root.txt", "c_mine.txt", "sub_root/inner.txt"):
                write(os.path.join(top, "src", name), name.encode(), 0o644)
            for path, _, names in os.walk(top):
                for name in [""] + names:
                    os.chown(os.path.join(path, name), NOBODY, NOBODY)
            for name in ("b_root.txt", "sub_root"):
                os.chown(os.path.join(top, "src", name), 0, 0)
            result = run(["src", "dst", "/s", "/i", "/o"] + switches, top, as_nobody=True)
            checks.equal(f"{label}: exit code", result.rc, code)
            checks.equal(f"{label}: errors", result.errors, [e.encode() for e in errors])
            checks.equal(f"{label}: files copied", sorted(
                os.path.relpath(os.path.join(path, name), os.path.join(top, "dst"))
                for path, _, names in os.walk(os.path.join(top, "dst")) for name in names),
                copied)
            checks.equal(f"{label}: no temporary file", temp_files(os.path.join(top, "dst")), [])
    return checks


def attributes_unsupported():
    """Attributes the target cannot hold: a ramfs has no extended attributes at
    all, and an unprivileged run may read security.* attributes but not set
    them. Each run says so in one line, whatever the number of files, copies
    everything else and ends with 0. With /k a read-only copy still gets the
    user.* attributes, which without root need the write permission."""
    need_tools()
    checks = Checks()
    with scratch() as top:
        for name in ("a.txt", "b.txt", "sub/c.txt"):
            path = os.path.join(top, "src", name)
            write(path, name.encode(), 0o440 if name == "b.txt" else 0o640)
            setfacl(path, "-m", "u:4321:r")
            os.setxattr(path, "user.origin", b"scanner")
            os.setxattr(path, "security.label", b"public")
        for path, _, names in os.walk(top):
            for name in [""] + names:
                os.chown(os.path.join(path, name), NOBODY, NOBODY)
        with mounted(os.path.join(top, "ram"), "-t", "ramfs", "ramfs"):
            os.chmod(os.path.join(top, "ram"), 0o777)
            cases = [
                # target, switches, run as nobody, the one warning, what is kept
                ("ram/dst", ["/x"], False,
                 "ram/dst/a.txt: system.posix_acl_access: Operation not supported", set()),
                ("dst", ["/x", "/k"], True, "dst/a.txt: security.label: Operation not permitted",
                 {"user.origin"}),
            ]
            for dst, switches, as_nobody, warning, kept in cases:
                label = f"{dst}, " + ("as nobody" if as_nobody else "as root")
                result = run(["src", dst, "/s", "/i"] + switches, top, as_nobody=as_nobody)
                checks.equal(f"{label}: exit code", result.rc, 0)
                checks.equal(f"{label}: one warning for the run", result.errors,
                             [f"Attribute not kept - {warning} (reported once per run)".encode()])
                checks.equal(f"{label}: every file copied", result.lines[-1:],
                             [b"3 File(s) copied"])
                for name in ("a.txt", "b.txt", "sub/c.txt"):
                    copy = os.path.join(top, dst, name)
                    checks.equal(f"{label}: {name}: content", read(copy), name.encode())
                    checks.equal(f"{label}: {name}: owner", owner(copy), (NOBODY, NOBODY))
                    checks.equal(f"{label}: {name}: attributes kept", set(attributes(copy)), kept)
                    source_mode = mode(os.path.join(top, "src", name))
                    checks.equal(f"{label}: {name}: permission bits", oct(mode(copy)),
                                 oct(source_mode if "/k" in switches else source_mode | 0o200))
    return checks


def special_bits():
    """The sticky bit and a folder's setgid bit are kept by every run: a shared
    1777 folder whose copy lost its sticky bit would let anyone delete the files
    of others. Setuid and setgid on files are kept only where the copy keeps
    the source's owner and group (/o, /x), as cp -a does; a copy owned by
    whoever ran the copy must not run as them."""
    need_tools()
    checks = Checks()
    entries = {
        # name: (folder?, source bits)
        "shared": (True, 0o1777),
        "team": (True, 0o2775),
        "team/private": (True, 0o3770),
        "program": (False, 0o4755),
        "group_program": (False, 0o2711),
        "both": (False, 0o6755),
        "sticky_file": (False, 0o1644),
        "team/plain": (False, 0o644),
    }
    cases = [
        # switches, owner and group kept
        ([], False),
        (["/k"], False),
        (["/o"], True),
        (["/o", "/k"], True),
        (["/x"], True),
    ]
    with scratch() as top:
        for name, (folder, _) in sorted(entries.items()):
            path = os.path.join(top, "src", name)
            if folder:
                os.makedirs(path)
            else:
                write(path, name.encode())
        # Owner first: a change of owner takes set-id bits off.
        for name, (_, bits) in sorted(entries.items(), reverse=True):
            path = os.path.join(top, "src", name)
            os.chown(path, 1234, 2345)
            os.chmod(path, bits)
        for number, (switches, owned) in enumerate(cases):
            label = " ".join(switches) or "no switch"
            dst = f"dst{number}"
            result = run(["src", dst, "/s", "/e", "/i", "/y"] + switches, top)
            checks.equal(f"{label}: exit code", result.rc, 0)
            checks.equal(f"{label}: no error line", result.errors, [])
            for name, (folder, bits) in entries.items():
                wanted = bits if folder or owned else bits & ~0o6000
                if not folder and "/k" not in switches:
                    wanted |= 0o200
                copy = os.path.join(top, dst, name)
                checks.equal(f"{label}: {name}: bits", oct(mode(copy)), oct(wanted))
                checks.equal(f"{label}: {name}: owner", owner(copy),
                             (1234, 2345) if owned else (0, 0))
    return checks


def link_attributes():
    """/x with /b keeps a link's own extended attributes (trusted.* and
    security.* ones: the kernel keeps user.* ones off links); without /x, or
    with the link followed, the copy has none of them."""
    need_tools()
    checks = Checks()
    cases = [
        # switches, the copy is a link, its attributes
        (["/x", "/b"], True, {"trusted.link": b"of the link"}),
        (["/o", "/b"], True, {}),
        (["/x"], False, {"trusted.file": b"of the file"}),
    ]
    with scratch() as top:
        write(os.path.join(top, "src", "a_file.txt"), b"a")
        os.setxattr(os.path.join(top, "src", "a_file.txt"), "trusted.file", b"of the file")
        link = os.path.join(top, "src", "b_link")
        os.symlink("a_file.txt", link)
        os.setxattr(link, "trusted.link", b"of the link", follow_symlinks=False)
        for number, (switches, as_link, kept) in enumerate(cases):
            label = " ".join(switches)
            dst = f"dst{number}"
            result = run(["src", dst, "/s", "/i", "/y"] + switches, top)
            checks.equal(f"{label}: exit code", result.rc, 0)
            checks.equal(f"{label}: no error line", result.errors, [])
            copy = os.path.join(top, dst, "b_link")
            checks.equal(f"{label}: a link", os.path.islink(copy), as_link)
            checks.equal(f"{label}: the link's attributes", attributes(copy), kept)
            checks.equal(f"{label}: the file's own copy keeps its attribute",
                         attributes(os.path.join(top, dst, "a_file.txt")),
                         {"trusted.file": b"of the file"} if "/x" in switches else {})
    return checks
