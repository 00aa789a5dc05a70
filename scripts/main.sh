#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, the reference
# codec modules and the command-line host, and encodes the built-in moving
# test pattern to an H.263 AVI, printing the summary.
# Usage: scripts/main.sh [OUTPUT.avi]   (default: build/pattern.avi)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/build/pattern.avi}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native >/dev/null
"$root/build/native/bin/qelenc" --quiet -y -o "$output"
echo "Play it with: ffplay $output   (inspect: ffprobe $output)"
echo "Python: PYTHONPATH=$root/build/native/python /usr/bin/python3 -c 'import qelenc32'   (docs/python.md)"
