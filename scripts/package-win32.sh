#!/usr/bin/env bash
# Writes the Windows package: a zip holding one folder with QELENC32.DLL, the
# codec modules EN263_32.DLL and ENCTM_32.DLL, qelenc.exe, the libav* and
# PLplot DLLs they import, the files qelenc's rate plots read at run time
# (PLplot's Hershey fonts plstnd5.fnt and plxtnd5.fnt, its default colour
# maps cmap0_default.pal and cmap1_default.pal), the public headers, the
# licences and a README for Windows users; every DLL and the exe stripped
# (the build keeps them whole, for debugging). Beside it, NAME-sources.zip:
# the Debian source packages the libav* and PLplot DLLs were built from and
# the scripts that built them, the source the LGPL asks to come with them.
# Builds the win32 configuration first when BUILD_DIR is the default and
# holds no build.
# Usage: scripts/package-win32.sh [OUTPUT.zip [BUILD_DIR]]
#        (default: build/qelenc32-win32.zip from build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/build/qelenc32-win32.zip}
build=${2:-$root/build/win32}
sources_output=${output%.zip}-sources.zip
version=$(sed -n 's/^project(qelenc32 VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
folder=qelenc32-$version-win32
log() { echo "package-win32: $*" >&2; }

if [ ! -f "$build/bin/qelenc.exe" ] && [ -z "${2:-}" ]; then
  "$root/scripts/build.sh" win32 >&2
fi
# The installs of the cross-built libraries this build used.
in_use() { sed -n "s/^$1_IN_USE:INTERNAL=//p" "$build/CMakeCache.txt" 2>/dev/null; }
libav=$(in_use QELENC_LIBAV_PREFIX)
plplot=$(in_use QELENC_PLPLOT_PREFIX)
shopt -s nullglob
library_dlls=("$build"/bin/*.dll)
files=("$build/bin/QELENC32.DLL" "$build/bin/EN263_32.DLL" "$build/bin/ENCTM_32.DLL" "$build/bin/qelenc.exe"
  "${library_dlls[@]}")
plot_files=("$build/bin/plstnd5.fnt" "$build/bin/plxtnd5.fnt" "$build/bin/cmap0_default.pal" "$build/bin/cmap1_default.pal")
for file in "${files[@]}" "${plot_files[@]}" "$libav/share/licenses/source.txt" "$plplot/share/licenses/source.txt"; do
  [ -f "$file" ] || { log "no $file (build the win32 configuration)"; exit 1; }
done
[ ${#library_dlls[@]} -gt 0 ] || { log "no libav* or PLplot DLLs in $build/bin"; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
package=$stage/$folder
mkdir -p "$package/include/qelenc" "$package/licenses/ffmpeg" "$package/licenses/plplot" "$package/licenses/toolchain"
for file in "${files[@]}"; do
  i686-w64-mingw32-strip --strip-all -o "$package/$(basename "$file")" "$file"
done
cp "${plot_files[@]}" "$package/"
cp "$root"/include/qelenc/*.h "$package/include/qelenc/"

# Text files with Windows line ends, for Notepad.
crlf() { sed 's/\r*$/\r/'; }
crlf <"$root/LICENSE" >"$package/LICENSE.txt"
for file in COPYING.LGPLv2.1 LICENSE.md copyright source.txt; do
  crlf <"$libav/share/licenses/$file" >"$package/licenses/ffmpeg/${file%.txt}.txt"
done
for file in COPYING.LIB Copyright source.txt; do
  crlf <"$plplot/share/licenses/$file" >"$package/licenses/plplot/${file%.txt}.txt"
done
# The toolchain's parts linked into the files: Debian's copyright files of
# the packages that hold them, headed by the package and its version.
toolchain_notice() {
  local name=$1 debian_package=$2 what=$3
  {
    echo "$what"
    dpkg-query -W -f='From Debian package ${Package} ${Version} (source package ${source:Package} ${source:Version});\n' \
      "$debian_package"
    echo "its copyright file follows."
    echo
    cat "/usr/share/doc/$debian_package/copyright"
  } | crlf >"$package/licenses/toolchain/$name.txt"
}
toolchain_notice mingw-w64 mingw-w64-i686-dev "mingw-w64's C runtime start-up code and support library \
(in every DLL and qelenc.exe) and winpthreads (in QELENC32.DLL, the modules and qelenc.exe)"
toolchain_notice gcc gcc-mingw-w64-base "GCC's libgcc (in every DLL and qelenc.exe) and libstdc++ (in \
QELENC32.DLL, the modules and qelenc.exe), under the GPL-3 with the GCC Runtime Library Exception"
toolchain_notice zlib libz-mingw-w64-dev "zlib, linked into avcodec and avformat"

libav_version=$(sed -n 's/^Version: //p' "$libav/share/licenses/source.txt")
plplot_version=$(sed -n 's/^Version: //p' "$plplot/share/licenses/source.txt")
library_names=$(cd "$package" && ls -- *.dll | tr '\n' ' ' | sed 's/ $//')
crlf >"$package/README.txt" <<EOF
qelenc32 $version for 32-bit Windows
===================================

QELENC32.DLL   the encoder front end (stdcall; exports EncFrame 2, SetEnc 3,
               SetEncEx 4, InitFrameEncoder 5, CloseEncoder 6, and the
               context API of context.h at 7 to 14)
EN263_32.DLL   H.263 codec module (used for "H263")
ENCTM_32.DLL   multi-level codec module (used for "TMSL")
qelenc.exe     command-line host: encodes a video file or a built-in test
               pattern into an AVI through QELENC32.DLL and a module
$library_names
               libavcodec, libavformat, libavutil, libswscale (built from
               Debian's ffmpeg source package $libav_version) and PLplot
               (Debian's plplot $plplot_version), which the modules and
               qelenc.exe use
plstnd5.fnt, plxtnd5.fnt, cmap0_default.pal, cmap1_default.pal
               the fonts and colour maps of qelenc's rate plots (--plot)
include\\qelenc\\ the C headers: encoder.h (the host API), context.h (encoder
               contexts), codec_module.h (the codec-module contract), abi.h
LICENSE.txt    qelenc32's own licence (MIT)
licenses\\      the licences of what the files contain (below)

It runs on Windows Vista or later (32- or 64-bit): the files use functions
that came with Vista (GetTickCount64, BCryptGenRandom) and name it as their
oldest Windows in their PE headers.

Keep the files in one folder: QELENC32.DLL loads its codec modules from its
own folder, qelenc.exe loads QELENC32.DLL, the other DLLs and the plots'
files from its own (never from the current folder). Nothing else is needed
(no runtime DLLs, no installation).

Examples, in a command prompt (the output goes to a folder you can write to,
such as your Videos folder; "C:\\Program Files\\qelenc32" stands for wherever
this folder is):

  set QELENC="C:\\Program Files\\qelenc32\\qelenc.exe"
  cd /d "%USERPROFILE%\\Videos"
  %QELENC% --size 352x288 -q 6 -o pattern.avi        the test pattern, quantiser 6
  %QELENC% -i input.avi --rate 64 --fps 15 --stats -o out.avi
  %QELENC% --codec tmsl --rate 32,64,128 --fps 15 -o levels.avi
  %QELENC% split levels.avi                          levels.L0.avi, .L1, .L2
  %QELENC% --codec tmsl --rate 32,64,128 --fps 15 --log levels.csv --plot levels.png -y -o levels.avi
                                                     a picture of each level's rate
  %QELENC% plot levels.csv -o levels.png -y          the same picture from the log
  %QELENC% -i "D:\\clips\\in.mp4" -q 8 -o "D:\\clips\\out.avi"   any folder you name
  %QELENC% --help                                    every option

A TMSL file (--codec tmsl) holds all its levels in one stream, which players
do not know: play the files that "qelenc split" writes, one level each
(levels.L0.avi, ...), which are plain H.263 AVIs.

Inputs: AVI, MP4/MOV, Matroska, Y4M, raw video and PNG image sequences
(img%03d.png) holding H.263, MPEG-4 part 2, MJPEG, FFV1, PNG or raw pictures.
With --stats the library's report is written to c:\\stat.enc and printed.

Licences
--------

LICENSE.txt                  qelenc32 (QELENC32.DLL, the modules, qelenc.exe,
                             the headers): the MIT licence
licenses\\ffmpeg\\             the libav* DLLs: the GNU Lesser General Public
                             License 2.1 (COPYING.LGPLv2.1.txt), ffmpeg's own
                             LICENSE.md.txt, Debian's copyright.txt, and
                             source.txt: the Debian source package and version
                             they were built from, with the files' SHA-256
licenses\\plplot\\             libplplot.dll, libqsastime.dll and the plots'
                             fonts and colour maps: the GNU Library General
                             Public License 2 (COPYING.LIB.txt), PLplot's
                             Copyright.txt, and source.txt (Debian's upstream
                             tarball, without Debian's patches)
licenses\\toolchain\\          what the compiler links into the files: mingw-w64's
                             runtime and winpthreads (mingw-w64.txt), GCC's
                             libgcc and libstdc++ (gcc.txt), zlib (zlib.txt)

The libav* and PLplot libraries are separate DLLs so that you can replace
them with builds of your own of the same versions (the same file names and
entry points). Their complete source, exactly as built, and the scripts that
built them come beside this package in $(basename "$sources_output").
EOF

# The source that goes with the LGPL libraries: the Debian source packages,
# as fetched and checked, and the build scripts.
sources=$stage/$folder-sources
mkdir -p "$sources/ffmpeg" "$sources/plplot" "$sources/scripts" "$sources/cmake"
cp "$libav"/share/source/* "$libav/share/licenses/source.txt" "$sources/ffmpeg/"
cp "$plplot"/share/source/* "$plplot/share/licenses/source.txt" "$sources/plplot/"
cp "$root"/scripts/{build-libav-win32.sh,build-plplot-win32.sh,debian-source.sh,win32-pe.sh} "$sources/scripts/"
cp "$root/cmake/mingw-i686.cmake" "$sources/cmake/"

rm -f "$output" "$sources_output"
mkdir -p "$(dirname "$output")"
(cd "$stage" && zip -q -X -r "$output.partial" "$folder" && zip -q -X -r "$sources_output.partial" "$folder-sources")
mv "$output.partial" "$output"
mv "$sources_output.partial" "$sources_output"
echo "$output"
