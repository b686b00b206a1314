#!/usr/bin/env bash
# Times fileplacer against references that make the same promise: cp (or
# cp -r) followed by a sync of the target's file system. Each case runs side
# by side with its reference in alternating rounds (hyperfine), and the
# table gives medians over all rounds, their ratio, how sure that ratio is
# (a 95 % interval, from a bootstrap over the rounds) and the target, the
# ratio against a plain cp without sync, and peak memory (/usr/bin/time -f
# %M).
# The all-or-nothing case times the price of that option instead: a job list
# with [COPY] AllOrNothing=1 against the same list with it off; the report
# case that of [COPY] Report=1 (status file and job lines) against Report=0,
# and the report-big case the same for a list of one 256 MiB file, whose
# copy tells its progress to the status as it goes.
#
# usage: bench/run.sh [PROGRAM]      (default: build/linux/bin/fileplacer)
# environment: ROUNDS (default 5), BENCH_DIR (where the data goes; default a
# fresh temporary folder; it should be on the disk the installer writes to),
# CASES (the cases to run, by short name: start replace big many-new
# many-existing five all-or-nothing report report-big skip-identical;
# default all of
# them; only their data is made).
# The skip-identical cases time [COPY] SkipIdentical=1 against the same run
# with it off: an update of 10,000 files of 4 KiB of which 5 % changed, one
# unchanged 256 MiB file, and two updates where every file changed: in its
# bytes only (the worst case: both files are read), and in its size too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(readlink -f "${1:-$root/build/linux/bin/fileplacer}")
rounds=${ROUNDS:-5}
cases=" ${CASES:-start replace big many-new many-existing five all-or-nothing report report-big skip-identical} "
wanted() { [[ $cases == *" $1 "* ]]; }  # wanted SHORT_NAME

if ! command -v hyperfine >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y hyperfine >/dev/null || {
    $sudo apt-get update >/dev/null && $sudo apt-get install -y hyperfine >/dev/null
  }
fi
for tool in python3 /usr/bin/time gcc; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "bench: no program at $program (build it first)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/fileplacer-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_DATA_HOME="$work/settings"  # the program's own settings folder

echo "bench: making data in $work" >&2
printf 'int main(void) { return 0; }\n' | gcc -O2 -static -x c - -o noop
head -c 4096 /dev/urandom >small.src
head -c 4096 /dev/urandom >small.dst
mkdir many.src many.out five.src five.out
if wanted big || wanted report-big; then head -c $((256 << 20)) /dev/urandom >big.src; fi
if wanted many-new || wanted many-existing || wanted report; then
  head -c $((10000 * 4096)) /dev/urandom | split -a 5 -d -b 4096 - many.src/f
fi
if wanted five; then
  head -c $((200 * (5 << 20))) /dev/urandom | split -a 3 -d -b $((5 << 20)) - five.src/f
fi
make_list() {  # make_list LIST SRC_DIR OUT_DIR
  {
    echo "$work/$1.result"
    for f in "$work/$2"/*; do
      echo "$f"
      echo "$work/$3/${f##*/}"
    done
  } >"$1"
}
make_list many.list many.src many.out/copy
make_list five.list five.src five.out/copy

# All-or-nothing: two copies of the program, each with its own settings file
# ([COPY] AllOrNothing on and off), on lists of 1,000 files of 4 KiB that
# write to aon.out/on and aon.out/off.
aon_files=1000
if wanted all-or-nothing; then
  mkdir -p aon.src aon.out bin settings/Vantor
  head -c $((aon_files * 4096)) /dev/urandom | split -a 5 -d -b 4096 - aon.src/f
  for mode in on off; do
    cp "$program" "bin/fileplacer-$mode"
    make_list "aon-$mode.list" aon.src "aon.out/$mode"
  done
  printf '[COPY]\r\nAllOrNothing=1\r\n' >settings/Vantor/fileplacer-on.ini
  printf '[COPY]\r\nAllOrNothing=0\r\n' >settings/Vantor/fileplacer-off.ini
  # aon-prep MODE new|existing, the preparation of each run: checks that
  # the last run of MODE copied the whole list (or the figure means
  # nothing), then readies its targets. A script, as hyperfine runs it.
  cat >aon-prep <<EOF_PREP
