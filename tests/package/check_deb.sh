#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a scratch root
# and runs the installed program there on a real tree, through the installed
# copier: what a user who installs the package gets.
#   check_deb.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/qmr_*_amd64.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
[[ $depends == *libc6* ]] || { echo "dependencies were not computed: '$depends'"; exit 1; }

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/qmr usr/bin/xcopy usr/libexec/qmr/xcopy usr/share/man/man1/qmr.1 \
  usr/share/man/man1/xcopy.1; do
  [ -e "$root/$file" ] || [ -e "$root/$file.gz" ] || { echo "missing from the package: $file"; exit 1; }
done

# xcopy is a command on PATH: the package's usr/bin holds a link to the copier, and
# `xcopy /?` found through PATH prints the copier's help.
link=$(readlink "$root/usr/bin/xcopy")
[ "$link" = ../libexec/qmr/xcopy ] || { echo "usr/bin/xcopy should link to ../libexec/qmr/xcopy, not '$link'"; exit 1; }
found=$(env PATH="$root/usr/bin:/usr/bin:/bin" sh -c 'command -v xcopy')
[ "$found" = "$root/usr/bin/xcopy" ] || { echo "PATH finds '$found' for xcopy"; exit 1; }
help=$(cd / && env PATH="$root/usr/bin:/usr/bin:/bin" xcopy /? </dev/null)
[[ $help == *"Copies files and directory trees."* && $help == *"/S"* ]] ||
  { echo "xcopy /? from PATH printed no help:"; printf '%s\n' "$help"; exit 1; }
echo "xcopy /? works from PATH after installing the package"

tree="$scratch/tree"
mkdir -p "$tree/src/sub dir/.hidden" "$tree/dst"
printf 'one\n' >"$tree/src/a.txt"
printf 'two\n' >"$tree/src/sub dir/b.txt"
printf 'three\n' >"$tree/src/sub dir/.hidden/c"
# Run from elsewhere, with another xcopy first on PATH that copies nothing and
# leaves a mark: the installed program must still run the copier installed
# beside it, never whichever xcopy the user's PATH finds first.
decoy="$scratch/decoy"
mkdir "$decoy"
printf '#!/bin/sh\ntouch "%s/decoy-ran"\n' "$scratch" >"$decoy/xcopy"
chmod +x "$decoy/xcopy"
status=0
(cd / && env PATH="$decoy:$root/usr/bin:/usr/bin:/bin" "$root/usr/bin/qmr" "$tree/src" "$tree/dst" \
  </dev/null >"$scratch/output") || status=$?
if [ "$status" -ne 0 ] || [ -e "$scratch/decoy-ran" ] || ! diff -r "$tree/src" "$tree/dst"; then
  echo "the installed program did not copy the tree through its own copier (exit $status," \
    "the xcopy earlier on PATH $([ -e "$scratch/decoy-ran" ] && echo ran || echo "did not run")):"
  cat -v "$scratch/output"
  exit 1
fi
echo "the installed qmr copied a tree through the installed xcopy, not the one earlier on PATH"
