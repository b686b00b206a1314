#!/usr/bin/env bash
# All-or-nothing job lists across crashes, for real: with [COPY]
# AllOrNothing=1 the program is started on a list of large files and killed
# with SIGKILL at a random moment; then a run with work to do (a single-file
# replace of an unrelated file) must finish or undo what the killed run left.
# After it the list's targets are all old or all new (a new target that is
# missing counts as old), nothing is left beside them and no journal remains
# in the settings folder (the lock file may stay). Between the kill and the
# recovery a run without arguments must touch nothing, and now and then the
# recovery run is killed too and a second one has to finish the work.
# The list names its files relative to the folder it runs in, and the
# recovery runs work in another folder that has folders of the same names:
# the journal must name the files the killed run meant. Also checked: a run
# nobody kills applies everything and leaves nothing, and a list with a
# missing source changes no target.
#
# With CREATE_FOLDERS=1 in the environment the new target t8 lies in two
# folders the list makes ([COPY] CreateFolders=1), out/new/deeper: after the
# recovery run they are there with the list applied and gone with it undone.
#
# usage: all_or_nothing_crash_test.sh PROGRAM [KILLS] [SECONDS]
set -u
# shellcheck source=SCRIPTDIR/crash_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/crash_common.sh"
max_kills=${2:-40}
max_seconds=${3:-300}
crash_setup "$1"

# A copy of the program of our own, so that no settings file beside the
# built one decides for this test; its settings live in our Vantor folder.
mkdir bin
cp "$program" bin/
name=$(basename "$program")
program="$work/bin/$name"
vantor="$XDG_DATA_HOME/Vantor"
mkdir -p "$vantor"
folders=${CREATE_FOLDERS:-0}
printf '[COPY]\r\nAllOrNothing=1\r\nCreateFolders=%s\r\n[DEBUG]\r\nlog=1\r\n' "$folders" \
  >"$vantor/$name.ini"
# target_of I: where job I writes.
target_of() {
  if [ "$1" = 8 ] && [ "$folders" = 1 ]; then echo out/new/deeper/t8; else echo "out/t$1"; fi
}

# Eight jobs of 4 to 8 MiB: t1..t7 replace existing targets, t8 is new. Old
# and new contents are random and of different sizes, so no target can be
# mistaken for the other.
files=8
for i in $(seq 1 $files); do
  random_file "data/new$i" $(((4 + i % 5) << 20))
  [ "$i" -lt $files ] && random_file "pristine/old$i" $(((1 + i % 2) << 20))
done
random_file data/other-new 65536
random_file pristine/other-old 4096
record_sources

# make_list LIST [MISSING_JOB]: the list of all jobs, its names relative to
# $work; the source of job MISSING_JOB, if given, names nothing.
make_list() {
  local i source
  {
    echo "out/result"
    for i in $(seq 1 $files); do
      source="data/new$i"
      [ "$i" = "${2:-}" ] && source="data/missing"
      echo "$source"
      target_of "$i"
    done
  } >"$1"
}
make_list list
make_list list-missing 5

reset_targets() {
  rm -rf out
  mkdir out
  for i in $(seq 1 $((files - 1))); do cp "pristine/old$i" "out/t$i"; done
  cp pristine/other-old out/other
  # So the program's own syncs do not also write out this set-up.
  sync -f out/t1
}

# check_state: sets targets to "old" when every target holds its old content
# (t8 missing), "new" when every one holds its new content, "mixed"
# otherwise; a target that holds neither is a failure of its own. An
# existing target may be missing for a moment where it is replaced by two
# renames (the route where the file system cannot swap two names); that is
# mixed, and noted in target_missing.
check_state() {
  local i old_file old=0 new=0
  target_missing=0
  for i in $(seq 1 $files); do
    old_file=""
    [ "$i" -lt $files ] && old_file=pristine/old$i
    content_of "$(target_of "$i")" "$old_file" "data/new$i"
    case $content in
      missing) if [ -z "$old_file" ]; then old=$((old + 1)); else target_missing=1; fi ;;
      old) old=$((old + 1)) ;;
      new) new=$((new + 1)) ;;
      *) fail "t$i holds neither its old nor its new content" ;;
    esac
  done
  if [ "$old" -eq $files ]; then
    targets=old
    # The folders the list made go with it, once it is settled.
    if [ "$folders" = 1 ] && [ -z "$(journal_files)" ] && [ -e out/new ]; then
      fail "a folder the list made is left with the list undone"
    fi
  elif [ "$new" -eq $files ]; then
    targets=new
  else
    targets=mixed
  fi
}

# The files in the settings folder besides the settings, the log and the
# lock: the journal of a list that is not finished.
journal_files() { leftovers "$vantor" "$name.ini" "$name.log" "$name.lock"; }

# Nothing but the targets, the unrelated file and the result in out/, no
# journal, and the sources as they were.
expect_nothing_left() {
  local entry journal
  for entry in $(leftovers out 't[1-8]' other result new); do
    fail "left behind beside the targets: $entry"
  done
  if [ -e out/new ]; then
    for entry in $(leftovers out/new deeper) $(leftovers out/new/deeper t8); do
      fail "left behind in the folders the list made: $entry"
    done
  fi
  journal=$(journal_files)
  [ -z "$journal" ] || fail "left in the settings folder: $journal"
  check_sources
}

