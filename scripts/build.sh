#!/usr/bin/env bash
# Configures and builds one configuration of CMakePresets.json: native, asan,
# tsan, fuzz or win32, in build/CONFIG.
# Usage: scripts/build.sh CONFIG [extra cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$1
shift
jobs=$(nproc)

case "$config" in
  native|asan|tsan|fuzz|win32) ;;
  *) echo "unknown configuration: $config (native, asan, tsan, fuzz or win32)" >&2; exit 2 ;;
esac

cd "$root"
cmake --preset "$config" "$@" >/dev/null
cmake --build --preset "$config" -j "$jobs"
