#!/usr/bin/env bash
# The main job. Until the command-line host exists, it builds both libraries
# and says where they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native
"$root/scripts/build.sh" win32
echo
echo "Linux shared library:  $root/build/native/lib/libqelenc32.so"
echo "Windows DLL (i686):    $root/build/win32/lib/QELENC32.DLL"
echo "No codec module or host ships yet: load the library from a host of your own."