#!/usr/bin/env bash
cd "$work" || exit 1
if [ -e "aon-\$1.list.result" ]; then
  if [ "\$(tr -d '\r\n' <"aon-\$1.list.result")" != OK ] ||
    [ "\$(find "aon.out/\$1" -type f | wc -l)" -ne $aon_files ] ||
    ! cmp -s aon.src/f00000 "aon.out/\$1/f00000"; then
    echo "the run with AllOrNothing \$1 did not copy the list" >>errors
    exit 1
  fi
  rm "aon-\$1.list.result"
fi
[ "\$2" = new ] && rm -rf "aon.out/\$1"
mkdir -p "aon.out/\$1"
sync -f .
EOF_PREP
  chmod +x aon-prep
fi
# Report: two copies of the program, with [COPY] Report=1 and Report=0 in
# their settings files, on the 10,000 files of the many cases, onto new
# targets under report.out/on and report.out/off.
if wanted report; then
  mkdir -p bin settings/Vantor report.out
  for mode in on off; do
    cp "$program" "bin/fileplacer-report-$mode"
    make_list "report-$mode.list" many.src "report.out/$mode"
  done
  printf '[COPY]\r\nReport=1\r\n' >settings/Vantor/fileplacer-report-on.ini
  printf '[COPY]\r\nReport=0\r\n' >settings/Vantor/fileplacer-report-off.ini
  # report-prep MODE: checks that the last run of MODE copied the whole
  # list (and, with the report, finished its status), then readies new
  # targets.
  cat >report-prep <<EOF_PREP
#!/usr/bin/env bash
cd "$work" || exit 1
if [ -e "report-\$1.list.result" ]; then
  if [ "\$(tr -d '\r\n' <"report-\$1.list.result")" != OK ] ||
    [ "\$(find "report.out/\$1" -type f | wc -l)" -ne 10000 ] ||
    { [ "\$1" = on ] && ! grep -q '^State=finished' report-on.list.status; }; then
    echo "the run with Report \$1 did not copy the list" >>errors
    exit 1
  fi
  rm "report-\$1.list.result"
fi
rm -rf "report.out/\$1"
mkdir -p "report.out/\$1"
sync -f .
EOF_PREP
  chmod +x report-prep
fi
# Report of one large file: the same two programs and settings, on a list of
# big.src onto a new target under report.big/on or report.big/off.
if wanted report-big; then
  mkdir -p bin settings/Vantor report.big
  for mode in on off; do
    cp "$program" "bin/fileplacer-report-$mode"
    printf '%s\n%s\n%s\n' "$work/report-big-$mode.list.result" "$work/big.src" \
      "$work/report.big/$mode/big" >"report-big-$mode.list"
  done
  printf '[COPY]\r\nReport=1\r\n' >settings/Vantor/fileplacer-report-on.ini
  printf '[COPY]\r\nReport=0\r\n' >settings/Vantor/fileplacer-report-off.ini
  # report-big-prep MODE: checks that the last run of MODE copied the file
  # (and, with the report, finished its status with every byte), then
  # readies a new target.
  cat >report-big-prep <<EOF_PREP
#!/usr/bin/env bash
cd "$work" || exit 1
if [ -e "report-big-\$1.list.result" ]; then
  if [ "\$(tr -d '\r\n' <"report-big-\$1.list.result")" != OK ] ||
    ! cmp -s big.src "report.big/\$1/big" ||
    { [ "\$1" = on ] && ! grep -q "^Bytes=$((256 << 20))" report-big-on.list.status; }; then
    echo "the run with Report \$1 did not copy the file" >>errors
    exit 1
  fi
  rm "report-big-\$1.list.result"
fi
rm -rf "report.big/\$1"
mkdir -p "report.big/\$1"
sync -f .
EOF_PREP
  chmod +x report-big-prep
