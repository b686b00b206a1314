#!/usr/bin/env bash
# Builds the fuzz targets (fuzz preset: clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS seconds, starting
# from its seeds in fuzz/corpus/<name>/. Usage: fuzz.sh [SECONDS] (default 20)
#
# New inputs go to a scratch corpus in build/fuzz/corpus/, so the seeds kept
# in the repository stay small. A broken property, a crash, a sanitizer
# report or a hang leaves its input in build/fuzz/findings/ and makes the
# script fail; replay it with build/fuzz/bin/<name>_fuzz <file>.
set -euo pipefail
seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

findings="$root/build/fuzz/findings"
mkdir -p "$findings"
status=0
for target in "$root"/build/fuzz/bin/*_fuzz; do
  name=$(basename "$target" _fuzz)
  scratch="$root/build/fuzz/corpus/$name"
  log="$root/build/fuzz/$name.log"
  mkdir -p "$scratch"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$name-" "$scratch" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    echo "=== fuzz $name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$log" || echo done), no finding"
  else
    echo "=== fuzz $name: FINDING (log: $log)"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
