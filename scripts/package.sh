#!/usr/bin/env bash
# Builds the Debian packages (nimbrel and tessaline) from a build folder and checks them
# with lintian.
#   scripts/package.sh [BUILD_DIR] [OUTPUT_DIR]   (default: build, BUILD_DIR/package)
# The package is made of that build's programs, installed under /usr; build it as a
# release (RelWithDebInfo, the default) and without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
output_dir=${2:-$build_dir/package}

cmake --build "$build_dir"
mkdir -p "$output_dir"
cpack --config "$build_dir/CPackConfig.cmake" -B "$output_dir" >/dev/null
rm -rf "$output_dir/_CPack_Packages"
packages=$(ls "$output_dir"/nimbrel_*.deb "$output_dir"/tessaline_*.deb)
echo "$packages"
# shellcheck disable=SC2086
lintian --fail-on error --info $packages