fi
# SkipIdentical: two copies of the program, each with its own settings file
# (on and off), writing to skip.out/on and skip.out/off. skip-prep MODE
# CHANGED readies the targets before each run: every target holds its
# source's content but CHANGED of every 100 (same size, other bytes; with
# CHANGED "sizes", every target has other bytes and another size), and
# checks that the last run of MODE left every target equal to its source.
if wanted skip-identical; then
  mkdir -p skip.src skip.changed bin settings/Vantor
  head -c $((10000 * 4096)) /dev/urandom | split -a 5 -d -b 4096 - skip.src/f
  head -c $((10000 * 4096)) /dev/urandom | split -a 5 -d -b 4096 - skip.changed/f
  mkdir skip.resized
  head -c $((10000 * 4000)) /dev/urandom | split -a 5 -d -b 4000 - skip.resized/f
  mkdir skip.changed5
  for f in skip.changed/f???0[0-4]; do cp "$f" skip.changed5/; done
  head -c $((256 << 20)) /dev/urandom >skip-big.src
  for mode in on off; do
    cp "$program" "bin/fileplacer-skip-$mode"
    make_list "skip-$mode.list" skip.src "skip.out/$mode"
    printf '%s\n%s\n%s\n' "$work/skip-big-$mode.result" "$work/skip-big.src" \
      "$work/skip-big-$mode.dst" >"skip-big-$mode.list"
    cp -p skip-big.src "skip-big-$mode.dst"
  done
  printf '[COPY]\r\nSkipIdentical=1\r\n' >settings/Vantor/fileplacer-skip-on.ini
  printf '[COPY]\r\nSkipIdentical=0\r\n' >settings/Vantor/fileplacer-skip-off.ini
  cat >skip-prep <<EOF_PREP
#!/usr/bin/env bash
cd "$work" || exit 1
if [ -e "skip-\$1.list.result" ]; then
  if [ "\$(tr -d '\r\n' <"skip-\$1.list.result")" != OK ] ||
    ! diff -rq skip.src "skip.out/\$1" >/dev/null; then
    echo "the run with SkipIdentical \$1 did not update the list" >>errors
    exit 1
  fi
  rm "skip-\$1.list.result"
fi
if [ ! -d "skip.out/\$1" ]; then mkdir -p skip.out && cp -rp skip.src "skip.out/\$1"; fi
case "\$2" in
  5) cp -r skip.changed5/. "skip.out/\$1/" ;;
  100) cp -r skip.changed/. "skip.out/\$1/" ;;
  sizes) cp -r skip.resized/. "skip.out/\$1/" ;;
esac
sync -f .
EOF_PREP
  chmod +x skip-prep
fi
sync

