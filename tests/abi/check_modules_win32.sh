#!/usr/bin/env bash
# The Win32 codec modules export exactly ENC_Init, ENC_Frame, ENC_Finish,
# ENC_FinishParams, ENC_SetOptions and ENC_ErrorText by plain name, and they and qelenc.exe import from
# Windows' own DLLs and the DLLs shipped beside them (libav*, PLplot) alone:
# no mingw runtime DLL.
# Usage: check_modules_win32.sh OBJDUMP QELENC.EXE MODULE.DLL...
set -eu
objdump=$1
exe=$2
shift 2
log() { echo "$*"; }
. "$(dirname "$0")/../../scripts/win32-pe.sh"
win32_pe_objdump=$objdump
fail=0
shopt -s nullglob
folder=$(dirname "$exe")
win32_pe_check_imports "$exe" "$@" "$folder"/*.dll || fail=1
for module in "$@"; do
  names=$($objdump -p "$module" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[' |
    sed 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//' | sort | tr '\n' ' ')
  [ "$names" = "ENC_ErrorText ENC_Finish ENC_FinishParams ENC_Frame ENC_Init ENC_SetOptions " ] || { echo "$module exports: $names"; fail=1; }
done
[ $fail -eq 0 ] && echo "modules: six plain exports each; Windows' own and the shipped DLLs only"
exit $fail