# A fingerprint of everything a run could touch.
snapshot() {
  (cd "$work" && find out "$vantor" -type f ! -name "$name.log" -print0 | sort -z |
    xargs -0 sha256sum)
}

show_log() {
  [ "$failed_here" -eq 0 ] && return
  echo "--- the last lines of the log:"
  tail -n 40 "$vantor/$name.log" | tr -d '\r'
  echo "--- out/ and the settings folder:"
  ls -la out "$vantor"
  failed_here=0
}

# Drops what a failed round left, so the next round starts clean.
clean_settings_folder() {
  local journal
  for journal in $(journal_files); do rm -f "$vantor/$journal"; done
}

# A run nobody kills.
context="run without a kill"
reset_targets
list_ms=$(run_ms "$program" list)
check_state
[ "$targets" = new ] || fail "an uninterrupted run did not apply the list"
[ "$(tr -d '\r\n' <out/result 2>/dev/null)" = OK ] || fail "no OK in the result file"
expect_nothing_left
show_log
# The quickest of three more runs sets the kill window: a slow one would
# put many kills after the end.
for _ in 1 2 3; do
  reset_targets
  ms=$(run_ms "$program" list)
  [ "$ms" -lt "$list_ms" ] && list_ms=$ms
done

context="a missing source"
reset_targets
"$program" list-missing >/dev/null
check_state
[ "$targets" = old ] || fail "a list with a missing source changed targets"
[ "$(tr -d '\r\n' <out/result 2>/dev/null)" = OK ] || fail "no OK in the result file"
expect_nothing_left
show_log

# The recovery runs' own folder, with an out/ and data/ of its own that
# must stay as they are.
mkdir -p elsewhere/out elsewhere/data
for i in $(seq 1 $files); do echo decoy >"elsewhere/out/t$i"; done
(cd elsewhere && find . -type f -print0 | sort -z | xargs -0 sha256sum >../pristine/elsewhere.sha256)
# A run with work (a single-file replace of an unrelated file) from the
# other folder. It replaces the shell it runs in, so run it as "recover &"
# (then $! is the program itself) or "(recover)".
recover() {
  cd elsewhere && exec "$program" "$work/data/other-new" "$work/out/other"
}

reset_targets
recovery_ms=$( (cd elsewhere && run_ms "$program" "$work/data/other-new" "$work/out/other"))

forward=0
back=0
untouched=0
finished=0
recoveries_killed=0
mixed=0
missing=0
start_kills
while more_kills; do
  context="kill $((kills + 1))"
  clean_settings_folder
  reset_targets
  "$program" list &
  pid=$!
  # Half the kills fall anywhere in the run, half around its end, where the
  # copies are done and the targets replaced (runs vary in length, so this
  # window reaches past the quickest run's end).
  if [ $((kills % 2)) -eq 0 ]; then
    random_sleep $((list_ms * 1000))
  else
    late_ms=$((list_ms * 7 / 10))
    sleep "$(printf '%d.%03d' $((late_ms / 1000)) $((late_ms % 1000)))"
    random_sleep $((list_ms * 600))
  fi
  kill_round "$pid"

  check_state
  before=$targets
  missing=$((missing + target_missing))
  journal=$(journal_files)
  # "OK" only once the whole list is in place.
  [ -e out/result ] && [ "$before" != new ] && fail "OK while the targets were $before"

  # A run with nothing to do touches nothing, a journal included.
  fingerprint=$(snapshot)
  "$program" >/dev/null
  [ "$(snapshot)" = "$fingerprint" ] || fail "a run without arguments changed files"

  # Every third round the recovery run is killed as well.
  if [ $((kills % 3)) -eq 0 ]; then
    recover &
    pid=$!
    random_sleep $((recovery_ms * 1500))
    kill_program "$pid" && recoveries_killed=$((recoveries_killed + 1))
    check_state
  fi
  (recover) >/dev/null
  cmp -s out/other data/other-new || fail "the recovery run did not do its own work"
  (cd elsewhere && sha256sum --quiet -c ../pristine/elsewhere.sha256) ||
    fail "the recovery run changed files of its own folder"

  check_state
  [ "$target_missing" -eq 0 ] || fail "a target is missing after the recovery run"
  case "$targets" in
    old) if [ -n "$journal" ]; then back=$((back + 1)); else untouched=$((untouched + 1)); fi ;;
    new) if [ -n "$journal" ]; then forward=$((forward + 1)); else finished=$((finished + 1)); fi ;;
    *) fail "the targets are still mixed after the recovery run (before it: $before)" ;;
  esac
  if [ "$before" = mixed ]; then
    mixed=$((mixed + 1))
    [ -n "$journal" ] || fail "mixed targets and no journal"
  fi
  expect_nothing_left
  show_log
done

echo "all-or-nothing crash test: $kills kills tried, $landed landed while the program ran" \
  "(a run takes about ${list_ms} ms), $mixed left the targets mixed ($missing with a target" \
  "missing); after the recovery run: $forward rolled forward, $back rolled back, $untouched" \
  "killed before a journal (all old), $finished killed after the list was done (all new);" \
  "$recoveries_killed recovery runs killed as well; $failures failures"
[ "$landed" -gt 0 ] && [ "$failures" -eq 0 ]
