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
program=$(readlink -f "$1")
max_kills=${2:-60}
max_seconds=${3:-240}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export XDG_DATA_HOME="$work/settings"  # the program's settings folder: ours

mib=4
mkdir data pristine
for i in 1 2 3 4; do
  head -c $((mib * 1024 * 1024)) /dev/urandom >"data/new$i"
  head -c $((mib * 1024 * 1024 / 2)) /dev/urandom >"pristine/old$i"
done
head -c $((3 * mib * 1024 * 1024)) /dev/urandom >data/single-new
head -c 4096 /dev/urandom >pristine/single-old
(cd data && sha256sum new1 new2 new3 new4 single-new >../pristine/sources.sha256)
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

failures=0
fail() {
  echo "FAIL after kill $kills ($1): $2"
  failures=$((failures + 1))
}

# old_or_new NAME OLD NEW: the target holds exactly one of the two; a target
# that did not exist before may still be missing.
old_or_new() {
  local name=$1 old=$2 new=$3
  if [ ! -e "out/$name" ]; then
    [ -z "$old" ] && return 0
    fail "$mode" "$name is missing"
    return 1
  fi
  cmp -s "out/$name" "$new" && return 0
  [ -n "$old" ] && cmp -s "out/$name" "$old" && return 0
  fail "$mode" "$name holds neither its old nor its new content"
}

# Leftovers: anything in out/ that is no target. A named temporary can only
# be left by a kill in the microseconds between naming a finished copy and
# renaming it over its existing target; it must then hold a complete copy.
check_leftovers() {
  local entry
  for entry in $(ls -A out); do
    case "$entry" in
      t1 | t2 | t3 | t4 | single | result | many) continue ;;
    esac
    if cmp -s "out/$entry" data/new1 || cmp -s "out/$entry" data/new2 ||
      cmp -s "out/$entry" data/single-new; then
      window_leftovers=$((window_leftovers + 1))
    else
      fail "$mode" "left behind: $entry"
    fi
  done
}

# Calibrate the kill window on one full run of each mode (the check is on
# content, never on time).
run_ms() { run_ms_of "$program" "$@"; }
run_ms_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000 + 1))
}
reset_targets
list_ms=$(run_ms list)
reset_targets
list_ms=$(run_ms list)
if [ ! -e out/result ] || ! cmp -s out/t4 data/new4; then
  echo "FAIL: an uninterrupted run did not copy the list"
  exit 1
fi
reset_targets
single_ms=$(run_ms data/single-new out/single)
reset_targets
single_ms=$(run_ms data/single-new out/single)
# 160 descriptors make batches of a few dozen copies.
run_many() { (ulimit -n 160 && exec "$program" many.list); }
reset_targets
many_ms=$(run_ms_of run_many)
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
      fail many "$entry is there but $gap, before it in the list, is not"
      return
    elif ! cmp -s "out/many/$entry" "data/small/$entry"; then
      fail many "$entry is not whole"
    fi
  done
  [ -e out/result ] && [ -n "$gap" ] && fail many "OK before $gap was copied"
  entry=$(ls -A out/many | grep -v '^s[0-9][0-9][0-9]$' | head -1)
  [ -z "$entry" ] || fail many "left behind: $entry"
}

kills=0
landed=0
window_leftovers=0
deadline=$((SECONDS + max_seconds))
while [ "$kills" -lt "$max_kills" ] && [ "$SECONDS" -lt "$deadline" ]; do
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
      # Not "run_many &": that forks a shell that forks again, and the kill
      # would reach the shell while the program went on naming files.
      (ulimit -n 160 && exec "$program" many.list) &
      ;;
  esac
  pid=$!
  delay=$(((RANDOM * 32768 + RANDOM) % (window * 800 + 1)))  # microseconds
  sleep "$(printf '0.%06d' "$delay")" 2>/dev/null || sleep "$((delay / 1000000))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ $? -eq 137 ] && landed=$((landed + 1))
  kills=$((kills + 1))

  if [ "$mode" = list ]; then
    old_or_new t1 pristine/old1 data/new1
    old_or_new t2 pristine/old2 data/new2
    old_or_new t3 "" data/new3
    old_or_new t4 "" data/new4
    # "OK" only once every copy is in place.
    if [ -e out/result ]; then
      for i in 1 2 3 4; do cmp -s "out/t$i" "data/new$i" || fail list "OK before t$i was copied"; done
    fi
  elif [ "$mode" = single ]; then
    old_or_new single pristine/single-old data/single-new
  else
    check_many
  fi
  check_leftovers
  (cd data && sha256sum --quiet -c ../pristine/sources.sha256) || fail "$mode" "a source changed"
done

echo "crash test: $kills kills tried, $landed landed while the program ran" \
  "(runs of about ${list_ms} ms, ${single_ms} ms and ${many_ms} ms), $window_leftovers complete temporaries" \
  "left in the naming window, $failures failures"
[ "$landed" -gt 0 ] && [ "$failures" -eq 0 ]
