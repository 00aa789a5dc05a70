#!/bin/sh
# The Win32 codec modules export exactly ENC_Init, ENC_Frame, ENC_Finish and
# ENC_FinishParams by plain name, and they and qelenc.exe import from
# Windows' own DLLs alone
# (static libav* and no mingw runtime beside them).
# Usage: check_modules_win32.sh OBJDUMP QELENC.EXE MODULE.DLL...
set -eu
objdump=$1
exe=$2
shift 2
fail=0
system='^(kernel32|msvcrt|user32|bcrypt|ole32|advapi32|shell32|ws2_32)\.dll$'
for file in "$exe" "$@"; do
  table=$($objdump -p "$file")
  for dll in $(echo "$table" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system" || { echo "$file imports $dll"; fail=1; }
  done
done
for module in "$@"; do
  names=$($objdump -p "$module" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[' |
    sed 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//' | sort | tr '\n' ' ')
  [ "$names" = "ENC_Finish ENC_FinishParams ENC_Frame ENC_Init " ] || { echo "$module exports: $names"; fail=1; }
done
[ $fail -eq 0 ] && echo "modules: four plain exports each; system DLLs only"
exit $fail
