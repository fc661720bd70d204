#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for SECONDS
# (default 60), one after another, starting from its seed inputs in tests/fuzz/corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs the fuzzer finds go to build-fuzz/corpus/<target>/ (the seeds are left as
# they are); a crash leaves its input in build-fuzz/findings/ and ends the script with 1.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(record_reader_fuzz chunk_map_fuzz mount_checks_fuzz socket_door_fuzz request_combiner_fuzz)
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALINE_FUZZ=ON -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/findings"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$corpus" "tests/fuzz/corpus/$target" 2>"$build/$target.log"; then
    status=1
    echo "$target: found a failure; see $build/$target.log and $build/findings/" >&2
  fi
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$build/$target.log" || true
done
exit $status
