#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
scripts/setup.sh build-sanitize -DTESSALINE_SANITIZE=ON -DTESSALINE_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests under sanitizers"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"
