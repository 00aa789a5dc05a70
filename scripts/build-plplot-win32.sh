#!/usr/bin/env bash
# Cross-builds i686 PLplot for qelenc.exe's rate plots as DLLs from Debian's
# plplot source package, and prints the install prefix. As DLLs beside
# qelenc.exe (libplplot.dll, libqsastime.dll in bin/, their import libraries
# in lib/), a user can replace them with builds of their own; they import
# only Windows' own DLLs and each other.
#
# Only the C library and the "mem" device, which draws into memory the
# caller owns (cairo, behind the Linux host's pngcairo device, is not in
# Debian for mingw); text is in PLplot's own Hershey fonts. The files PLplot
# reads at run time, the two fonts and the two default colour maps, go to
# share/plplot for the host to ship. No bindings, no other device, no Qhull,
# csa, shapelib or libltdl.
#
# The source comes through the private apt configuration of
# scripts/debian-source.sh, checked against the archive's signed index and
# the .dsc. Only the upstream tarball (Debian's dfsg repack) is used: the
# archive this machine reaches answers 404 for the packaging tarball, so
# Debian's own patches are not applied here.
#
# The licence texts and the name and version of the source package go to
# share/licenses, the source files to share/source, for the Windows package.
#
# PLplot runs three generators of its own at build time (the Hershey-Unicode
# table, the TAI-UTC and delta-T tables); they are built natively first and
# handed to the cross build, as PLplot's CMake expects when cross compiling.
#
# The install is cached under build/plplot-win32/<version>-<options hash>, so
# that it is built once; --update fetches a fresh index.
# Usage: scripts/build-plplot-win32.sh [--update]   (prints the prefix on stdout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$root/build/plplot-win32
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
fi
cc=i686-w64-mingw32-gcc-posix
. "$root/scripts/win32-pe.sh"
log() { echo "build-plplot-win32: $*" >&2; }
# A first CMake configure of the win32 tree, which runs this script, exports
# its cross compilers as CC and CXX: the generators must be built with the
# machine's own compilers, and the cross build takes its own from the
# toolchain file.
unset CC CXX

common=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DENABLE_DYNDRIVERS=OFF
  -DDEFAULT_NO_BINDINGS=ON -DDEFAULT_NO_DEVICES=ON -DPLD_mem=ON
  -DPL_HAVE_QHULL=OFF -DHAVE_SHAPELIB=OFF -DPL_HAVE_PTHREAD=OFF -DWITH_CSA=OFF
  -DBUILD_TEST=OFF -DBUILD_DOC=OFF -DPREBUILT_DOC=OFF -DENABLE_compiler_diagnostics=OFF
)
runtime=(plstnd5.fnt plxtnd5.fnt cmap0_default.pal cmap1_default.pal)
# libgcc linked in, and the oldest Windows of the toolchain file's flags
# (which a linker-flags value of one's own replaces).
link=(-DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc $(win32_minimum_os)")
cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" "${link[@]}")

. "$root/scripts/debian-source.sh"
debian_source_setup "$root" $update

version=$(debian_source_version plplot)
if [ -z "$version" ]; then
  log "the private apt configuration finds no plplot source package"
  exit 1
fi
hash=$( (printf '%s\n' "${common[@]}" "${link[@]}" "${runtime[@]}"; cat "$root/cmake/mingw-i686.cmake"; $cc --version | head -n 1; cmake --version | head -n 1) |
  sha256sum | cut -c1-16)
prefix=$(debian_source_prefix "$base" "$version" "$hash")
if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi
key=$(basename "$prefix")

start=$(date +%s)
fetch=$base/source/$key
debian_source_fetch_orig plplot "$version" "$fetch"
# The repack has no www/ (the project's web site), which the top-level
# CMakeLists.txt still adds.
sed -i '/^add_subdirectory(www)$/d' "$fetch/src/CMakeLists.txt"

work=$base/work/$key
rm -rf "$work" "$prefix"
mkdir -p "$work/native" "$work/cross"
log "building the generators natively"
# PLplot's configure step leaves probes in its working folder: run it there.
cd "$work"
(cmake -S "$fetch/src" -B "$work/native" "${common[@]}" >"$work/native.log" 2>&1 &&
  cmake --build "$work/native" -j "$(nproc)" --target plhershey-unicode-gen tai-utc-gen deltaT-gen \
    >>"$work/native.log" 2>&1) || { tail -n 40 "$work/native.log" >&2; exit 1; }
log "configuring and building for i686 mingw-w64"
(cmake -S "$fetch/src" -B "$work/cross" "${common[@]}" "${cross[@]}" -DCMAKE_NATIVE_BINARY_DIR="$work/native" \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/cross.log" 2>&1 &&
  cmake --build "$work/cross" -j "$(nproc)" --target plplot >>"$work/cross.log" 2>&1) || {
  tail -n 40 "$work/cross.log" >&2
  exit 1
}
# The DLLs, their import libraries and headers and the run-time files: what
# qelenc.exe needs; the licences and the source's name and version.
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include/plplot" "$prefix/share/plplot" "$prefix/share/build-logs" \
  "$prefix/share/licenses"
find "$work/cross" -name 'lib*.dll' -exec cp {} "$prefix/bin/" \;
find "$work/cross" -name 'lib*.dll.a' -exec cp {} "$prefix/lib/" \;
win32_pe_check_imports "$prefix"/bin/*.dll || exit 1
cp "$fetch/src/COPYING.LIB" "$fetch/src/Copyright" "$prefix/share/licenses/"
debian_source_keep plplot "$version" "$fetch" "$prefix"
cp "$fetch/src/include/"*.h "$work/cross/include/"*.h "$prefix/include/plplot/"
for file in "${runtime[@]}"; do
  cp "$fetch/src/data/$file" "$prefix/share/plplot/"
done
cp "$work/native.log" "$work/cross.log" "$prefix/share/build-logs/"
cd "$root"
rm -rf "$work" "$fetch/src"
echo "$version" >"$prefix/.complete"
log "built plplot $version in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"
