#!/usr/bin/env bash
# Installs what is missing, builds the native, both sanitizer, fuzz and win32
# configurations, and runs every test of each (win32 under Wine; the fuzz
# configuration also runs each fuzzer for a bounded time), printing CTest's
# summary for each. Exits non-zero if any configuration fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh" || exit 1

status=0
for config in native asan tsan fuzz win32; do
  echo "=== $config: build"
  if ! "$root/scripts/build.sh" "$config"; then
    echo "=== $config: build FAILED"
    status=1
    continue
  fi
  echo "=== $config: test"
  if ! (cd "$root" && ctest --preset "$config" -j "$jobs"); then
    status=1
  fi
done
exit $status
