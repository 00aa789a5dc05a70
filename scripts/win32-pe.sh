# Shared by the cross builds and the Windows tests: what every PE file of the
# win32 build must hold to. Sourced, not run.
#
#   win32_minimum_os                the linker flags of the oldest Windows the files run on
#                                   (from cmake/mingw-i686.cmake, which the CMake builds read)
#   win32_pe_imports FILE           prints the DLLs FILE imports, in lower case, one a line
#   win32_pe_check_imports FILE...  fails, naming it, for any import that is neither one of
#                                   Windows' own DLLs nor one of the FILEs
# Each function logs through `log`, which the caller defines.

win32_pe_objdump=i686-w64-mingw32-objdump
# The DLLs every Windows from Vista on has in System32.
win32_system_dlls='^(kernel32|msvcrt|user32|gdi32|advapi32|bcrypt|ole32|oleaut32|shell32|shlwapi|ws2_32|version|psapi)\.dll$'

win32_minimum_os() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  sed -n 's/^set(QELENC_WIN32_MINIMUM_OS_FLAGS "\(.*\)")$/\1/p' "$root/cmake/mingw-i686.cmake"
}

win32_pe_imports() {
  $win32_pe_objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'
}

win32_pe_check_imports() {
  local own="" file dll fail=0
  for file in "$@"; do
    own+="$(basename "$file" | tr 'A-Z' 'a-z') "
  done
  for file in "$@"; do
    for dll in $(win32_pe_imports "$file"); do
      if ! echo "$dll" | grep -Eq "$win32_system_dlls" && [[ " $own" != *" $dll "* ]]; then
        log "$file imports $dll, neither Windows' own nor one of its fellows"
        fail=1
      fi
    done
  done
  return $fail
}
