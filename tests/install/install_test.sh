#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the client against it with
# pkg-config and with CMake's find_package, runs both (the installed library
# must load the installed modules, nothing from the build tree), decodes what
# they wrote, and inspects the installed GStreamer plugin.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
frames=10

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name libqelenc32.so -print -quit)")
[ -n "$libdir" ] || fail "no libqelenc32.so installed"
soname=$(readelf -d "$libdir/libqelenc32.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libqelenc32.so.2 ] || fail "soname '$soname', not libqelenc32.so.2"
[ -L "$libdir/libqelenc32.so" ] && [ -L "$libdir/libqelenc32.so.2" ] || fail "the library's links are missing"
for f in "$prefix/include/qelenc/encoder.h" "$prefix/include/qelenc/context.h" "$libdir/qelenc32/EN263_32.DLL" \
         "$libdir/qelenc32/ENCTM_32.DLL" "$prefix/bin/qelenc" "$libdir/gstreamer-1.0/libgstqelenc32.so"; do
    [ -f "$f" ] || fail "$f not installed"
done

# The same client twice: pkg-config, then CMake.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/client-pc" "$here/client.c" $(pkg-config --cflags --libs qelenc32) \
   -Wl,-rpath,"$libdir"
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake-build" >>"$work/cmake.log"

unset LD_LIBRARY_PATH
for client in "$work/client-pc" "$work/cmake-build/client"; do
    out=$work/$(basename "$client").h263
    LD_DEBUG=libs "$client" "$out" 2>"$work/ld.log" || { cat "$work/ld.log" >&2; fail "$client failed"; }
    grep -q "calling init: $libdir/qelenc32/EN263_32.DLL" "$work/ld.log" ||
        fail "$client did not load the installed H.263 module"
    if grep -q "calling init: ${build%/}/" "$work/ld.log"; then
        fail "$client loaded something from the build tree"
    fi
    decoded=$(ffmpeg -v error -f h263 -i "$out" -f framecrc - 2>"$work/ffmpeg.err" | grep -c '^0,' || true)
    [ ! -s "$work/ffmpeg.err" ] || { cat "$work/ffmpeg.err" >&2; fail "ffmpeg reports errors in $out"; }
    [ "$decoded" = "$frames" ] || fail "$out decodes to $decoded frames, not $frames"
done

# The installed plugin, found from the prefix's plugin folder alone.
GST_REGISTRY=$work/registry.bin GST_PLUGIN_PATH=$libdir/gstreamer-1.0 \
    gst-inspect-1.0 qelenc32enc >"$work/inspect.log" 2>&1 || { cat "$work/inspect.log" >&2; fail "gst-inspect-1.0 failed"; }
grep -q "$libdir/gstreamer-1.0/libgstqelenc32.so" "$work/inspect.log" || fail "gst-inspect-1.0 found another plugin file"

# The installed Python package: the prefix's library, modules and host alone.
site=$prefix/lib/python3/dist-packages
if [ -d "$site/qelenc32" ]; then
    LD_DEBUG=libs PYTHONPATH=$site /usr/bin/python3 -c '
import numpy as np, qelenc32
assert qelenc32.host_path() == "'"$prefix"'/bin/qelenc", qelenc32.host_path()
with qelenc32.Encoder() as encoder:
    assert encoder.encode(np.zeros((144, 176, 3), np.uint8)).key
' 2>"$work/python-ld.log" || { grep -v "^ *[0-9]*:" "$work/python-ld.log" >&2; fail "the installed package did not code a frame"; }
    grep -q "calling init: .*qelenc32/EN263_32.DLL" "$work/python-ld.log" || fail "the package loaded no H.263 module"
    if grep -q "calling init: ${build%/}/" "$work/python-ld.log"; then
        fail "the installed package loaded something from the build tree"
    fi
fi
echo "install test: passed"
