#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12: the native toolchain
# (and python3 for the include-graph check),
# GoogleTest (with its sources, for the cross build) and Google Benchmark,
# libyuv for the benchmarks, clang with its sanitizer and fuzzer runtimes,
# PLplot with its cairo driver and a font for the host's rate plots,
# mingw-w64 for i686 with its zlib, nasm and dpkg-dev for the cross build of
# libav* from Debian's source package, Wine with its 32-bit half, and zip for
# the Windows package (and lld, whose lld-link links as Microsoft's linker
# does, for the package's import library), and GStreamer with its development files, tools, base
# and good plugins and the libav plugin (the decoder and the peer encoder the
# element's tests compare with). Does nothing when all of it is present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config python3 clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev libyuv-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  libplplot-dev plplot-driver-cairo fonts-dejavu-core
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev nasm dpkg-dev xz-utils
  zip unzip lld
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  wine wine32:i386
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
