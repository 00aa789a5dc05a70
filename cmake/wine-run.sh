#!/bin/sh
# Runs a Windows test program under Wine, quietly, in the prefix the test
# run made (WINEPREFIX comes from the test's environment).
WINEDEBUG=-all
export WINEDEBUG
exec wine "$@"
