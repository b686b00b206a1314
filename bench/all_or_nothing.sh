#!/usr/bin/env bash
# Times a job list of 1,000 files of 4 KiB with [COPY] AllOrNothing on
# against off, onto new targets and onto existing ones. The two settings run
# in alternating order within every round (two copies of the program, each
# with its own settings file), and the table gives the medians over all
# rounds, their ratio and the peak memory of one run of each
# (/usr/bin/time -f %M).
#
# usage: bench/all_or_nothing.sh [PROGRAM]   (default: build/linux/bin/fileplacer)
# environment: ROUNDS (default 11), FILES (default 1000), BENCH_DIR (where
# the data goes; default a fresh temporary folder; it should be on the disk
# the installer writes to).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(readlink -f "${1:-$root/build/linux/bin/fileplacer}")
rounds=${ROUNDS:-11}
files=${FILES:-1000}

for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "bench: no program at $program (build it first)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/fileplacer-aon.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_DATA_HOME="$work/settings"  # the program's own settings folder
mkdir -p bin settings/Vantor src out
for mode in off on; do cp "$program" "bin/fileplacer-$mode"; done
printf '[COPY]\r\nAllOrNothing=0\r\n' >settings/Vantor/fileplacer-off.ini
printf '[COPY]\r\nAllOrNothing=1\r\n' >settings/Vantor/fileplacer-on.ini

echo "bench: making data in $work" >&2
head -c $((files * 4096)) /dev/urandom | split -a 5 -d -b 4096 - src/f
for mode in off on; do
  {
    echo "$work/$mode.result"
    for f in "$work"/src/*; do
      echo "$f"
      echo "$work/out/$mode/${f##*/}"
    done
  } >"$mode.list"
done
sync

# run CASE MODE: one timed run onto new or existing targets.
run() {
  local case=$1 mode=$2 start end
  if [ "$case" = new ]; then
    rm -rf "out/$mode"
    mkdir "out/$mode"
  fi
  rm -f "$mode.result"
  sync -f "$work"
  start=$(date +%s%N)
  "bin/fileplacer-$mode" "$mode.list"
  end=$(date +%s%N)
  echo "$case $mode $(((end - start) / 1000))" >>times.txt
  # Each run must have done its work, or the figure means nothing.
  if [ "$(tr -d '\r\n' <"$mode.result")" != OK ] ||
    [ "$(find "out/$mode" -type f | wc -l)" -ne "$files" ] ||
    ! cmp -s "src/f00000" "out/$mode/f00000"; then
    echo "bench: the $mode run did not copy the list" >&2
    exit 1
  fi
}

: >times.txt
for round in $(seq 1 "$rounds"); do
  echo "bench: round $round of $rounds" >&2
  order="off on"
  [ $((round % 2)) -eq 0 ] && order="on off"
  for case in new existing; do
    for mode in $order; do run "$case" "$mode"; done
  done
done
# A journal or lock left over would show in the settings folder.
for entry in settings/Vantor/* settings/Vantor/.[!.]*; do
  case "${entry##*/}" in
    fileplacer-o[nf]*.ini | fileplacer-o[nf]*.lock | '.[!.]*') ;;
    *) echo "bench: left in the settings folder: $entry" >&2 ;;
  esac
done

# Peak memory of one run of each onto new targets.
for mode in off on; do
  rm -rf "out/$mode"
  mkdir "out/$mode"
  /usr/bin/time -f "%M" -o "mem-$mode" "bin/fileplacer-$mode" "$mode.list"
done

python3 - "$rounds" "$files" "$(cat mem-off)" "$(cat mem-on)" times.txt <<'PY'
import statistics, sys
rounds, files, mem_off, mem_on, times_file = sys.argv[1:]
times = {}
for line in open(times_file):
    case, mode, us = line.split()
    times.setdefault((case, mode), []).append(int(us) / 1000)
print(f"\nRounds: {rounds}, settings in alternating order; times in ms (medians);")
print("memory: peak resident set in MB of one run onto new targets.\n")
print("| case | AllOrNothing=0 | AllOrNothing=1 | ratio | range off | range on |")
print("|---|---:|---:|---:|---|---|")
for case, title in (("new", f"{int(files):,} files of 4 KiB onto new targets"),
                    ("existing", "the same onto existing targets")):
    off, on = times[(case, "off")], times[(case, "on")]
    m_off, m_on = statistics.median(off), statistics.median(on)
    print(f"| {title} | {m_off:.1f} | {m_on:.1f} | **{m_on / m_off:.2f}** | "
          f"{min(off):.0f}–{max(off):.0f} | {min(on):.0f}–{max(on):.0f} |")
print(f"\nPeak memory: {int(mem_off) / 1000:.1f} MB off, {int(mem_on) / 1000:.1f} MB on.")
PY
