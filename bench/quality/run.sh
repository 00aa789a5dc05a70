#!/usr/bin/env bash
# The preset benchmark: installs what it needs from Debian (numpy, scipy,
# matplotlib, the photographs), makes the clips and measures every preset
# and ffmpeg's own H.263 encoder through the native host into
# build/quality/ (presets.json, the RD plot); the tables go to stdout.
# --speed adds the host's frames a second on one pinned core, --rate each
# preset under the host's --rate at two of ffmpeg's rates. Extra
# NAME=OPTIONS arguments add candidates (ffmpeg:NAME=OPTIONS through ffmpeg).
# QUALITY_JOBS encodes run at once (default 8).
# Usage: bench/quality/run.sh [--speed] [--rate] [NAME=OPTIONS ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
need=()
for package in python3-numpy python3-scipy python3-matplotlib mate-backgrounds; do
  dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi
clips=$root/build/quality/clips
[ -f "$clips/text.y4m" ] || bash "$root/bench/quality/make_clips.sh" "$clips"
flags=()
while [ "${1:-}" = --speed ] || [ "${1:-}" = --rate ]; do
  flags+=("$1")
  shift
done
exec /usr/bin/python3 "$root/bench/quality/presets.py" "${flags[@]}" "$root/build/native/bin/qelenc" "$clips" \
  "$root/build/quality" "$@"
