#!/usr/bin/env bash
# Runs the benchmarks and prints one table: the cipher side by side with OpenSSL, and
# the engine side by side with the bulk cipher it is built on.
#   bench/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/setup.sh "$build_dir" -DTESSALINE_BENCH=ON >/dev/null

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

for bench in crypto_bench engine_bench; do
  "$build_dir/bench/$bench" --benchmark_format=json --benchmark_min_time=0.3 \
      >"$results/$bench.json" 2>/dev/null
done

python3 - "$results" <<'PY'
import json, pathlib, sys
rows = []
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    data = json.loads(path.read_text())
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        rate = b.get("bytes_per_second", 0) / 1e6
        rows.append((b["name"], rate))
width = max(len(name) for name, _ in rows) if rows else 10
print(f"{'benchmark':<{width}}  {'MB/s':>10}")
print(f"{'-' * width}  {'-' * 10}")
for name, rate in rows:
    print(f"{name:<{width}}  {rate:>10.0f}")
PY
