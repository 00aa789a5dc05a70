#!/usr/bin/env bash
# The preset benchmark: installs what it needs from Debian (numpy, scipy,
# matplotlib, the photographs), makes the clips and measures every preset
# through the native host into build/quality/ (presets.json, the RD plot);
# the tables go to stdout. Extra NAME=OPTIONS arguments add candidates.
# Usage: bench/quality/run.sh [NAME=OPTIONS ...]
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
[ -f "$clips/synthetic.qcif.y4m" ] || bash "$root/bench/quality/make_clips.sh" "$clips"
exec /usr/bin/python3 "$root/bench/quality/presets.py" "$root/build/native/bin/qelenc" "$clips" "$root/build/quality" "$@"
