#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows program and runs
# every test on both (the Windows build under Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh" all

# Quiet Wine, and keep it from offering Mono or Gecko for a new prefix.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true

status=0
for preset in linux windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" -S "$root" >/dev/null
  cmake --build "$root/build/$preset" -j"$jobs"
  echo "=== $preset: test"
  (cd "$root/build/$preset" && ctest --output-on-failure -j"$jobs") || status=1
done
exit $status
