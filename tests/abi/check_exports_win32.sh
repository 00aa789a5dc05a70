#!/bin/sh
# The DLL exports exactly EncFrame, SetEnc, SetEncEx, InitFrameEncoder and
# CloseEncoder at ordinals 2 to 6, then the context API at 7 to 18, each by
# plain name, with ordinal base 2.
set -eu
dll=$1
objdump=$2
table=$($objdump -p "$dll")
fail=0
echo "$table" | grep -Eq 'Ordinal Base[[:space:]]+2$' || { echo "ordinal base is not 2"; fail=1; }
addresses=$(echo "$table" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | grep -c '+base\[' || true)
[ "$addresses" -eq 17 ] || { echo "expected 17 export addresses, found $addresses"; fail=1; }
# The name table lists each name with its index from the ordinal base.
names=$(echo "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[')
for entry in "0 EncFrame" "1 SetEnc" "2 SetEncEx" "3 InitFrameEncoder" "4 CloseEncoder" "5 qelenc_context_new" \
  "6 qelenc_context_free" "7 qelenc_set_enc" "8 qelenc_set_enc_ex" "9 qelenc_init_frame_encoder" \
  "10 qelenc_enc_frame" "11 qelenc_close_encoder" "12 qelenc_set_report_path" \
  "13 qelenc_get_frame_result" "14 qelenc_set_codec_options" "15 qelenc_last_error" \
  "16 qelenc_read_coded_frame"; do
  index=${entry% *}
  name=${entry#* }
  echo "$names" | grep -Eq "^[[:space:]]*\[[[:space:]]*$index\][[:space:]]+$name\$" \
    || { echo "no export $name at ordinal $((index + 2))"; fail=1; }
done
count=$(echo "$names" | grep -c '\[' || true)
[ "$count" -eq 17 ] || { echo "expected 17 named exports, found $count"; fail=1; }
if echo "$names" | grep -q '@'; then echo "a decorated name is exported"; fail=1; fi
[ $fail -eq 0 ] && echo "export table: ordinal base 2, seventeen plain names at 2..18"
exit $fail
