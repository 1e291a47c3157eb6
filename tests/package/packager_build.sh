#!/usr/bin/env bash
# Configures and builds the source tree the way a distribution's packager does:
# plain CMake, no preset, the Release type (-O3), the tests included. Warnings
# are turned into errors here only, so that a warning which GCC gives at -O3
# and not at the presets' -O2 fails this test instead of a packager's build.
#   packager_build.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1
build=$2
rm -rf "$build"
trap 'rm -rf "$build"' EXIT
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQMR_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
echo "a plain Release build is clean with warnings as errors"
