#!/usr/bin/env bash
# qelenc.exe says on stderr why a run cannot start and never waits on a
# message box (which headless Wine dismisses at once, but a desktop shows
# until someone clicks). Each case runs qelenc.exe with every call between
# Windows' DLLs traced (WINEDEBUG=+relay), from a copy of the program's
# folder:
#   no_module   the folder lacks EN263_32.DLL: exit 1, the module and where
#               it belongs named, no output written;
#   inherited   QELENC_CODEC_OPTIONS holds an option that the module does
#               not know: exit 1, the variable and its value named (the
#               host names them whenever it joins them to the options).
# In neither does anything call MessageBoxA or MessageBoxW.
# Usage: message_box_test.sh BIN_DIR WORK_DIR   (WINEPREFIX from the environment)
set -u
bin=$1
work=$2
. "$(dirname "$0")/wine_test.sh"

rm -rf "$work"
mkdir -p "$work/program"
cp "$bin"/* "$work/program/"
cd "$work" || exit 1

# name|file removed from the folder|QELENC_CODEC_OPTIONS|what stderr says
cases=(
  "no_module|EN263_32.DLL||the codec module EN263_32.DLL could not be loaded (put it beside QELENC32.DLL)"
  "inherited||no_such_option=1|the codec module reads QELENC_CODEC_OPTIONS='no_such_option=1' from the environment"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name removed options said <<<"$entry"
  rm -rf "$name" && cp -r program "$name"
  [ -z "$removed" ] || rm "$name/$removed"
  QELENC_CODEC_OPTIONS=$options WINEDEBUG=+relay wine "$name/qelenc.exe" --size 176x144 --frames 3 -q 8 \
    -o "$name/out.avi" >"$name.log" 2>"$name.trace"
  status=$?
  grep -a '^qelenc: ' "$name.trace" >"$name.stderr"
  [ $status -eq 1 ] || fail "$name: qelenc.exe exits $status, not 1: $(cat "$name.stderr")"
  grep -qF "$said" "$name.stderr" || fail "$name: qelenc.exe printed: $(cat "$name.stderr")"
  [ ! -e "$name/out.avi" ] || fail "$name: out.avi was written"
  grep -a 'Call user32\.' "$name.trace" | grep -q 'MessageBox' &&
    fail "$name: a message box: $(grep -a 'Call user32\.MessageBox' "$name.trace" | head -n 1)"
  grep -aq 'Call KERNEL32\.' "$name.trace" || fail "$name: no call was traced"
done

finish "no message box: a missing module and an inherited option, each said on stderr"
