#!/usr/bin/env bash
# Writes the Windows package: a zip holding one folder with QELENC32.DLL, the
# codec modules EN263_32.DLL and ENCTM_32.DLL, qelenc.exe with the files its
# rate plots read at run time (PLplot's Hershey fonts plstnd5.fnt and
# plxtnd5.fnt, its default colour maps cmap0_default.pal and
# cmap1_default.pal), the public headers and a README for Windows users. Builds the win32 configuration first when
# BUILD_DIR is the default and holds no build.
# Usage: scripts/package-win32.sh [OUTPUT.zip [BUILD_DIR]]
#        (default: build/qelenc32-win32.zip from build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/build/qelenc32-win32.zip}
build=${2:-$root/build/win32}
version=$(sed -n 's/^project(qelenc32 VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
folder=qelenc32-$version-win32

if [ ! -f "$build/bin/qelenc.exe" ] && [ -z "${2:-}" ]; then
  "$root/scripts/build.sh" win32 >&2
fi
files=("$build/bin/QELENC32.DLL" "$build/bin/EN263_32.DLL" "$build/bin/ENCTM_32.DLL" "$build/bin/qelenc.exe")
plot_files=("$build/bin/plstnd5.fnt" "$build/bin/plxtnd5.fnt" "$build/bin/cmap0_default.pal" "$build/bin/cmap1_default.pal")
for file in "${files[@]}" "${plot_files[@]}"; do
  [ -f "$file" ] || { echo "package-win32: no $file (build the win32 configuration)" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$folder/include/qelenc"
# Without the debugging sections the build keeps.
for file in "${files[@]}"; do
  i686-w64-mingw32-strip --strip-debug -o "$stage/$folder/$(basename "$file")" "$file"
done
cp "${plot_files[@]}" "$stage/$folder/"
cp "$root"/include/qelenc/*.h "$stage/$folder/include/qelenc/"
# Windows line ends, for Notepad.
sed 's/$/\r/' >"$stage/$folder/README.txt" <<EOF
qelenc32 $version for 32-bit Windows
===================================

QELENC32.DLL   the encoder front end (stdcall; exports EncFrame 2, SetEnc 3,
               SetEncEx 4, InitFrameEncoder 5, CloseEncoder 6, and the
               context API of context.h at 7 to 14)
EN263_32.DLL   H.263 codec module (used for "H263")
ENCTM_32.DLL   multi-level codec module (used for "TMSL")
qelenc.exe     command-line host: encodes a video file or a built-in test
               pattern into an AVI through QELENC32.DLL and a module
plstnd5.fnt, plxtnd5.fnt, cmap0_default.pal, cmap1_default.pal
               the fonts and colour maps of qelenc's rate plots (--plot)
include\\qelenc\\ the C headers: encoder.h (the host API), context.h (encoder
               contexts), codec_module.h (the codec-module contract), abi.h

Keep the files in one folder: QELENC32.DLL loads its codec modules from its
own folder, qelenc.exe loads QELENC32.DLL and the plots' files from its own.
Nothing else is needed (no runtime DLLs, no installation).

Examples, in a command prompt in this folder:

  qelenc --size 352x288 -q 6 -o pattern.avi        the test pattern, quantiser 6
  qelenc -i input.avi --rate 64 --fps 15 --stats -o out.avi
  qelenc --codec tmsl --rate 32,64,128 --fps 15 -o levels.avi
  qelenc split levels.avi                          levels.L0.avi, .L1, .L2
  qelenc --codec tmsl --rate 32,64,128 --fps 15 --log levels.csv --plot levels.png -y -o levels.avi
                                                   a picture of each level's rate
  qelenc plot levels.csv -o levels.png -y          the same picture from the log
  qelenc --help                                    every option

Inputs: AVI, MP4/MOV, Matroska, Y4M, raw video and PNG image sequences
(img%03d.png) holding H.263, MPEG-4 part 2, MJPEG, FFV1, PNG or raw pictures.
With --stats the library's report is written to c:\\stat.enc and printed.
EOF

rm -f "$output"
mkdir -p "$(dirname "$output")"
(cd "$stage" && zip -q -X -r "$output.partial" "$folder")
mv "$output.partial" "$output"
echo "$output"
