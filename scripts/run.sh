#!/usr/bin/env bash
# The main job: sets up and builds, then encrypts a sample folder in place with
# tessaline-cli (starting the driver host if it is not running), works in it, unmounts
# it, shows that the container holds none of its files' bytes in the clear, mounts it
# again with the password and compares every file.
#
# Everything happens in a private mount namespace under a temporary folder and is
# taken away at the end, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: needs root (it attaches loop devices and mounts file systems)" >&2
  exit 1
fi
# Only what the main job runs, in a build folder of its own: no tests, no benchmarks
# (scripts/test.sh builds and runs everything in build/).
scripts/setup.sh build-run -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF
exec unshare --mount --propagation private bash scripts/demo.sh "$PWD/build-run"
