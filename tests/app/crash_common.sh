# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # it sets and reads the sourcing test's variables
# What the Linux crash tests share; sourced by crash_test.sh and
# all_or_nothing_crash_test.sh, never run by itself. A test that sources it
# gets a work folder of its own with the program's settings in it, the
# checks made after every kill (targets old or new, nothing left beside
# them, sources untouched) and the kill itself.

# crash_setup PROGRAM: sets program to its absolute path, makes the work
# folder (removed on exit) with data/ and pristine/ in it, moves into it and
# points the program's settings folder there.
crash_setup() {
  program=$(readlink -f "$1")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work" || exit 1
  export XDG_DATA_HOME="$work/settings"  # the program's settings folder: ours
  mkdir data pristine
}

# random_file PATH BYTES: a file of random content, so that no target can be
# mistaken for another file.
random_file() { head -c "$2" /dev/urandom >"$1"; }

# record_sources, then check_sources after each kill: the files in data/ (a
# test's sources) must never change.
record_sources() {
  (cd data && find . -maxdepth 1 -type f -print0 | sort -z | xargs -0 sha256sum) \
    >pristine/sources.sha256
}
check_sources() {
  (cd data && sha256sum --quiet -c ../pristine/sources.sha256) || fail "a source changed"
}

# fail MESSAGE: counts a failure of what the test was doing (context) and
# notes it in failed_here, for a test that shows more once something failed.
failures=0
failed_here=0
context=""
fail() {
  echo "FAIL ($context): $1"
  failures=$((failures + 1))
  failed_here=1
}

# content_of TARGET OLD NEW: sets content to "new" or "old" when TARGET
# holds exactly that file's content, to "missing" when it does not exist and
# to "neither" otherwise. An empty OLD: the target did not exist before.
content_of() {
  if [ ! -e "$1" ]; then
    content=missing
  elif cmp -s "$1" "$3"; then
    content=new
  elif [ -n "$2" ] && cmp -s "$1" "$2"; then
    content=old
  else
    content=neither
  fi
}

# leftovers DIR PATTERN...: the entries of DIR, hidden ones included, that
# match none of the patterns (the names a test expects there), one a line.
leftovers() {
  local dir=$1 entry pattern
  shift
  for entry in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue  # an unmatched pattern
    entry=${entry##*/}
    for pattern in "$@"; do
      # shellcheck disable=SC2053 # the pattern is matched as a pattern
      [[ $entry == $pattern ]] && continue 2
    done
    echo "$entry"
  done
}

# run_ms COMMAND...: runs it to its end and prints how long it took in ms (at
# least 1), to size the kill window (the checks are on content, never on
# time).
run_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000 + 1))
}

# random_sleep MICROSECONDS: sleeps a random time below it.
random_sleep() {
  local delay=$(((RANDOM * 32768 + RANDOM) % ($1 + 1)))
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
}

# kill_program PID: kills the program started in the background as PID with
# SIGKILL and waits for it; succeeds when the kill landed while it ran.
#
# PID must be the program itself: start it as `"$program" ... &` or as
# `( ... && exec "$program" ...) &`. A function or a subshell that starts
# the program as a child of its own (`run_many &` where run_many runs
# `( ... exec "$program" ... )`) leaves a shell at PID: the kill reaches the
# shell, and the program goes on writing while the test reads its targets.
# A child that runs another executable than PID's is the program such a
# shell started: that fails the test, and the child is killed as well so
# that it cannot write into the next round. (The program itself starts no
# process, but a sanitizer build's leak check forks a copy of it at the
# end, which runs the same executable. Where the kernel lists no children
# in /proc, this check finds nothing.)
kill_program() {
  local pid=$1 children="" self child exe started=""
  read -r children 2>/dev/null <"/proc/$pid/task/$pid/children"
  self=$(readlink "/proc/$pid/exe" 2>/dev/null)
  for child in $children; do
    exe=$(readlink "/proc/$child/exe" 2>/dev/null) || continue
    [ -n "$self" ] && [ -n "$exe" ] && [ "$exe" != "$self" ] && started="$started $child"
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  local status=$?
  if [ -n "$started" ]; then
    fail "the process killed was a shell that had started the program, not the program; start it with exec"
    # shellcheck disable=SC2086 # one process id a word
    kill -KILL $started 2>/dev/null
  fi
  [ "$status" -eq 137 ]
}

# The kill loop: `start_kills`, then `while more_kills; do ... kill_round
# PID ... done`, with at most max_kills kills and no round begun after
# max_seconds; kills counts the kills, landed those that came while the
# program ran.
start_kills() {
  kills=0
  landed=0
  deadline=$((SECONDS + max_seconds))
}
more_kills() { [ "$kills" -lt "$max_kills" ] && [ "$SECONDS" -lt "$deadline" ]; }
kill_round() {
  kill_program "$1" && landed=$((landed + 1))
  kills=$((kills + 1))
}
