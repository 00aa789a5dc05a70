#!/usr/bin/env bash
# Configures and builds one configuration: native, asan, fuzz or win32.
# Usage: scripts/build.sh CONFIG [extra cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$1
shift
jobs=$(nproc)

case "$config" in
  native) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELENC_BENCH=ON -DQELENC_TOOLS=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DQELENC_SANITIZE=ON) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELENC_SANITIZE=ON -DQELENC_FUZZ=ON
               -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  win32) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DQELENC_TOOLS=ON) ;;
  *) echo "unknown configuration: $config (native, asan, fuzz or win32)" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/build/$config" "${args[@]}" "$@" >/dev/null
cmake --build "$root/build/$config" -j "$jobs"
