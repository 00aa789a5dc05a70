#!/bin/sh
# The shared object exports the five entry points and nothing else of its
# own, and carries RUNPATH $ORIGIN (not RPATH).
set -eu
so=$1
fail=0
symbols=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort | tr '\n' ' ')
expected="CloseEncoder EncFrame InitFrameEncoder SetEnc SetEncEx "
[ "$symbols" = "$expected" ] || { echo "exported: $symbols"; echo "expected: $expected"; fail=1; }
dynamic=$(readelf -d "$so")
echo "$dynamic" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || { echo "no RUNPATH \$ORIGIN"; fail=1; }
if echo "$dynamic" | grep -q '(RPATH)'; then echo "RPATH set"; fail=1; fi
[ $fail -eq 0 ] && echo "exports: $symbols; RUNPATH \$ORIGIN"
exit $fail
