#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own C++
# files that the Linux build compiles (the ci preset's compile_commands.json),
# headers included. Any finding fails the run. Usage: tidy.sh [JOBS]
# (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${1:-$(nproc)}

# The ci preset writes the compile commands; configuring is enough, but the
# generated version header must exist for the files that include it.
cmake --preset ci >/dev/null
database=build/ci/compile_commands.json

mapfile -t files < <(git ls-files '*.cpp' | grep -v '_win32\.cpp$' |
  while read -r file; do
    grep -q "\"file\": \"$root/$file\"" "$database" && echo "$file"
  done)
echo "=== clang-tidy: ${#files[@]} files, $jobs at a time"

findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
# --quiet keeps the count of suppressed system-header warnings out; each
# file's output is written in one piece so parallel runs do not interleave.
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -I{} sh -c 'out=$(clang-tidy --quiet -p "$1" "$2" 2>&1) || printf "%s\n" "$out"' _ \
    build/ci {} >"$findings" || true
if grep -q 'warning:\|error:' "$findings"; then
  cat "$findings"
  echo "=== clang-tidy: findings above"
  exit 1
fi
echo "=== clang-tidy: no finding"
