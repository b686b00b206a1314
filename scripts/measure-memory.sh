#!/usr/bin/env bash
# Measures the peak memory and the time of the Linux program on huge input:
# a job list with a 100 MB line, 50 MB settings files beside the executable
# (many lines in the section that is read, and one single line), and job
# lists of 100,000 jobs with the report on (plain, and all-or-nothing).
# Each is compared with reading the same file once (cat). The goal is a peak
# under 16 MB and a time within twice that of the reading; the script fails
# only when a peak passes 64 MB (timings on a shared machine are too noisy
# to fail on) or when a run did not do its work.
# Usage: measure-memory.sh [PROGRAM] (default build/ci/bin/fileplacer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/ci/bin/fileplacer}
goal_kb=$((16 * 1024))
limit_kb=$((64 * 1024))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/fileplacer"
# Settings and the log stay in the scratch folder whatever the user has.
export XDG_DATA_HOME="$work/data"

status=0
# best_of_3 COMMAND...: runs the command three times under GNU time and
# prints the largest peak memory (KB), the shortest wall time and the
# shortest processor time (user and system, s): the shortest are the ones
# least disturbed by whatever else the machine does.
best_of_3() {
  local peak=0 wall="" cpu="" run kb e u s
  for _ in 1 2 3; do
    run=$( { /usr/bin/time -f "%M %e %U %S" "$@" >/dev/null; } 2>&1 | tail -n 1)
    read -r kb e u s <<<"$run"
    [ "$kb" -gt "$peak" ] && peak=$kb
    wall=$(awk "BEGIN { w = \"$wall\"; print (w == \"\" || $e < w) ? $e : w }")
    cpu=$(awk "BEGIN { c = \"$cpu\"; t = $u + $s; print (c == \"\" || t < c) ? t : c }")
  done
  echo "$peak $wall $cpu"
}

# measure LABEL FILE COMMAND...: the command's peak memory and time beside
# the time of reading FILE once.
measure() {
  local label=$1 file=$2
  shift 2
  local peak_kb run_s run_cpu read_s read_cpu
  read -r _ read_s read_cpu <<<"$(best_of_3 cat "$file")"
  read -r peak_kb run_s run_cpu <<<"$(best_of_3 "$@")"
  local verdict="memory goal met"
  if [ "$peak_kb" -gt "$limit_kb" ]; then
    verdict="FAIL: over $((limit_kb / 1024)) MB"
    status=1
  elif [ "$peak_kb" -gt "$goal_kb" ]; then
    verdict="over the 16 MB goal"
  fi
  if awk "BEGIN { exit !($run_s > 2 * $read_s) }"; then verdict="$verdict; slower than 2x reading"; fi
  printf '%-40s peak %6d KB  wall %5ss cpu %5ss  (cat: wall %5ss cpu %5ss)  %s\n' \
    "$label" "$peak_kb" "$run_s" "$run_cpu" "$read_s" "$read_cpu" "$verdict"
}

# A file of SIZE bytes repeating TEXT, written without holding it in memory.
# (The endless writer stops when head has had enough, which is no failure.)
repeat_to() {
  local text=$1 size=$2
  (set +o pipefail; yes "$text" | tr -d '\n' | head -c "$size")
}

# 1. A job list whose second line is 100 MB: that job fails, the next runs,
#    and "OK" is written.
printf 'data' >"$work/source"
{
  printf '%s\n' "$work/result"
  repeat_to x 100000000
  printf '\n%s\n%s\n%s\n' "$work/never" "$work/source" "$work/copy"
} >"$work/jobs"
measure "job list with a 100 MB line" "$work/jobs" "$work/fileplacer" "$work/jobs"
if [ "$(cat "$work/result" 2>/dev/null)" != $'OK\r' ] || ! cmp -s "$work/source" "$work/copy" ||
  [ -e "$work/never" ]; then
  echo "FAIL: the job list with a 100 MB line was not worked through"
  status=1
fi

# 2. A 50 MB settings file whose [DEBUG] section holds a million lines
#    before the one that switches the log on.
{
  printf '[DEBUG]\r\n'
  (set +o pipefail; yes 'key=some value of a setting that is not the one looked for' |
    sed 's/$/\r/' | head -c 50000000)
  printf '\r\nlog=1\r\n'
} >"$work/fileplacer.ini"
measure "50 MB settings file, many lines, log on" "$work/fileplacer.ini" "$work/fileplacer"
if ! grep -q 'logfile' "$work/fileplacer.log" 2>/dev/null; then
  echo "FAIL: the log=1 after 50 MB of settings was not read"
  status=1
fi

# 3. A 50 MB settings file of one line.
repeat_to '[DEBUG] log=1 ' 50000000 >"$work/fileplacer.ini"
rm -f "$work/fileplacer.log"
measure "50 MB settings file, one line, log off" "$work/fileplacer.ini" "$work/fileplacer"
if [ -e "$work/fileplacer.log" ]; then
  echo "FAIL: a one-line settings file switched the log on"
  status=1
fi
# 4. A job list of 100,000 jobs with the report on: the status and the job
#    lines are written as the jobs settle, and memory stays bounded. The
#    jobs' sources are missing, so each fails with its reason and the run
#    measures the report rather than the disk (100,000 new files take
#    minutes on a busy machine).
{
  printf '%s\n' "$work/result"
  for i in $(seq -w 1 100000); do printf '%s\n%s\n' "$work/gone/f$i" "$work/f$i"; done
} >"$work/jobs"
printf '[COPY]\r\nReport=1\r\n' >"$work/fileplacer.ini"
measure "100,000 failing jobs, Report=1" "$work/jobs" "$work/fileplacer" "$work/jobs"
if ! grep -q '^Failed=100000' "$work/jobs.status" ||
  [ "$(wc -l <"$work/jobs.jobs")" -ne 100000 ]; then
  echo "FAIL: the report of 100,000 jobs is not complete"
  status=1
fi

# 5. 100,000 jobs all-or-nothing, the first failing: every later job is
#    looked at (each would be staged: one source onto new targets), so
#    that each one that would fail is named; none is copied.
{
  printf '%s\n%s\n%s\n' "$work/result" "$work/missing" "$work/first"
  for i in $(seq -w 1 100000); do printf '%s\n%s\n' "$work/source" "$work/f$i"; done
} >"$work/aon-jobs"
printf '[COPY]\r\nReport=1\r\nAllOrNothing=1\r\n' >"$work/fileplacer.ini"
measure "100,001 jobs, all-or-nothing refused, Report=1" \
  "$work/aon-jobs" "$work/fileplacer" "$work/aon-jobs"
if ! grep -q '^Failed=1' "$work/aon-jobs.status" ||
  [ "$(wc -l <"$work/aon-jobs.jobs")" -ne 100001 ]; then
  echo "FAIL: the report of the refused list of 100,001 jobs is not complete"
  status=1
fi
exit $status
