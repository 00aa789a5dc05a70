#!/usr/bin/env bash
# A longer fuzzing run than the test command's: each fuzzer for SECONDS
# (default 1800), one after the other, on the fuzz build. What they find is
# written to build/fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" fuzz
build=$root/build/fuzz
mkdir -p "$build/findings"
for corpus in host level_sizes frame_log; do
  mkdir -p "$build/fuzz/$corpus"
  echo "=== ${corpus}_fuzzer for $seconds s"
  mkdir -p "$build/fuzz/$corpus-run"
  (cd "$build/fuzz/$corpus-run" &&
    LD_LIBRARY_PATH="$build/tests/mock/default" "$build/tests/fuzz/${corpus}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=4096 -max_len=4096 -artifact_prefix="$build/findings/" \
      "$build/fuzz/$corpus" "$root/tests/fuzz/corpus/$corpus")
done
