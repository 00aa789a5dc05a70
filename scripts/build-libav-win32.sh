#!/usr/bin/env bash
# Cross-builds static i686 libavcodec, libavformat, libswscale and libavutil
# for the win32 configuration from Debian's own ffmpeg source package, with
# only the parts the modules and qelenc use, and prints the install prefix.
#
# The source comes through a private apt configuration under
# build/libav-win32/apt (the machine's Debian archives, as deb-src entries);
# nothing under /etc/apt is changed and no root is needed. The package is
# checked twice before it is unpacked: every file's SHA-256 against the
# archive's signed Sources index, then by dpkg-source against the .dsc.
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
log() { echo "build-libav-win32: $*" >&2; }

# Only what the modules and the host use: the H.263 coders, PNG (for image
# sequences and the preview) over the mingw zlib, AVI out, and in the
# containers and decoders a host reads its input from. The x86 assembly is
# built with nasm: with it qelenc.exe encodes the 352x288 pattern about three
# times as fast under Wine as with the C code alone (4500 against 1550 frames
# a second, measured), at a luma PSNR within 0.001 dB.
options=(
  --enable-cross-compile --arch=x86 --target-os=mingw32 --cross-prefix=i686-w64-mingw32- --cc=$cc
  --pkg-config=false --enable-static --disable-shared --disable-debug
  --disable-programs --disable-doc --disable-autodetect --disable-network
  --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc
  --disable-everything --enable-w32threads --enable-zlib --enable-swscale
  --enable-encoder=h263,h263p,png
  --enable-decoder=h263,h263p,mpeg4,mjpeg,png,rawvideo,ffv1
  --enable-parser=h263,mpeg4video,mjpeg,png
  --enable-muxer=avi
  --enable-demuxer=avi,yuv4mpegpipe,rawvideo,image2,image_png_pipe,mov,matroska,h263
  --enable-protocol=file
  --x86asmexe=nasm
)

# --- the private apt configuration ------------------------------------------
apt_dir=$base/apt
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
  "$apt_dir/preferences.d"

# deb-src twins of the machine's Debian entries, deb822 files and one-line
# lists alike.
sources=$apt_dir/sources.list.d/debian-src.sources
: >"$sources.new"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
         sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file" >>"$sources.new"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' "$file" >>"$apt_dir/sources.list.d/debian-src.list.new"
done
mv "$sources.new" "$sources"
if [ -f "$apt_dir/sources.list.d/debian-src.list.new" ]; then
  mv "$apt_dir/sources.list.d/debian-src.list.new" "$apt_dir/sources.list.d/debian-src.list"
fi
if ! grep -qs . "$sources" "$apt_dir/sources.list.d/debian-src.list"; then
  log "no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"
  exit 1
fi

cat >"$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Dir::Etc::Preferences "/dev/null";
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
Acquire::IndexTargets::deb::Packages::DefaultEnabled "false";
Acquire::IndexTargets::deb::Translations::DefaultEnabled "false";
EOF
export APT_CONFIG=$apt_dir/apt.conf

if [ $update -eq 1 ] || ! ls "$apt_dir/state/lists/"*Sources* >/dev/null 2>&1; then
  log "fetching the source index of the Debian archives"
  apt-get -q update >&2
fi

version=$(apt-cache showsrc --only-source ffmpeg 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1 || true)
if [ -z "$version" ]; then
  log "the private apt configuration finds no ffmpeg source package"
  exit 1
fi
hash=$( (printf '%s\n' "${options[@]}"; $cc --version | head -n 1; nasm -v) | sha256sum | cut -c1-16)
key=$version-$hash
key=${key//[:~]/_}
prefix=$base/$key
if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

# --- the source, fetched and checked ----------------------------------------
start=$(date +%s)
fetch=$base/source/$key
rm -rf "$fetch"
mkdir -p "$fetch"
log "fetching ffmpeg $version"
(cd "$fetch" && apt-get -q source --download-only "ffmpeg=$version" >&2)

# The files and their SHA-256 as the archive's signed index gives them.
apt-cache showsrc --only-source ffmpeg |
  awk -v v="$version" '
    /^Version:/ { take = ($2 == v) }
    /^[A-Za-z0-9-]+:/ { inside = take && /^Checksums-Sha256:/; next }
    inside && NF == 3 { print $1 "  " $3 }' | sort -u >"$fetch/SHA256SUMS"
if [ ! -s "$fetch/SHA256SUMS" ] || ! grep -q '\.dsc$' "$fetch/SHA256SUMS"; then
  log "no checksums for ffmpeg $version in the index"
  exit 1
fi
if ! (cd "$fetch" && sha256sum --quiet --strict -c SHA256SUMS >&2); then
  log "ffmpeg $version does not match the archive's index"
  exit 1
fi
dsc=$(cd "$fetch" && ls ./*.dsc)
(cd "$fetch" && dpkg-source --require-strong-checksums -x "$dsc" src >&2)

# --- the build -----------------------------------------------------------------
work=$base/work/$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
log "configuring"
(cd "$work" && "$fetch/src/configure" --prefix="$prefix" "${options[@]}" >configure.log 2>&1) || {
  tail -n 30 "$work/configure.log" >&2
  tail -n 30 "$work/ffbuild/config.log" >&2 || true
  exit 1
}
log "building"
make -C "$work" -j "$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make -C "$work" install >>"$work/make.log" 2>&1 || { tail -n 20 "$work/make.log" >&2; exit 1; }
# The logs stay with the install; the unpacked source and the objects go.
mkdir -p "$prefix/share/build-logs"
cp "$work/configure.log" "$work/make.log" "$prefix/share/build-logs/"
rm -rf "$work" "$fetch/src"
echo "$version" >"$prefix/.complete"
log "built ffmpeg $version in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"
