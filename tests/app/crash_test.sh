#!/usr/bin/env bash
# Crash consistency, for real: starts the program on a job list of large
# files, on a single-file replace and on a job list of many small files
# (run with few descriptors, so it goes in many batches, each synced while
# the next is written), kills it with SIGKILL at a random moment, and checks
# after each kill that every target holds exactly its old or its new
# content, that the new names appeared in job order, that the sources are
# untouched and that no temporary is left. Bounded in kills and in time;
# reports how many kills it tried.
#
# usage: crash_test.sh PROGRAM [KILLS] [SECONDS]
set -u
# shellcheck source=SCRIPTDIR/crash_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/crash_common.sh"
max_kills=${2:-60}
max_seconds=${3:-240}
crash_setup "$1"

mib=4
for i in 1 2 3 4; do
  random_file "data/new$i" $((mib * 1024 * 1024))
  random_file "pristine/old$i" $((mib * 1024 * 1024 / 2))
done
random_file data/single-new $((3 * mib * 1024 * 1024))
random_file pristine/single-old 4096
record_sources
small=300
mkdir data/small
head -c $((small * 4096)) /dev/urandom | split -a 3 -d -b 4096 - data/small/s
{
  echo "$work/out/result"
  for i in $(seq -f %03g 0 $((small - 1))); do
    echo "$work/data/small/s$i"
    echo "$work/out/many/s$i"
  done
} >many.list

# Jobs 1 and 2 replace existing targets, 3 and 4 make new ones.
reset_targets() {
  rm -rf out
  mkdir out
  cp pristine/old1 out/t1
  cp pristine/old2 out/t2
  cp pristine/single-old out/single
  mkdir out/many
  printf '%s\n' "$work/out/result" \
    "$work/data/new1" "$work/out/t1" "$work/data/new2" "$work/out/t2" \
    "$work/data/new3" "$work/out/t3" "$work/data/new4" "$work/out/t4" >list
  # So the program's own syncs do not also write out this set-up.
  sync -f out/t1
}

# old_or_new NAME OLD NEW: the target holds exactly one of the two; a target
# that did not exist before may still be missing.
old_or_new() {
  content_of "out/$1" "$2" "$3"
  case $content in
    missing) [ -z "$2" ] || fail "$1 is missing" ;;
    neither) fail "$1 holds neither its old nor its new content" ;;
  esac
}

# Leftovers: anything in out/ that is no target. A named temporary can only
# be left by a kill in the microseconds between naming a finished copy and
# renaming it over its existing target; it must then hold a complete copy.
check_leftovers() {
  local entry
  for entry in $(leftovers out t1 t2 t3 t4 single result many); do
    if cmp -s "out/$entry" data/new1 || cmp -s "out/$entry" data/new2 ||
      cmp -s "out/$entry" data/single-new; then
      window_leftovers=$((window_leftovers + 1))
    else
      fail "left behind: $entry"
    fi
  done
}

# Calibrate the kill window on one full run of each mode, after one run to
# warm up.
reset_targets
list_ms=$(run_ms "$program" list)
reset_targets
list_ms=$(run_ms "$program" list)
if [ ! -e out/result ] || ! cmp -s out/t4 data/new4; then
  echo "FAIL: an uninterrupted run did not copy the list"
  exit 1
fi
reset_targets
single_ms=$(run_ms "$program" data/single-new out/single)
reset_targets
single_ms=$(run_ms "$program" data/single-new out/single)
# 160 descriptors make batches of a few dozen copies. Only for runs in the
# foreground: started in the background it would put a shell between the
# kill and the program (see kill_program).
run_many() { (ulimit -n 160 && exec "$program" many.list); }
reset_targets
many_ms=$(run_ms run_many)
if [ ! -e out/result ] || ! cmp -s out/many/s299 data/small/s299; then
  echo "FAIL: an uninterrupted run did not copy the list of small files"
  exit 1
fi

# check_many: the small files that are there are whole, and are the first
# ones of the list; none is left in a temporary.
check_many() {
  local entry i gap=""
  for i in $(seq -f %03g 0 $((small - 1))); do
    entry=s$i
    if [ ! -e "out/many/$entry" ]; then
      gap=$entry
    elif [ -n "$gap" ]; then
      fail "$entry is there but $gap, before it in the list, is not"
      return
    elif ! cmp -s "out/many/$entry" "data/small/$entry"; then
      fail "$entry is not whole"
    fi
  done
  [ -e out/result ] && [ -n "$gap" ] && fail "OK before $gap was copied"
  entry=$(leftovers out/many 's[0-9][0-9][0-9]' | head -1)
  [ -z "$entry" ] || fail "left behind: $entry"
}

window_leftovers=0
start_kills
while more_kills; do
  reset_targets
  case $((kills % 3)) in
    0)
      mode=list
      window=$list_ms
      "$program" list &
      ;;
    1)
      mode=single
      window=$single_ms
      "$program" data/single-new out/single &
      ;;
    2)
      mode=many
      window=$many_ms
      (ulimit -n 160 && exec "$program" many.list) &
      ;;
  esac
  pid=$!
  context="kill $((kills + 1)), $mode"
  random_sleep $((window * 800))
  kill_round "$pid"

  if [ "$mode" = list ]; then
    old_or_new t1 pristine/old1 data/new1
    old_or_new t2 pristine/old2 data/new2
    old_or_new t3 "" data/new3
    old_or_new t4 "" data/new4
    # "OK" only once every copy is in place.
    if [ -e out/result ]; then
      for i in 1 2 3 4; do cmp -s "out/t$i" "data/new$i" || fail "OK before t$i was copied"; done
    fi
  elif [ "$mode" = single ]; then
    old_or_new single pristine/single-old data/single-new
  else
    check_many
  fi
  check_leftovers
  check_sources
done

echo "crash test: $kills kills tried, $landed landed while the program ran" \
  "(runs of about ${list_ms} ms, ${single_ms} ms and ${many_ms} ms), $window_leftovers complete temporaries" \
  "left in the naming window, $failures failures"
[ "$landed" -gt 0 ] && [ "$failures" -eq 0 ]
