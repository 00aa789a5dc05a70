#!/usr/bin/env bash
# Cross-builds i686 libavcodec, libavformat, libswscale and libavutil as
# DLLs (avcodec-NN.dll and the rest in bin/, their import libraries in lib/)
# for the win32 configuration from Debian's own ffmpeg source package, with
# only the parts the modules and qelenc use, and prints the install prefix.
# As DLLs beside qelenc.exe, a user can replace them with builds of their own.
# They import only Windows' own DLLs and each other: zlib, libatomic and the
# thread library are linked in statically, libgcc too.
#
# The licence texts and the name and version of the source package go to
# share/licenses, the source files to share/source, for the Windows package.
#
# The source comes through the private apt configuration of
# scripts/debian-source.sh (the machine's Debian archives, as deb-src
# entries, under build/debian-source/apt; /etc/apt is left alone) and is
# checked against the archive's signed index and the .dsc before it is
# unpacked.
#
# The install is cached under build/libav-win32/<version>-<options hash>, so
# that it is built once. The archive's index is fetched when there is none
# yet, or when --update is given (a newer ffmpeg then gets its own build).
# Usage: scripts/build-libav-win32.sh [--update]   (prints the prefix on stdout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$root/build/libav-win32
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
fi
cc=i686-w64-mingw32-gcc-posix
. "$root/scripts/win32-pe.sh"
log() { echo "build-libav-win32: $*" >&2; }

# Only what the modules and the host use: the H.263 coders, PNG (for image
# sequences and the preview) over the mingw zlib, AVI, Matroska, MP4, MOV and
# 3GP out (stdout through the pipe protocol), and in the
# containers and decoders a host reads its input from. The x86 assembly is
# built with nasm: with it qelenc.exe encodes the 352x288 pattern about three
# times as fast under Wine as with the C code alone (4500 against 1550 frames
# a second, measured), at a luma PSNR within 0.001 dB.
options=(
  --enable-cross-compile --arch=x86 --target-os=mingw32 --cross-prefix=i686-w64-mingw32- --cc=$cc
  --pkg-config=false --disable-static --enable-shared --disable-debug
  --disable-programs --disable-doc --disable-autodetect --disable-network
  --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc
  --disable-everything --enable-w32threads --enable-zlib --enable-swscale
  --enable-encoder=h263,h263p,png
  --enable-decoder=h263,h263p,mpeg4,mjpeg,png,rawvideo,ffv1
  --enable-parser=h263,mpeg4video,mjpeg,png
  --enable-muxer=avi,matroska,mp4,mov,tgp
  --enable-demuxer=avi,yuv4mpegpipe,rawvideo,image2,image_png_pipe,mov,matroska,h263
  --enable-protocol=file,pipe
  --x86asmexe=nasm
  "--extra-ldflags=-static-libgcc $(win32_minimum_os)"
  --extra-ldflags=-Lstatic
)
# libavcodec keeps these options as its configuration string
# (avcodec_configuration()), so none of them names a folder of this machine:
# the folder of the static libraries below is relative to the build folder,
# where configure and make run, and the install prefix is configure's
# default, installed through DESTDIR and moved to the cache.
# The import libraries that the DLLs must not be linked against: a folder of
# their static twins, searched before the compiler's own.
static_libs=(libz.a libatomic.a libwinpthread.a libpthread.a)

# --- the source index ---------------------------------------------------------
. "$root/scripts/debian-source.sh"
debian_source_setup "$root" $update

version=$(debian_source_version ffmpeg)
if [ -z "$version" ]; then
  log "the private apt configuration finds no ffmpeg source package"
  exit 1
fi
hash=$( (printf '%s\n' "${options[@]}" "${static_libs[@]}"; $cc --version | head -n 1; nasm -v) | sha256sum | cut -c1-16)
prefix=$(debian_source_prefix "$base" "$version" "$hash")
if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi
key=$(basename "$prefix")

# --- the source, fetched and checked ----------------------------------------
start=$(date +%s)
fetch=$base/source/$key
debian_source_fetch ffmpeg "$version" "$fetch"

# --- the build -----------------------------------------------------------------
work=$base/work/$key
rm -rf "$work" "$prefix"
mkdir -p "$work/static"
for name in "${static_libs[@]}"; do
  ln -s "$($cc -print-file-name="$name")" "$work/static/$name"
done
log "configuring"
(cd "$work" && "$fetch/src/configure" "${options[@]}" >configure.log 2>&1) || {
  tail -n 30 "$work/configure.log" >&2
  tail -n 30 "$work/ffbuild/config.log" >&2 || true
  exit 1
}
log "building"
make -C "$work" -j "$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make -C "$work" install DESTDIR="$work/install" >>"$work/make.log" 2>&1 || { tail -n 20 "$work/make.log" >&2; exit 1; }
mv "$work/install/usr/local" "$prefix"
sed -i "s|/usr/local|$prefix|g" "$prefix"/lib/pkgconfig/*.pc
if grep -aq "$root" "$prefix"/bin/*.dll; then
  log "a DLL names the build's folder $root"
  exit 1
fi
win32_pe_check_imports "$prefix"/bin/*.dll || exit 1
# The licences, and the source files with their package, version and
# SHA-256, for the package; the logs stay with the install; the unpacked
# source and the objects go.
mkdir -p "$prefix/share/build-logs" "$prefix/share/licenses"
cp "$work/configure.log" "$work/make.log" "$prefix/share/build-logs/"
cp "$fetch/src/COPYING.LGPLv2.1" "$fetch/src/LICENSE.md" "$fetch/src/debian/copyright" "$prefix/share/licenses/"
debian_source_keep ffmpeg "$version" "$fetch" "$prefix"
rm -rf "$work" "$fetch/src"
echo "$version" >"$prefix/.complete"
log "built ffmpeg $version in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"
