#!/usr/bin/env bash
# Writes the Windows package: a zip holding one folder with QELENC32.DLL, the
# codec modules EN263_32.DLL and ENCTM_32.DLL, qelenc.exe, the libav* and
# PLplot DLLs they import, the files qelenc's rate plots read at run time
# (PLplot's Hershey fonts plstnd5.fnt and plxtnd5.fnt, its default colour
# maps cmap0_default.pal and cmap1_default.pal), the public headers, the
# SDK (lib/: import libraries for MinGW and Microsoft's linker and the .def
# they are made from; sample/: a C client with its CMake file), the
# licences with the LGPL's written offer, and a README for Windows users
# and developers; every DLL and the exe stripped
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
mkdir -p "$package/include/qelenc" "$package/lib" "$package/sample" "$package/licenses/ffmpeg" "$package/licenses/plplot" \
  "$package/licenses/toolchain"
for file in "${files[@]}"; do
  i686-w64-mingw32-strip --strip-all -o "$package/$(basename "$file")" "$file"
done
cp "${plot_files[@]}" "$package/"
cp "$root"/include/qelenc/*.h "$package/include/qelenc/"
cp "$root"/sdk/sample/client.c "$root"/sdk/sample/CMakeLists.txt "$package/sample/"

# The import libraries, from the exports of the library's own .def with
# their stdcall sizes kept in the symbols (_EncFrame@20, which a caller of
# the header's declarations references) and left off the names imported
# (EncFrame, which the DLL exports). MinGW's ld and Microsoft's link.exe
# both read dlltool's archive of import objects; for link.exe each object
# is marked as safe for /SAFESEH (the @feat.00 symbol: they hold no
# exception handler), which a 32-bit Visual Studio release build asks of
# every object, and without which it refuses them.
def=$package/lib/QELENC32.def
{
  echo "; The exports of QELENC32.DLL (stdcall, with their argument bytes) and"
  echo "; their ordinals, for making an import library:"
  echo ";   MinGW:      dlltool -k -d QELENC32.def -D QELENC32.DLL -l libqelenc32.dll.a"
  echo ";   Microsoft:  lib /def:QELENC32.def /machine:x86 /out:QELENC32.lib"
  sed -n 's/^LIBRARY .*/LIBRARY QELENC32.DLL/p; s/^EXPORTS$/EXPORTS/p;
    s/^\([[:space:]]*\)[A-Za-z_][A-Za-z0-9_]* = \([A-Za-z_][A-Za-z0-9_]*@[0-9]*\) \(@[0-9]*\)$/\1\2 \3/p' \
    "$root/src/win32/qelenc32.def"
} | sed 's/\r*$/\r/' >"$def"
# In its folder: dlltool names the library's own symbols after the path.
(cd "$package/lib" && i686-w64-mingw32-dlltool --kill-at --input-def QELENC32.def --dllname QELENC32.DLL \
  --output-lib libqelenc32.dll.a)
i686-w64-mingw32-objcopy --add-symbol @feat.00=1,local "$package/lib/libqelenc32.dll.a" "$package/lib/QELENC32.lib"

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
# The exports that the context API gains from 15 on, when this build's
# library has them.
if grep -q 'qelenc_last_error' "$def"; then
  context_more="  qelenc_get_frame_result 15   what the last qelenc_enc_frame coded: bytes,
                               key, and each level's offset, bytes, quantiser,
                               key and skip (no need to parse the stream)
  qelenc_set_codec_options 16  the context's own codec options, in place of
                               QELENC_CODEC_OPTIONS (below)
  qelenc_last_error 17         the reason of the context's last failure, as text
"
  context_box="the context functions never show one (qelenc_last_error says why)."
else
  context_more=""
  context_box="so do the context functions of this build."
fi
if grep -q 'qelenc_read_coded_frame' "$def"; then
  context_more+="  qelenc_read_coded_frame 18   what qelenc_get_frame_result tells of coded
                               bytes you hold without a run (a file's frames)
"
fi
crlf >"$package/README.txt" <<EOF
qelenc32 $version for 32-bit Windows
===================================

QELENC32.DLL   the encoder front end (stdcall; exports EncFrame 2, SetEnc 3,
               SetEncEx 4, InitFrameEncoder 5, CloseEncoder 6, and the
               context API of context.h from 7 on)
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
               contexts), limits.h, codec_module.h (the codec-module
               contract), abi.h
