#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own C++
# files that the two builds compile, headers included: the Linux build's
# files (the ci preset's compile_commands.json), then the Windows build's
# (the ci-windows preset's, compiled by clang for the mingw-w64 target with
# the mingw-w64 headers and libstdc++). Any finding fails the run.
# Usage: tidy.sh [JOBS] (default: the number of cores). The ci-windows
# build must have been configured (scripts/check.sh builds it before this).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${1:-$(nproc)}

findings=$(mktemp)
trap 'rm -f "$findings"' EXIT

# Runs clang-tidy over the project's files that database (a compile
# commands folder) compiles, except those whose name matches skip; each
# file's output is written in one piece so parallel runs do not interleave,
# and --quiet keeps the count of suppressed system-header warnings out.
tidy_over() {
  local label=$1 database=$2 skip=$3
  local -a files
  mapfile -t files < <(git ls-files '*.cpp' | grep -v -- "$skip" |
    while read -r file; do
      grep -q "\"file\": \"$root/$file\"" "$database/compile_commands.json" && echo "$file"
    done)
  echo "=== clang-tidy ($label): ${#files[@]} files, $jobs at a time"
  printf '%s\n' "${files[@]}" |
    xargs -P "$jobs" -I{} sh -c 'out=$(clang-tidy --quiet -p "$1" "$2" 2>&1) || printf "%s\n" "$out"' _ \
      "$database" {} >>"$findings" || true
}

# The ci preset writes the compile commands; configuring is enough, but the
# generated version header must exist for the files that include it.
cmake --preset ci >/dev/null
tidy_over Linux build/ci '_win32\.cpp$'

# The Windows build's commands, for clang: the compiler becomes clang++ with
# the mingw-w64 target, and the C++ headers those of g++-mingw-w64's posix
# flavour (the one the build uses: it has std::thread), found as that
# compiler reports them. The mingw-w64 C headers clang finds by itself.
cmake --preset ci-windows >/dev/null
windows=build/tidy-windows
mkdir -p "$windows"
mapfile -t cxx_includes < <(x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search list/p' | grep '/include/c++' |
  sed 's/^ *//')
extra="--target=x86_64-w64-mingw32 -nostdinc++"
for folder in "${cxx_includes[@]}"; do extra+=" -isystem $(realpath "$folder")"; done
# Every command names the compiler first; nothing else in them is GCC's
# alone but the warnings clang does not know, which it is told to pass by.
sed -e "s|\"command\": \"[^ ]*x86_64-w64-mingw32-g++[^ ]* |\"command\": \"clang++ $extra -Wno-unknown-warning-option |" \
  build/ci-windows/compile_commands.json >"$windows/compile_commands.json"
tidy_over Windows "$windows" '_posix\.cpp$'

if grep -q 'warning:\|error:' "$findings"; then
  cat "$findings"
  echo "=== clang-tidy: findings above"
  exit 1
fi
echo "=== clang-tidy: no finding"