# bench_case SHORT_NAME NAME TARGET PROGRAM_CMD PROGRAM_PREPARE REFERENCE_CMD REFERENCE_PREPARE PLAIN_CP_CMD
#            RUNS [HYPERFINE_OPTION]
results="$work/results"
: >"$results"
bench_case() {  # preceded by the case's short name, which CASES selects
  wanted "$1" || return 0
  shift
  local name=$1 target=$2 cmd=$3 prep=$4 ref=$5 ref_prep=$6 plain=$7 runs=$8 option=${9:-}
  echo "bench: $name" >&2
  local round
  for round in $(seq 1 "$rounds"); do
    hyperfine $option --style none --runs "$runs" --export-json "r$round.json" \
      --prepare "$prep" --prepare "$ref_prep" --prepare "$ref_prep" \
      "$cmd" "$ref" "$plain" >/dev/null 2>&1 || {
      echo "bench: $name: a run or its preparation failed" >&2
      cat errors >&2 2>/dev/null
      exit 1
    }
  done
  # Peak memory of one run each, measured on the program itself (the
  # commands are split into words as hyperfine -N would; the reference's
  # quotes are honoured, and a shell is measured only where the reference
  # itself runs one).
  bash -c "$prep"
  local mem_prog mem_ref mem_cp
  mem_prog=$(/usr/bin/time -f %M $cmd 2>&1 >/dev/null | tail -1)
  bash -c "$ref_prep"
  mem_ref=$(eval "/usr/bin/time -f %M $ref" 2>&1 >/dev/null | tail -1)
  bash -c "$ref_prep"
  mem_cp=$(/usr/bin/time -f %M $plain 2>&1 >/dev/null | tail -1)
  python3 - "$name" "$target" "$mem_prog" "$mem_ref" "$mem_cp" r*.json >>"$results" <<'PY'
import json, random, statistics, sys
name, target, files = sys.argv[1], sys.argv[2], sys.argv[6:]
mem_prog, mem_ref, mem_cp = (int(m) / 1000 for m in sys.argv[3:6])
rounds = [[r["times"] for r in json.load(open(f))["results"]] for f in files]
def ratio(chosen):  # median of the program's runs over the reference's
    prog = [t for r in chosen for t in r[0]]
    ref = [t for r in chosen for t in r[1]]
    return statistics.median(prog) / statistics.median(ref)
times = [[t for r in rounds for t in r[i]] for i in range(3)]
prog, ref, plain = (statistics.median(t) * 1000 for t in times)
# How sure the ratio is, on a machine whose runs spread: the middle 95 % of
# the ratios of as many rounds drawn again, with repeats, from the rounds
# made (the bootstrap; a round keeps its runs of both together, as they ran
# side by side). Fewer than 5 rounds say too little for one.
spread = "—"
if len(rounds) >= 5:
    draws = random.Random(1)
    again = sorted(ratio(draws.choices(rounds, k=len(rounds))) for _ in range(2000))
    spread = f"{again[50]:.2f} – {again[1949]:.2f}"
print(f"| {name} | {prog:.2f} | {ref:.2f} | **{prog / ref:.2f}** | {spread} | {target} | "
      f"{plain:.2f} | {prog / plain:.2f} | {mem_prog:.1f} | {mem_ref:.1f} | {mem_cp:.1f} |")
PY
  rm -f r*.json
}

p=$program
bench_case start "no arguments (reference: static no-op)" "≤ 1.15" \
  "$p" "true" "$work/noop" "true" "$work/noop" 100 -N
bench_case replace "replace a 4 KiB file onto an existing target" "≤ 0.8" \
  "$p $work/small.src $work/small.dst" "true" \
  "sh -c 'cp $work/small.src $work/small.ref && sync $work/small.ref'" "true" \
  "cp $work/small.src $work/small.ref" 20
bench_case big "one 256 MiB file onto a new target" "≤ 1.05" \
  "$p $work/big.src $work/big.dst" "rm -f $work/big.dst $work/big.dst.tmp; sync -f $work" \
  "sh -c 'cp $work/big.src $work/big.ref && sync -f $work/big.ref'" \
  "rm -f $work/big.ref; sync -f $work" "cp $work/big.src $work/big.ref" 2
bench_case many-new "job list of 10,000 files of 4 KiB onto new targets" "≤ 1.05" \
  "$p $work/many.list" "rm -rf $work/many.out/copy; mkdir $work/many.out/copy; sync -f $work" \
  "sh -c 'cp -r $work/many.src $work/many.out/copy && sync -f $work/many.out'" \
  "rm -rf $work/many.out/copy; sync -f $work" "cp -r $work/many.src $work/many.out/copy" 3
bench_case many-existing "the same onto existing targets" "≤ 1.2" \
  "$p $work/many.list" "sync -f $work" \
  "sh -c 'cp -r $work/many.src/. $work/many.out/copy/ && sync -f $work/many.out'" \
  "sync -f $work" "cp -r $work/many.src/. $work/many.out/copy/" 3
bench_case five "job list of 200 files of 5 MiB" "≤ 1.05" \
  "$p $work/five.list" "rm -rf $work/five.out/copy; mkdir $work/five.out/copy; sync -f $work" \
  "sh -c 'cp -r $work/five.src $work/five.out/copy && sync -f $work/five.out'" \
  "rm -rf $work/five.out/copy; sync -f $work" "cp -r $work/five.src $work/five.out/copy" 1
# The reference is the program itself with the option off; the plain cp
# shares its targets. Onto existing targets: those the case before left.
for targets in new existing; do
  title="job list of 1,000 files of 4 KiB onto new targets"
  [ "$targets" = existing ] && title="the same onto existing targets"
  bench_case all-or-nothing "$title, AllOrNothing=1 (reference: AllOrNothing=0)" "—" \
    "$work/bin/fileplacer-on $work/aon-on.list" "$work/aon-prep on $targets" \
    "$work/bin/fileplacer-off $work/aon-off.list" "$work/aon-prep off $targets" \
    "cp -r $work/aon.src/. $work/aon.out/off/" 3
