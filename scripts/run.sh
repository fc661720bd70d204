#!/usr/bin/env bash
# The main job: sets up and builds, then shows an encrypted container at work. The
# driver host serves a fresh container as a block device, a file system is made and
# filled on it, and the container is shown to hold none of the files' bytes in the
# clear; mounted again with its password, every file reads back the same.
#
# Everything happens in a private mount namespace under a temporary folder and is
# taken away at the end, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: needs root (it attaches loop devices and mounts file systems)" >&2
  exit 1
fi
scripts/setup.sh build
exec unshare --mount --propagation private bash scripts/demo.sh "$PWD/build"
