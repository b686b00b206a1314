#!/usr/bin/env bash
# Runs the Windows benchmark under Wine: fileplacer.exe against a loop of
# CopyFileW and a loop of CopyFileW + FlushFileBuffers over the same job
# lists, in interleaved rounds, with medians and ratios (see
# docs/performance.md). On Windows, run fileplacer_bench.exe itself.
#
# usage: bench/windows.sh [PROGRAM]   (default: build/windows/bin/fileplacer.exe,
#        built with the benchmark when missing; the benchmark program is taken
#        from beside PROGRAM or from build/windows or build/ci-windows)
# environment: ROUNDS (default 5), BENCH_DIR (where the data goes; default a
# fresh temporary folder), BENCH_WINEPREFIX (the Wine prefix the runs use;
# default one of the benchmark's own, made on first use; its wineserver is
# stopped at the end), BENCH_ARGS (more options for fileplacer_bench, such as
# "--small 200 --big 10").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}

program=$(readlink -f "${1:-$root/build/windows/bin/fileplacer.exe}")
# The benchmark program: beside the program, else from either Windows build.
bench=
for candidate in "$(dirname "$program")" "$root/build/windows/bin" "$root/build/ci-windows/bin"; do
  if [ -f "$candidate/fileplacer_bench.exe" ]; then
    bench=$candidate/fileplacer_bench.exe
    break
  fi
done
if [ -z "$bench" ] || { [ $# -eq 0 ] && [ ! -f "$program" ]; }; then
  echo "bench: building the Windows program and benchmark" >&2
  (cd "$root" && cmake --preset windows >/dev/null &&
    cmake --build --preset windows --target fileplacer fileplacer_bench >/dev/null)
  bench=$root/build/windows/bin/fileplacer_bench.exe
fi
[ -f "$program" ] || { echo "bench: no program at $program" >&2; exit 1; }
command -v wine >/dev/null || { echo "bench: wine is needed" >&2; exit 1; }

# A prefix of its own, so that its wineserver can be kept alive for the
# whole run and stopped at the end without touching anyone else's programs.
export WINEPREFIX=${BENCH_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/fileplacer-bench/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/fileplacer-bench.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# One wineserver for every process of the run, started (and the prefix
# brought up to date) before anything is timed, so that no run pays Wine's
# own start-up or shares the machine with the prefix's first-run work.
if [ ! -d "$WINEPREFIX" ]; then
  echo "bench: making the Wine prefix $WINEPREFIX" >&2
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
fi
wineserver -p
wine wineboot >/dev/null 2>&1 || true

# shellcheck disable=SC2086  # BENCH_ARGS is a list of options
wine "$bench" "$program" --rounds "$rounds" --dir "$(winepath -w "$work")" ${BENCH_ARGS:-}
