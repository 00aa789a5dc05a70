#!/bin/sh
# Creates the private Wine prefix of one test run, once, before its tests.
set -e
WINEDEBUG=-all
export WINEDEBUG
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
wineserver -w