done
bench_case report "job list of 10,000 files of 4 KiB onto new targets, Report=1 (reference: Report=0)" \
  "≤ 1.05" "$work/bin/fileplacer-report-on $work/report-on.list" "$work/report-prep on" \
  "$work/bin/fileplacer-report-off $work/report-off.list" "$work/report-prep off" \
  "cp -r $work/many.src/. $work/report.out/off/" 3
if wanted report; then
  "$work/report-prep" on && "$work/report-prep" off || { cat errors >&2; exit 1; }
  [ "$(wc -l <report-on.list.jobs)" -eq 10000 ] || { echo "bench: job lines missing" >&2; exit 1; }
fi
bench_case report-big "job list of one 256 MiB file, Report=1 (reference: Report=0)" \
  "≤ 1.05" "$work/bin/fileplacer-report-on $work/report-big-on.list" "$work/report-big-prep on" \
  "$work/bin/fileplacer-report-off $work/report-big-off.list" "$work/report-big-prep off" \
  "cp $work/big.src $work/report.big/off/big" 2
# The reference is the program itself with SkipIdentical off.
bench_case skip-identical \
  "update of 10,000 files of 4 KiB, 5 % changed, SkipIdentical=1 (reference: SkipIdentical=0)" \
  "≤ 0.25" "$work/bin/fileplacer-skip-on $work/skip-on.list" "$work/skip-prep on 5" \
  "$work/bin/fileplacer-skip-off $work/skip-off.list" "$work/skip-prep off 5" \
  "cp -r $work/skip.src/. $work/skip.out/off/" 3
bench_case skip-identical "one unchanged 256 MiB file, SkipIdentical=1 (reference: off)" "≤ 0.5" \
  "$work/bin/fileplacer-skip-on $work/skip-big-on.list" "sync -f $work" \
  "$work/bin/fileplacer-skip-off $work/skip-big-off.list" "sync -f $work" \
  "cp $work/skip-big.src $work/skip-big-off.dst" 3
bench_case skip-identical \
  "update of 10,000 files of 4 KiB, all changed, SkipIdentical=1 (reference: off)" "≤ 1.05" \
  "$work/bin/fileplacer-skip-on $work/skip-on.list" "$work/skip-prep on 100" \
  "$work/bin/fileplacer-skip-off $work/skip-off.list" "$work/skip-prep off 100" \
  "cp -r $work/skip.src/. $work/skip.out/off/" 3
bench_case skip-identical \
  "update of 10,000 files of 4 KiB, all changed in size, SkipIdentical=1 (reference: off)" \
  "≤ 1.05" "$work/bin/fileplacer-skip-on $work/skip-on.list" "$work/skip-prep on sizes" \
  "$work/bin/fileplacer-skip-off $work/skip-off.list" "$work/skip-prep off sizes" \
  "cp -r $work/skip.src/. $work/skip.out/off/" 3
if wanted skip-identical && { ! "$work/skip-prep" on 0 || ! "$work/skip-prep" off 0; }; then
  cat errors >&2
  exit 1
fi
if wanted all-or-nothing; then
  # The last runs checked as the others were, and no journal left over.
  if ! "$work/aon-prep" on existing || ! "$work/aon-prep" off existing; then
    cat errors >&2
    exit 1
  fi
  for entry in settings/Vantor/fileplacer-o[nf]*; do
    case "${entry##*/}" in
      *.ini | *.lock) ;;
      *) echo "bench: left in the settings folder: $entry" >&2 ;;
    esac
  done
fi

echo
echo "Rounds: $rounds (each case alternates with its references in every round); times in ms;"
echo "memory: peak resident set in MB."
echo
echo "| case | fileplacer | reference (cp + sync) | ratio | 95 % interval | target | cp without sync | ratio | peak MB | reference peak MB | cp peak MB |"
echo "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"
cat "$results"
