#!/bin/sh
# The public headers compile without a warning in every dialect a client may
# use (C89 to C17, C++98 to C++20, -pedantic -Wall -Wextra -Werror), and their
# layout checks stop the compile in each when one fails.
# Usage: check_header_dialects.sh INCLUDE_DIR CLIENT_SOURCE c:CC|c++:CXX...
set -u
include=$1
source=$2
shift 2
fail=0
for entry in "$@"; do
  language=${entry%%:*}
  compiler=${entry#*:}
  case $language in
    c) standards="c89 c99 c11 c17" ;;
    c++) standards="c++98 c++11 c++17 c++20" ;;
    *) echo "unknown language in $entry"; exit 2 ;;
  esac
  for standard in $standards; do
    flags="-x $language -std=$standard -pedantic -Wall -Wextra -Werror -I$include -fsyntax-only"
    if ! output=$($compiler $flags "$source" 2>&1) || [ -n "$output" ]; then
      echo "FAIL $compiler -std=$standard:"
      echo "$output"
      fail=1
    fi
    if $compiler $flags -DQELENC_FAILING_CHECK "$source" >/dev/null 2>&1; then
      echo "FAIL $compiler -std=$standard: a failing layout check compiles"
      fail=1
    fi
  done
  [ $fail -eq 0 ] && echo "$compiler: $standards"
done
exit $fail
