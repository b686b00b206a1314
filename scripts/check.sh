#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows program with
# warnings as errors and runs every test on both (the Windows build under
# Wine); then runs the Linux tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang-tidy, each fuzz target briefly, and the
# memory measurement of huge input. The formatting of every C++ file is
# checked first.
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
echo "=== format: clang-format over the project's C++ files"
# The files git knows, so build folders and generated files stay out.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1
for preset in ci ci-windows sanitize; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  echo "=== $preset: test"
  ctest --preset "$preset" || status=1
done
echo "=== includes: the system's headers only where they belong"
scripts/check-includes.sh || status=1
echo "=== clang-tidy: the checks of .clang-tidy over the Linux build's files"
scripts/tidy.sh || status=1
echo "=== fuzz: every target for ${FP_FUZZ_SECONDS:-20} seconds"
scripts/fuzz.sh "${FP_FUZZ_SECONDS:-20}" || status=1
echo "=== memory and time with huge input"
scripts/measure-memory.sh build/ci/bin/fileplacer || status=1
echo "=== power loss: every crash state of recorded runs on ext4, xfs and btrfs (short set)"
tests/power_loss/power_loss.sh build/ci/bin/fileplacer || status=1
exit $status