lib\\           QELENC32.lib (for Microsoft's linker), libqelenc32.dll.a (for
               MinGW's) and QELENC32.def, the exports they are made from
sample\\        client.c, a program that codes a test picture through
               QELENC32.DLL, and its CMakeLists.txt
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

File names may hold any characters and be longer than 260 characters (also
as \\\\?\\D:\\...); the folder of this package may have any name.

A TMSL file (--codec tmsl) holds all its levels in one stream, which players
do not know: play the files that "qelenc split" writes, one level each
(levels.L0.avi, ...), which are plain H.263 AVIs.

Inputs: AVI, MP4/MOV, Matroska, Y4M, raw video and PNG image sequences
(img%03d.png) holding H.263, MPEG-4 part 2, MJPEG, FFV1, PNG or raw pictures.
With --stats the library's report is written to c:\\stat.enc and printed.


Programming with QELENC32.DLL
-----------------------------

QELENC32.DLL is a 32-bit DLL: build your program for 32-bit x86. Every
function is __stdcall (QELENC_STDCALL in abi.h) and exported by its plain
name (EncFrame) and by ordinal; the object files of a C or C++ caller
reference the decorated names (_EncFrame@20), which the import libraries
carry. The headers say everything in full (encoder.h for the five functions
and the frame formats, context.h for contexts); in short:

  Microsoft:  cl /I include app.c lib\\QELENC32.lib        (an x86 prompt)
  MinGW:      i686-w64-mingw32-gcc -I include app.c lib/libqelenc32.dll.a
  at run time: LoadLibrary("QELENC32.DLL") and GetProcAddress by name or
              ordinal, with the pointer types at the end of each header
              (EncFrameProc, qelenc_enc_frame_proc, ...)

QELENC32.def lists every export with its argument bytes and ordinal
(EncFrame@20 @2, SetEncEx@36 @4, ...); "lib /def:QELENC32.def /machine:x86"
or "dlltool -k -d QELENC32.def -l libqelenc32.dll.a" makes an import library
from it again.

The sample builds from this folder alone, with Visual Studio (cmake -S
sample -B build -A Win32, then cmake --build build --config Release) or
MinGW (cmake -S sample -B build -G "MinGW Makefiles" with an i686 gcc); it
copies the DLLs beside the program it builds. "sample_client 30 out.h263"
codes 30 frames at 64 kbit/s into a raw H.263 file (ffplay -f h263 out.h263).

Your program ships QELENC32.DLL with the codec modules it uses (EN263_32.DLL,
ENCTM_32.DLL) in one folder, and the libav* DLLs the modules import
(avcodec, avutil) beside them.

The five functions (encoder.h) act on one encoder for the whole process:

  SetEnc(q, optionA, framePairing, optionB, optionFlag)              @3
      a fixed quantiser q (1 to 29999, limited to 4..29), or -q bits a frame
      under rate control, for the next runs
  SetEncEx(levels, rates, optionExFlag, optionA, framePairing, optionB,
           optionFlag, frameRate, type)                              @4
      rate control in kbit/s at frameRate frames a second: one rate a level
      (1 to 12 levels; more than one needs the TMSL module), type
      QELENC_RATE_LEVELS, QELENC_RATE_KEY_FRAMES or QELENC_RATE_CHANGED_ONLY
  InitFrameEncoder(inputHeader, outputHeader)                        @5
      starts a run: inputHeader describes your frames (a BITMAPINFOHEADER:
      a multiple of 16 up to 352 x 288; 24-, 16-, 8-, 6- or 4-bit RGB, YV12,
      YUY2, UYVY, QCIY), outputHeader's biCompression chooses the module
      (QELENC_CODEC_H263 or QELENC_CODEC_TMSL)
  EncFrame(inputHeader, outputHeader, sourceBits, outputBuffer, frameStep) @2
      codes one frame (starting a run if none is running) into outputBuffer,
      which holds QELENC_OUTPUT_BUFFER_BYTES (65536); the size coded is in
      outputHeader->biSizeImage; frameStep 0 asks for a key frame. Rows are
      taken top row first (a bottom-up DIB comes out upside down; YV12 is
      the exception, see encoder.h)
  CloseEncoder()                                                     @6
      ends the run

Return codes (16-bit, signed):

   0  QELENC_OK            done; from EncFrame: a delta frame (or a frame
                           that carries no picture: skipped by rate
                           control, or held under frame pairing)
  16  QELENC_KEY_FRAME     EncFrame: the frame was coded as a key frame
  -1  QELENC_ERR_GENERAL   refused: a size that is not a multiple of 16, 0
                           or negative (top-down); a null pointer; an unknown
                           output code; the codec module cannot be loaded or
                           lacks ENC_Init/ENC_Frame; out of memory; a call
                           from inside a module; a SetEncEx argument out of
                           range
  -2  QELENC_ERR_FORMAT    the input format (biBitCount, biCompression) is
                           not one the library takes
  -3  QELENC_ERR_ENCODE    EncFrame: the frame could not be coded; the run
                           has ended, the next frame starts a new one
  -4  QELENC_ERR_TOO_LARGE wider than 352 or taller than 288
  -5  QELENC_ERR_OPTIONS   (contexts only) the module refused the context's
                           codec options at the start of a run
  other negative values    InitFrameEncoder passes on what the module's
                           ENC_Init returned when it refused to start

When a codec module cannot be loaded, the five functions show a message box
and return -1; $context_box

Encoder contexts (context.h): any number of independent encoders in one
process, each used by one thread at a time, several on several threads at
once. Each function takes the context first and otherwise does what the
function of the same name above does:

  qelenc_context_new 7         a new context (NULL: out of memory)
  qelenc_context_free 8        ends its run, frees it
  qelenc_set_enc 9             SetEnc
  qelenc_set_enc_ex 10         SetEncEx
  qelenc_init_frame_encoder 11 InitFrameEncoder
  qelenc_enc_frame 12          EncFrame
  qelenc_close_encoder 13      CloseEncoder
  qelenc_set_report_path 14    where this context writes its statistics
                               report (the file that c:\\stat.enc is for the
                               five functions), or none
$context_more
QELENC_CODEC_OPTIONS: the codec modules shipped here (EN263_32.DLL,
ENCTM_32.DLL) read this environment variable when a run starts:
"preset=NAME" (fast, medium - the default - or slow) and libavcodec H.263
encoder options as key=value, joined by colons:

  set QELENC_CODEC_OPTIONS=preset=slow:trellis=1

A module that does not know an option, or one that the library decides
(the size, the quantiser, key frames, threads, ...), refuses to start: the
start returns -1 (-5 from a context with options of its own). The variable
reaches every run of every program that loads the modules from that
environment: set it for the run that needs it, and clear it after
("set QELENC_CODEC_OPTIONS="). qelenc.exe sets it from --preset and
--codec-opts for its own run; without them it warns that the module reads
the variable from the environment, and names it when a start fails on it.


Licences
--------

LICENSE.txt                  qelenc32 (QELENC32.DLL, the modules, qelenc.exe,
                             the headers, the import libraries, the sample):
                             the MIT licence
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
licenses\\written-offer.txt   the offer of the libraries' source, which this
                             zip does not hold

The libav* and PLplot libraries are separate DLLs so that you can replace
them with builds of your own of the same versions (the same file names and
entry points). Their complete source, exactly as built, and the scripts that
built them come beside this package in $(basename "$sources_output").
EOF
crlf >"$package/licenses/written-offer.txt" <<EOF
Written offer of source code
============================

This package holds, as DLLs, libraries under the GNU Lesser General Public
License 2.1 (libavcodec, libavformat, libavutil, libswscale: avcodec-*.dll,
avformat-*.dll, avutil-*.dll, swscale-*.dll) and the GNU Library General
Public License 2 (PLplot: libplplot.dll, libqsastime.dll), and not their
source.

Their complete corresponding source, exactly as built, is
$(basename "$sources_output"), which is published beside this package: the
Debian source packages ffmpeg $libav_version and plplot $plplot_version
(with the files' SHA-256 in licenses\\ffmpeg\\source.txt and
licenses\\plplot\\source.txt) and the scripts that built the DLLs from them.

For at least three years from the day this package was given to you, the
qelenc32 developers offer that source, on a medium customarily used for
software interchange, to anyone who holds this package, for a charge no
more than the cost of physically performing the distribution. Ask those
who gave you this package, naming qelenc32 $version for 32-bit Windows.

The same source is also published by Debian, under the names and versions
above, at https://snapshot.debian.org/ and in Debian's archive.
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
