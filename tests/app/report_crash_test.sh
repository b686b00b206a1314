#!/usr/bin/env bash
# Kills the program with SIGKILL at random moments while it works through a
# job list of 600 small files with [COPY] Report=1, and checks after each
# kill what an installer polling the report would read: the status, when
# there is one, is whole (every key, in order, ending with its line end),
# its Done is never more than the whole job lines on disk, those lines name
# the list's jobs in order, and each job they call copied holds its new
# content. A status may be left half-made only beside it, as
# "<list>.status.tmp", which the next run replaces.
# usage: report_crash_test.sh PROGRAM [KILLS] [SECONDS]
set -u
. "$(dirname "${BASH_SOURCE[0]}")/crash_common.sh"
max_kills=${2:-40}
max_seconds=${3:-180}
crash_setup "$1"

files=600
mkdir -p data/small settings/Vantor
head -c $((files * 4096)) /dev/urandom | split -a 3 -d -b 4096 - data/small/s
name=$(basename "$program")
printf '[COPY]\r\nReport=1\r\nExitCodes=1\r\n' >"settings/Vantor/$name.ini"
{
  echo "$work/out/result"
  for i in $(seq -f %03g 0 $((files - 1))); do
    echo "$work/data/small/s$i"
    echo "$work/out/s$i"
  done
} >list

reset() {
  rm -rf out list.status list.status.tmp list.jobs
  mkdir out
}

keys="Jobs Done Failed Bytes TotalBytes State Applied Restart ExitCode"
check_report() {
  [ -e list.status ] || return 0
  local text key got done lines i
  text=$(tr -d '\r' <list.status)
  got=$(printf '%s\n' "$text" | sed -n 's/^\([A-Za-z]*\)=.*/\1/p' | tr '\n' ' ')
  [ "$got" = "$keys " ] || fail "a status that is not whole: $(printf '%s' "$text" | tr '\n' ' ')"
  [ "$(tail -c 2 list.status | od -An -c | tr -d ' ')" = '\r\n' ] || fail "a status cut short"
  done=$(printf '%s\n' "$text" | sed -n 's/^Done=//p')
  [ -n "$done" ] || return 0
  # Whole lines only: a kill may cut the last one short.
  lines=$(grep -c '}$' list.jobs 2>/dev/null)
  [ "${lines:-0}" -ge "$done" ] || fail "Done=$done with $lines whole job lines"
  i=0
  while [ "$i" -lt "$done" ]; do
    local n
    n=$(printf '%03d' "$i")
    sed -n "$((i + 1))p" list.jobs |
      grep -q "^{\"job\":$((i + 1)),\"source\":\"$work/data/small/s$n\",\"target\":\"$work/out/s$n\",\"outcome\":\"copied\"}$" ||
      fail "job line $((i + 1)) is not job $((i + 1)) copied"
    cmp -s "out/s$n" "data/small/s$n" || fail "s$n is reported copied but does not hold its copy"
    i=$((i + 1))
  done
}

reset
list_ms=$(run_ms "$program" list)
if ! grep -q '^State=finished' list.status || [ "$(grep -c '}$' list.jobs)" -ne "$files" ]; then
  echo "FAIL: an uninterrupted run did not report the list"
  exit 1
fi

start_kills
while more_kills; do
  reset
  "$program" list &
  pid=$!
  context="kill $((kills + 1))"
  random_sleep $((list_ms * 900))
  kill_round "$pid"
  check_report
done

echo "report crash test: $kills kills tried, $landed landed while the program ran" \
  "(runs of about ${list_ms} ms), $failures failures"
[ "$landed" -gt 0 ] && [ "$failures" -eq 0 ]
