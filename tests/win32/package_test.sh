#!/usr/bin/env bash
# The Windows package: scripts/package-win32.sh writes a zip that unpacks into
# one folder holding the library, both modules, qelenc.exe, the libav* and
# PLplot DLLs, the files of the plots, the headers, the README and the
# licences, and a sources zip beside it. Checked: the folder's files; the
# licences present, named in README.txt, and the sources zip holding exactly
# the files the notices list; every PE stripped, with Vista (6.0) as its
# oldest Windows and importing only Windows' own DLLs and the package's; the
# version resources and qelenc.exe's manifest as Windows reads them
# (pe_resources.exe under Wine); and qelenc.exe runs from that folder under
# Wine (started from another one, so that only the folder's own search finds
# the DLLs and PLplot's files), encodes with each module and draws the plot
# of a three-level run (a 1600x1060 PNG that ffmpeg decodes).
# Usage: package_test.sh BUILD_DIR PE_RESOURCES.EXE WORK_DIR   (WINEPREFIX from the environment)
set -u
build=$1
pe_resources=$2
work=$3
. "$(dirname "$0")/wine_test.sh"
log() { fail "$*"; }
. "$root/scripts/win32-pe.sh"

rm -rf "$work"
mkdir -p "$work/unpacked" "$work/sources" "$work/elsewhere"
"$root/scripts/package-win32.sh" "$work/qelenc32.zip" "$build" || exit 1
(cd "$work/unpacked" && unzip -q ../qelenc32.zip) || exit 1
folders=("$work"/unpacked/*)
if [ ${#folders[@]} -ne 1 ] || [ ! -d "${folders[0]}" ]; then
  echo "FAIL: the zip does not unpack into one folder"
  exit 1
fi
folder=${folders[0]}

# --- the files ---------------------------------------------------------------
# One line a file the folder must hold, as an extended regular expression.
licences="licenses/ffmpeg/COPYING.LGPLv2.1.txt licenses/ffmpeg/LICENSE.md.txt licenses/ffmpeg/copyright.txt"
licences+=" licenses/ffmpeg/source.txt licenses/plplot/COPYING.LIB.txt licenses/plplot/Copyright.txt"
licences+=" licenses/plplot/source.txt licenses/toolchain/gcc.txt licenses/toolchain/mingw-w64.txt"
licences+=" licenses/toolchain/zlib.txt licenses/written-offer.txt"
expected=(
  'EN263_32\.DLL' 'ENCTM_32\.DLL' 'QELENC32\.DLL' 'qelenc\.exe'
  'avcodec-[0-9]+\.dll' 'avformat-[0-9]+\.dll' 'avutil-[0-9]+\.dll' 'swscale-[0-9]+\.dll'
  'libplplot\.dll' 'libqsastime\.dll'
  'plstnd5\.fnt' 'plxtnd5\.fnt' 'cmap0_default\.pal' 'cmap1_default\.pal'
  'README\.txt' 'LICENSE\.txt'
  'lib/QELENC32\.def' 'lib/QELENC32\.lib' 'lib/libqelenc32\.dll\.a' 'sample/client\.c' 'sample/CMakeLists\.txt'
)
for file in $licences; do
  expected+=("${file//./\\.}")
done
for header in "$root"/include/qelenc/*.h; do
  expected+=("include/qelenc/$(basename "$header" | sed 's/\./\\./g')")
done
found=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
for pattern in "${expected[@]}"; do
  count=$(echo "$found" | grep -cEx "$pattern")
  [ "$count" -eq 1 ] || fail "the package holds $count files matching $pattern"
done
[ "$(echo "$found" | wc -l)" -eq ${#expected[@]} ] || fail "the package holds: $(echo "$found" | tr '\n' ' ')"
for header in "$root"/include/qelenc/*.h; do
  cmp -s "$header" "$folder/include/qelenc/$(basename "$header")" || fail "$(basename "$header") differs from the tree's"
done

# --- the licences ------------------------------------------------------------
# Each file with a phrase its licence text must carry.
licence_texts=(
  "LICENSE.txt|Copyright (c) 2026 the qelenc32 developers"
  "LICENSE.txt|Permission is hereby granted, free of charge"
  "licenses/ffmpeg/COPYING.LGPLv2.1.txt|GNU LESSER GENERAL PUBLIC LICENSE"
  "licenses/ffmpeg/COPYING.LGPLv2.1.txt|Version 2.1, February 1999"
  "licenses/ffmpeg/LICENSE.md.txt|GNU Lesser General Public License"
  "licenses/plplot/COPYING.LIB.txt|GNU LIBRARY GENERAL PUBLIC LICENSE"
  "licenses/plplot/Copyright.txt|GNU Library General Public"
  "licenses/toolchain/gcc.txt|GCC RUNTIME LIBRARY EXCEPTION"
  "licenses/toolchain/mingw-w64.txt|mingw-w64-libraries/winpthreads"
  "licenses/toolchain/zlib.txt|Jean-loup Gailly and Mark Adler"
)
for entry in "${licence_texts[@]}"; do
  file=${entry%%|*}
  grep -qF "${entry#*|}" "$folder/$file" 2>/dev/null || fail "$file lacks '${entry#*|}'"
done
tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - "$root/LICENSE" || fail "LICENSE.txt is not the tree's LICENSE"
readme=$(tr -d '\r' <"$folder/README.txt")
# README.txt names each licence file, in its folder, as a Windows path.
for file in LICENSE.txt $licences; do
  name=$(basename "$file")
  place=$(dirname "$file" | tr '/' '\\')
  echo "$readme" | grep -qF "$name" || fail "README.txt does not name $name"
  [ "$place" = . ] || echo "$readme" | grep -qF "$place\\" || fail "README.txt does not name the folder $place"
done
# The sources zip holds exactly the files each notice lists, with their
# SHA-256, and each .dsc is the version its notice names.
(cd "$work/sources" && unzip -q ../qelenc32-sources.zip) || fail "no sources zip beside the package"
echo "$readme" | grep -qF "qelenc32-sources.zip" || fail "README.txt does not name qelenc32-sources.zip"
for library in ffmpeg plplot; do
  notice=$folder/licenses/$library/source.txt
  held=$(cd "$work"/sources/*/$library 2>/dev/null && ls | grep -v '^source\.txt$' | LC_ALL=C sort | tr '\n' ' ')
  listed=$(tr -d '\r' <"$notice" | awk 'NF == 2 && length($1) == 64 { print $2 }' | LC_ALL=C sort | tr '\n' ' ')
  [ -n "$listed" ] && [ "$held" = "$listed" ] || fail "$library: the sources zip holds '$held', the notice lists '$listed'"
  (cd "$work"/sources/*/$library && tr -d '\r' <"$notice" | awk 'NF == 2 && length($1) == 64' | sha256sum --quiet -c -) ||
    fail "$library: the sources zip's files do not match the notice's SHA-256"
  version=$(tr -d '\r' <"$notice" | sed -n 's/^Version: //p')
  dsc_version=$(sed -n 's/^Version: //p' "$work"/sources/*/$library/*.dsc 2>/dev/null)
  [ -n "$version" ] && [ "$version" = "$dsc_version" ] || fail "$library: the notice names '$version', the .dsc '$dsc_version'"
  tr -d '\r' <"$notice" | grep -qx "Debian source package: $library" || fail "$library: the notice names another package"
  echo "$readme" | grep -qF "$version" || fail "README.txt does not name $library $version"
done

# --- the PE files --------------------------------------------------------------
pe_files=("$folder"/*.DLL "$folder"/*.dll "$folder"/qelenc.exe)
win32_pe_check_imports "${pe_files[@]}"
for file in "${pe_files[@]}"; do
  name=$(basename "$file")
  header=$($win32_pe_objdump -p "$file")
  echo "$header" | grep -q 'symbols stripped' || fail "$name keeps its symbols"
  $win32_pe_objdump -h "$file" | grep -q '\.debug' && fail "$name keeps debugging sections"
  for field in MajorOSystemVersion:6 MinorOSystemVersion:0 MajorSubsystemVersion:6 MinorSubsystemVersion:0; do
    echo "$header" | grep -Eq "^${field%:*}[[:space:]]+${field#*:}\$" || fail "$name: ${field%:*} is not ${field#*:}"
  done
done
echo "$readme" | grep -q "Windows Vista or later" || fail "README.txt does not name Vista as the oldest Windows"

# The version resources, as Windows reads them: the numbers of project() in
# CMakeLists.txt, the product version the file version but on the library
# (whose 2.0.0.0 and names are its own), the copyright of LICENSE.
version=$(sed -n 's/^project(qelenc32 VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
copyright=$(grep -m 1 '^Copyright ' "$root/LICENSE")
[ "$version" = 2.0.0.1 ] && [ "$copyright" = "Copyright (c) 2026 the qelenc32 developers" ] ||
  fail "project() names $version and LICENSE '$copyright'"
# file|type|FileDescription|InternalName|OriginalFilename|ProductName|ProductVersion
resources=(
  "QELENC32.DLL|dll|qelenc32|qelenc32|qelenc32.dll|qelenc32.dll|2.0.0.0"
  "EN263_32.DLL|dll|qelenc32 H.263 codec module|EN263_32|EN263_32.DLL|qelenc32|$version"
  "ENCTM_32.DLL|dll|qelenc32 multi-level codec module|ENCTM_32|ENCTM_32.DLL|qelenc32|$version"
  "qelenc.exe|app|qelenc32 command-line host|qelenc|qelenc.exe|qelenc32|$version"
)
for entry in "${resources[@]}"; do
  IFS='|' read -r name type description internal original product product_version <<<"$entry"
  want="file-version $version
product-version $product_version
file-type $type
string FileDescription=$description
string FileVersion=$version
string InternalName=$internal
string LegalCopyright=$copyright
string OriginalFilename=$original
string ProductName=$product
string ProductVersion=$product_version"
  got=$("$wine_run" "$pe_resources" "$folder/$name" 2>&1 | tr -d '\r')
  [ "$(echo "$got" | sed '/^manifest:$/,$d')" = "$want" ] || fail "$name's version resource reads: $got"
done
manifest=$("$wine_run" "$pe_resources" "$folder/qelenc.exe" 2>&1 | tr -d '\r' | sed '1,/^manifest:$/d')
manifest_parts=(
  'requestedExecutionLevel level="asInvoker"'
  'supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"'
  'supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"'
  'supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"'
  'supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"'
  'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'
)
for part in "${manifest_parts[@]}"; do
  echo "$manifest" | grep -qF "$part" || fail "qelenc.exe's manifest lacks $part: $manifest"
done
echo "$manifest" | grep -q activeCodePage && fail "qelenc.exe's manifest sets a code page"

# No file names a folder of the machine that built it: libavcodec keeps its
# configure options as avcodec_configuration(), which once held the install
# prefix and the build folder. (PLplot's DLL still holds its build's
# folders, which it searches for its files before the current one.)
for file in "${pe_files[@]}"; do
  case $(basename "$file") in libplplot.dll) continue ;; esac
  grep -aq -e "$root" -e "$build" "$file" && fail "$(basename "$file") names the build's folders: \
$(strings "$file" | grep -e "$root" -e "$build" | head -n 3)"
done
configuration=$(strings "$folder"/avcodec-*.dll | grep -m 1 -e '--enable-cross-compile')
[ -n "$configuration" ] || fail "avcodec holds no configuration string"
case $configuration in *=/*|*' /'*) fail "avcodec's configuration names a folder: $configuration" ;; esac

# --- the README ----------------------------------------------------------------
for phrase in '%USERPROFILE%\Videos' 'qelenc split' 'any folder you name'; do
  echo "$readme" | grep -qF "$phrase" || fail "README.txt lacks '$phrase'"
done

cd "$work/elsewhere" || exit 1
"$wine_run" "$folder/qelenc.exe" --help >help.log 2>&1 || fail "qelenc.exe --help failed: $(cat help.log)"
grep -q -- '--codec NAME' help.log || fail "qelenc.exe --help printed: $(cat help.log)"
for codec in h263 tmsl; do
  rates=64
  [ "$codec" = tmsl ] && rates=32,64,128
  if ! "$wine_run" "$folder/qelenc.exe" --size 176x144 --frames 10 --codec "$codec" --rate $rates --fps 15 --quiet \
    --plot "$codec.png" -o "$codec.avi" >"$codec.log" 2>&1; then
    fail "qelenc.exe --codec $codec failed: $(cat "$codec.log")"
    continue
  fi
  grep -q "^qelenc: $codec.avi: 10 frames, " "$codec.log" || fail "qelenc.exe --codec $codec printed: $(cat "$codec.log")"
done
grep -q PLPLOT h263.log tmsl.log && fail "PLplot complained: $(cat h263.log tmsl.log)"
# One level and three: 70 pixels of header and 330 a level.
for plot in h263.png:400 tmsl.png:1060; do
  size=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "${plot%:*}" 2>&1)
  [ "$size" = "png,1600,${plot#*:}" ] || fail "the package's ${plot%:*} is '$size', not a 1600x${plot#*:} PNG"
  errors=$(ffmpeg -v error -i "${plot%:*}" -f null - 2>&1)
  [ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the package's ${plot%:*} cleanly: $errors"
done
errors=$(ffmpeg -v error -i h263.avi -f null - 2>&1)
[ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the package's h263.avi cleanly: $errors"
frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 h263.avi)
[ "$frames" = 10 ] || fail "h263.avi decodes to $frames pictures, not 10"
"$wine_run" "$folder/qelenc.exe" split tmsl.avi >split.log 2>&1 || fail "qelenc.exe split failed: $(cat split.log)"
errors=$(ffmpeg -v error -i tmsl.L0.avi -f null - 2>&1)
[ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the package's tmsl.L0.avi cleanly: $errors"

# --- the SDK -------------------------------------------------------------------
# The .def: every export with its stdcall argument bytes (4 a pointer, an
# int32_t or a float) and its ordinal. Those from 15 on come with the
# library's per-frame results, codec options and last error, when it
# exports them.
exports=(
  EncFrame@20:2 SetEnc@20:3 SetEncEx@36:4 InitFrameEncoder@8:5 CloseEncoder@0:6
  qelenc_context_new@0:7 qelenc_context_free@4:8 qelenc_set_enc@24:9 qelenc_set_enc_ex@40:10
  qelenc_init_frame_encoder@12:11 qelenc_enc_frame@24:12 qelenc_close_encoder@4:13 qelenc_set_report_path@8:14
  qelenc_get_frame_result@8:15 qelenc_set_codec_options@8:16 qelenc_last_error@4:17 qelenc_read_coded_frame@16:18
)
dll_exports=$($win32_pe_objdump -p "$folder/QELENC32.DLL" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p')
def_exports=$(tr -d '\r' <"$folder/lib/QELENC32.def" | sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_].*\)$/\1/p')
want_def=""
for entry in "${exports[@]}"; do
  decorated=${entry%:*}
  echo "$dll_exports" | grep -Eq "\] ${decorated%@*}\$" || [ "${entry#*:}" -lt 15 ] || continue
  want_def+="$decorated @${entry#*:}"$'\n'
  for library in QELENC32.lib libqelenc32.dll.a; do
    symbols=$(llvm-nm "$folder/lib/$library" 2>&1)
    echo "$symbols" | grep -q " T _$decorated\$" && echo "$symbols" | grep -q " I __imp__$decorated\$" ||
      fail "$library lacks _$decorated"
  done
done
[ "$def_exports"$'\n' = "$want_def" ] || fail "QELENC32.def lists: $def_exports"
tr -d '\r' <"$folder/lib/QELENC32.def" | grep -qx 'LIBRARY QELENC32.DLL' || fail "QELENC32.def names another DLL"

# The sample, built with MinGW from the unpacked folder alone (the compiler
# named on the command line, no file of this tree), run from its build
# folder: 30 frames that ffmpeg decodes as 176x144 H.263 without a word.
sample_build=$work/sample-build
if ! cmake -S "$folder/sample" -B "$sample_build" -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc-posix >"$work/sample-cmake.log" 2>&1 ||
  ! cmake --build "$sample_build" >>"$work/sample-cmake.log" 2>&1; then
  fail "the sample does not build from the package: $(tail -n 20 "$work/sample-cmake.log")"
elif ! (cd "$sample_build" && "$wine_run" ./sample_client.exe 30 sample.h263 >run.log 2>&1) ||
  ! tr -d '\r' <"$sample_build/run.log" | grep -q '^sample.h263: 30 frames, 1 key, '; then
  fail "the sample failed: $(cat "$sample_build/run.log")"
else
  probed=$(ffprobe -v error -f h263 -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
    -of csv=p=0 "$sample_build/sample.h263" 2>&1)
  [ "$probed" = h263,176,144,30 ] || fail "the sample's stream reads '$probed'"
  errors=$(ffmpeg -v error -f h263 -i "$sample_build/sample.h263" -f null - 2>&1)
  [ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the sample's stream cleanly: $errors"
fi
[ "$(win32_pe_imports "$sample_build/sample_client.exe" | grep -c '^qelenc32\.dll$')" -eq 1 ] ||
  fail "sample_client.exe does not import QELENC32.DLL"

# QELENC32.lib as Microsoft's linker takes it: a program compiled for the
# MSVC target and linked by lld-link (/SAFESEH on, as in a Visual Studio
# release build) against it alone, run from the package's folder.
probe=$folder/msvc_link_probe.exe
if ! clang --target=i686-pc-windows-msvc -O1 -c "$root/tests/win32/msvc_link_probe.c" -o "$work/probe.obj" ||
  ! lld-link /nologo /out:"$probe" /entry:start /subsystem:console /nodefaultlib "$work/probe.obj" \
    "$folder/lib/QELENC32.lib"; then
  fail "lld-link does not link against QELENC32.lib"
else
  "$wine_run" "$probe"
  status=$?
  [ $status -eq 42 ] || fail "the program linked by lld-link exits $status, not 42"
  rm -f "$probe"
fi

# The README names every return code, the variable and each context call;
# the written offer names the sources zip.
for phrase in QELENC_OK QELENC_KEY_FRAME QELENC_ERR_GENERAL QELENC_ERR_FORMAT QELENC_ERR_ENCODE \
  QELENC_ERR_TOO_LARGE QELENC_ERR_OPTIONS QELENC_CODEC_OPTIONS 'set QELENC_CODEC_OPTIONS=' \
  qelenc_context_new qelenc_set_report_path QELENC32.lib libqelenc32.dll.a 'cmake -S sample'; do
  echo "$readme" | grep -qF -- "$phrase" || fail "README.txt lacks '$phrase'"
done
offer=$(tr -d '\r' <"$folder/licenses/written-offer.txt")
for phrase in "$(basename "$work/qelenc32-sources.zip")" 'at least three years' 'GNU Lesser General Public'; do
  echo "$offer" | grep -qF "$phrase" || fail "the written offer lacks '$phrase'"
done

finish "package: one folder of $(echo "$found" | wc -l) files, its licences, stripped PEs for Vista on; qelenc.exe encodes from it"
