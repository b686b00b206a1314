#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows program with
# warnings as errors and runs every test on both (the Windows build under
# Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh" all

# The one place Wine is quietened: no debug channels, and no offer of Mono or
# Gecko for a new prefix. The Windows tests inherit this environment.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true

status=0
for preset in ci ci-windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  echo "=== $preset: test"
  ctest --preset "$preset" || status=1
done
exit $status
