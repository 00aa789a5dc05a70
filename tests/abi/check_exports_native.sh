#!/bin/sh
# The shared object exports the five entry points and the context API and
# nothing else of its own, and carries RUNPATH $ORIGIN, then $ORIGIN/qelenc32
# where the modules are installed (not RPATH).
set -eu
so=$1
fail=0
symbols=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | LC_ALL=C sort | tr '\n' ' ')
expected="CloseEncoder EncFrame InitFrameEncoder SetEnc SetEncEx qelenc_close_encoder qelenc_context_free \
qelenc_context_new qelenc_enc_frame qelenc_get_frame_result qelenc_init_frame_encoder qelenc_last_error \
qelenc_read_coded_frame qelenc_set_codec_options qelenc_set_enc qelenc_set_enc_ex qelenc_set_report_path "
[ "$symbols" = "$expected" ] || { echo "exported: $symbols"; echo "expected: $expected"; fail=1; }
dynamic=$(readelf -d "$so")
echo "$dynamic" | grep -q 'RUNPATH.*\[\$ORIGIN:\$ORIGIN/qelenc32\]' || { echo "no RUNPATH \$ORIGIN:\$ORIGIN/qelenc32"; fail=1; }
if echo "$dynamic" | grep -q '(RPATH)'; then echo "RPATH set"; fail=1; fi
[ $fail -eq 0 ] && echo "exports: $symbols; RUNPATH \$ORIGIN:\$ORIGIN/qelenc32"
exit $fail
