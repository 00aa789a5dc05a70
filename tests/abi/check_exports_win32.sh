#!/bin/sh
# The DLL exports exactly EncFrame, SetEnc, SetEncEx, InitFrameEncoder and
# CloseEncoder, by plain name, at ordinals 2 to 6, with ordinal base 2.
set -eu
dll=$1
objdump=$2
table=$($objdump -p "$dll")
fail=0
echo "$table" | grep -Eq 'Ordinal Base[[:space:]]+2$' || { echo "ordinal base is not 2"; fail=1; }
addresses=$(echo "$table" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | grep -c '+base\[' || true)
[ "$addresses" -eq 5 ] || { echo "expected 5 export addresses, found $addresses"; fail=1; }
# The name table lists each name with its index from the ordinal base.
names=$(echo "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[')
for entry in "0 EncFrame" "1 SetEnc" "2 SetEncEx" "3 InitFrameEncoder" "4 CloseEncoder"; do
  index=${entry% *}
  name=${entry#* }
  echo "$names" | grep -Eq "^[[:space:]]*\[[[:space:]]*$index\][[:space:]]+$name\$" \
    || { echo "no export $name at ordinal $((index + 2))"; fail=1; }
done
count=$(echo "$names" | grep -c '\[' || true)
[ "$count" -eq 5 ] || { echo "expected 5 named exports, found $count"; fail=1; }
if echo "$names" | grep -q '@'; then echo "a decorated name is exported"; fail=1; fi
[ $fail -eq 0 ] && echo "export table: ordinal base 2, five plain names at 2..6"
exit $fail
