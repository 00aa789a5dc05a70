# Shared by the Wine test scripts (sourced, not run): the tree's root, the
# runner of Windows programs, and the count of failures.
#   fail MESSAGE      prints FAIL: MESSAGE and counts it
#   finish SUMMARY    ends the script: 1 after any failure, else 0 with SUMMARY
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_run=$root/cmake/wine-run.sh
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
}
