#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it with lintian.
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
package=$(ls "$output_dir"/tessaline_*.deb)
echo "$package"
lintian --fail-on error --info "$package"
