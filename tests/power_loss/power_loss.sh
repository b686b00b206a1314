#!/usr/bin/env bash
# Power-loss test on real file systems: records what a run of the program
# puts on disk and replays every crash state of it.
#
# Each scenario makes a file system (ext4, xfs, btrfs) on a loop device whose
# backing file lies on logfs, a FUSE file system of ours that logs every
# write and flush the loop device passes down (logfs.c). The scenario's files
# are made, the disk is synced and copied ("before"), the program runs, and
# the log is marked at its exit ("exit") and after ("after"). replay.cpp then
# builds each disk a power cut could leave: at every flush, and for the
# writes between two flushes a few seeded random selections (a disk's
# volatile cache may keep any of them). Each such disk is mounted on a loop
# device of its own at the recorded mount point (the kernel recovers its
# journal), the program's promises are checked, and the file system is
# checked (e2fsck -fn, xfs_repair -n, btrfs check). A disk comes back under
# another device number than the recorded one, as after a reboot that
# orders disks anew; an all-or-nothing state broken so is tried again under
# the recorded number, to tell the number's doing apart. Scenarios flagged
# same-device use the recorded number throughout, and noise scenarios have
# another program fsync a file of its own on the disk during the run. The
# promises:
#   - a target holds exactly its old or its new content (a new target:
#     missing or new), sources never change;
#   - "OK" in the result file means every target is new, and the disk as it
#     was at the last flush before the program's exit holds every copy;
#   - a plain list's surviving copies are a prefix of the list;
#   - an all-or-nothing list, after one more run with work (a single-file
#     replace elsewhere): all old or all new, no staged copy, backup or
#     journal left; also when that recovery run is itself cut by a power
#     loss (for a state of each journal phase its run is recorded and
#     replayed in turn);
#   - nothing of ours is left beside the targets (except a complete
#     TARGET.tmp of the single-file replace, which the design allows).
# A positive control, a copier that renames unsynced copies into place
# (control_copier.cpp), goes through the same harness and must break them.
#
# Broken promises are findings, each named by a kind. Kinds listed in the
# file known_findings (or --known FILE) are reported but do not fail the run;
# any other kind does. Each broken state is reported with its scenario, seed
# and state number (a noise scenario's recording differs from run to run,
# so there the saved image is what reproduces it), and saved (metadata, and
# the disk image for the first state of each kind) under the findings
# folder, build/power-loss-findings unless --findings says otherwise.
#
# usage: power_loss.sh [--long] [--seed N] [--only REGEX] [--known FILE]
#                      [--findings DIR] PROGRAM
# Needs root, loop devices and FUSE; prints SKIP and exits 0 without them.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
set_name=short
seed=1
only=.
known_file="$here/known_findings"
findings_dir="$here/../../build/power-loss-findings"
while [ $# -gt 1 ]; do
  case "$1" in
    --long) set_name=long ;;
    --seed) seed=$2 && shift ;;
    --only) only=$2 && shift ;;
    --known) known_file=$2 && shift ;;
    --findings) findings_dir=$2 && shift ;;
    *) break ;;
  esac
  shift
done
if [ $# -ne 1 ]; then
  echo "usage: $0 [--long] [--seed N] [--only REGEX] [--known FILE] [--findings DIR] PROGRAM" >&2
  exit 2
fi
program=$(realpath "$1")

skip() {
  echo "SKIP power-loss test: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mounts)"
[ -e /dev/loop-control ] || modprobe loop 2>/dev/null || true
[ -e /dev/loop-control ] || skip "this machine has no loop devices"
[ -c /dev/fuse ] || modprobe fuse 2>/dev/null || true
[ -c /dev/fuse ] || skip "this machine has no FUSE (/dev/fuse)"
command -v fusermount3 >/dev/null || skip "fusermount3 is missing (Debian: fuse3)"
pkg-config --exists fuse3 || skip "libfuse3 is missing (Debian: libfuse3-dev)"

known=()
if [ -f "$known_file" ]; then
  mapfile -t known < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$known_file" | grep -v '^$' || true)
fi
is_known() {
  local k
  for k in "${known[@]}"; do [ "$k" = "$1" ] && return 0; done
  return 1
}

# Everything of this run lies under $work; cleanup takes down only the
# mounts and loop devices whose paths lie there.
base_dir=/dev/shm
if [ ! -d "$base_dir" ] || [ ! -w "$base_dir" ]; then base_dir=${TMPDIR:-/tmp}; fi
work=$(mktemp -d "$base_dir/power-loss.XXXXXX")
logfs_pid=""
cleanup() {
  local mount_point loop
  for _ in 1 2 3; do
    # Deepest first: a disk mounted from a loop on logfs comes before logfs.
    awk -v w="$work" 'index($2, w) == 1 {print $2}' /proc/self/mounts | sort -r |
      while read -r mount_point; do
        umount "$mount_point" 2>/dev/null || umount -l "$mount_point" 2>/dev/null || true
      done
    losetup -l -n -O NAME,BACK-FILE | awk -v w="$work" 'index($2, w) == 1 {print $1}' |
      while read -r loop; do losetup -d "$loop" 2>/dev/null || true; done
    if [ -n "$logfs_pid" ]; then
      fusermount3 -u "$work/rec/f" 2>/dev/null || true
      kill "$logfs_pid" 2>/dev/null || true
      wait "$logfs_pid" 2>/dev/null || true
      logfs_pid=""
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tools=$work/tools
mkdir -p "$tools"
# shellcheck disable=SC2046 # pkg-config's words are separate flags
gcc -std=c11 -D_GNU_SOURCE -O2 -Wall -Wextra -Werror $(pkg-config --cflags fuse3) \
  "$here/logfs.c" -o "$tools/logfs" $(pkg-config --libs fuse3)
for tool in replay recorder_test control_copier; do
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread "$here/$tool.cpp" -o "$tools/$tool"
done

# detach DEVICE: detaches DEVICE only while it still holds a file of ours
# (other users of this machine have loop devices too).
detach() {
  local back
  back=$(losetup -n -O BACK-FILE "$1" 2>/dev/null || true)
  if [[ "$back" == "$work"/* ]]; then
    losetup -d "$1" || echo "  warning: could not detach $1" >&2
  else
    echo "  warning: $1 no longer holds our disk (${back:-nothing})" >&2
  fi
}

placeholders=()
free_placeholders() {
  local p
  for p in "${placeholders[@]}"; do detach "$p"; done
  placeholders=()
}
M=$work/m # every disk is mounted here, so names in a journal stay valid
mkdir -p "$M" "$work/rec"

# --- recording ---------------------------------------------------------------

# record_start SIZE [IMAGE]: logfs over a backing file (empty, or a copy of
# IMAGE), and a loop device on its disk in $loop.
record_start() {
  mkdir -p "$work/rec/f"
  rm -f "$work/rec/backing" "$work/rec/log"
  if [ -n "${2:-}" ]; then
    cp --sparse=always "$2" "$work/rec/backing"
  else
    truncate -s "$1" "$work/rec/backing"
  fi
  "$tools/logfs" "$work/rec/backing" "$work/rec/log" "$work/rec/f" 2>"$work/rec/logfs.err" &
  logfs_pid=$!
  local i
  for i in $(seq 100); do
    [ -e "$work/rec/f/disk" ] && break
    [ "$i" -eq 100 ] && {
      echo "logfs did not come up: $(cat "$work/rec/logfs.err")" >&2
      exit 1
    }
    sleep 0.05
  done
  if [ -n "$want_loop" ] && losetup "$want_loop" "$work/rec/f/disk" 2>/dev/null; then
    loop=$want_loop
  else
    loop=$(losetup -f --show "$work/rec/f/disk")
  fi
}
want_loop=""
mark() { echo "mark $1" >"$work/rec/f/ctl"; }
record_stop() {
  mountpoint -q "$M" && umount "$M"
  detach "$loop"
  # The recorded device number stays taken while the states are replayed,
  # so each replayed disk comes back under another one. (Should someone
  # else take the device meanwhile, the number differs all the same.)
  # With same_device the states are put on the recorded device itself, in
  # the placeholder's stead, one by one.
  recorded_loop=$loop
  [ -f "$work/placeholder" ] || truncate -s 1M "$work/placeholder"
  if losetup "$loop" "$work/placeholder" 2>/dev/null; then placeholders+=("$loop"); fi
  fusermount3 -u "$work/rec/f"
  wait "$logfs_pid" || true
  logfs_pid=""
}

# --- file systems --------------------------------------------------------------

fs_size() { case "$1" in xfs) echo 320M ;; *) echo 160M ;; esac; }
fs_make() {
  case "$1" in
    # No lazy initialisation: nothing of it may be written during the run.
    ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    xfs) mkfs.xfs -q -f "$2" ;;
    btrfs) mkfs.btrfs -q -f "$2" >/dev/null ;;
  esac
}
# ext4's auto_da_alloc writes a file's data when it is renamed over another;
# off, only a program's own syncs put its data on disk. xfs: a replayed disk
# has the recorded one's UUID.
fs_options() { case "$1" in ext4) echo noauto_da_alloc ;; xfs) echo nouuid ;; *) echo defaults ;; esac; }
fs_check() {
  case "$1" in
    ext4) e2fsck -fn "$2" ;;
    xfs) xfs_repair -n -f "$2" ;;
    btrfs) btrfs check --readonly "$2" ;;
  esac
}
fs_available() {
  grep -qw "$1" /proc/filesystems || modprobe "$1" 2>/dev/null || true
  grep -qw "$1" /proc/filesystems || return 1
  case "$1" in
    ext4) command -v mkfs.ext4 && command -v e2fsck ;;
    xfs) command -v mkfs.xfs && command -v xfs_repair ;;
    btrfs) command -v mkfs.btrfs && command -v btrfs ;;
  esac >/dev/null
}

# --- a scenario's files ----------------------------------------------------------

# The program's own copy, with its settings beside it; its debug log goes
# there too (off the recorded disk).
bin=$work/bin
mkdir -p "$bin" "$work/other"
cp "$program" "$bin/fileplacer"
printf 'hello\n' >"$work/other/trivial-source"

hash_of() { if [ -f "$1" ]; then sha1sum <"$1" | cut -c1-40; else echo none; fi; }

# make_files MODE FILES WHERE: targets under $M/t/{a,b} (every fifth new),
# sources on the disk ($M/s) or off it ($work/src), the list in $work/list,
# and the manifest: job, target, source, old hash, new hash.
make_files() {
  local mode=$1 files=$2 where=$3 i dir src size
  rm -rf "$work/src" "$work/list" "$work/manifest"
  mkdir -p "$M/t/a" "$M/t/b" "$M/out" "$M/xdg"
  chmod 700 "$M/xdg"
  local source_dir=$M/s
  [ "$where" = other ] && source_dir=$work/src
  mkdir -p "$source_dir"
  [ "$mode" = single ] && files=1
  echo "$M/out/result" >"$work/list"
  for i in $(seq 1 "$files"); do
    dir=a && [ $((i % 2)) -eq 0 ] && dir=b
    src=$source_dir/f$i
    # Sizes differ between old and new so neither is mistaken for the other.
    size=$((1024 + (i * 7919) % 15360))
    head -c "$size" /dev/urandom >"$src"
    if [ $((i % 5)) -ne 0 ] || [ "$mode" = single ]; then
      head -c $((size / 2 + 100)) /dev/urandom >"$M/t/$dir/f$i"
    fi
    printf '%s\n%s\n' "$src" "$M/t/$dir/f$i" >>"$work/list"
    printf '%s\t%s\t%s\t%s\t%s\n' "$i" "$M/t/$dir/f$i" "$src" "$(hash_of "$M/t/$dir/f$i")" \
      "$(hash_of "$src")" >>"$work/manifest"
  done
}

# run_program MODE: the recorded run (under strace, for reading findings).
run_program() {
  local mode=$1 settings=0
  [ "$mode" = aon ] && settings=1
  printf '[COPY]\r\nAllOrNothing=%s\r\n[DEBUG]\r\nlog=1\r\n' "$settings" >"$bin/fileplacer.ini"
  local run=("$bin/fileplacer" "$work/list")
  if [ "$mode" = single ]; then
    run=("$bin/fileplacer" "$(cut -f3 "$work/manifest")" "$(cut -f2 "$work/manifest")")
  elif [ "$mode" = control ]; then
    run=("$tools/control_copier" "$work/list")
  fi
  if command -v strace >/dev/null; then
    XDG_DATA_HOME=$M/xdg strace -f -tt -o "$work/strace.txt" "${run[@]}"
  else
    XDG_DATA_HOME=$M/xdg "${run[@]}"
  fi
}

# The run with work that finishes an interrupted all-or-nothing list.
recovery_run() {
  XDG_DATA_HOME=$M/xdg "$bin/fileplacer" "$work/other/trivial-source" "$work/other/trivial-target"
}

# --- checking one state --------------------------------------------------------

finding() { state_findings+=("$1"); state_notes+=("$1: $2"); }

# Each target's state into $target_states (old, new or bad), and
# $new_count and $old_count; sources are checked too. One sha1sum for all.
read_targets() {
  local job target source old new h path
  declare -A hashes=()
  while read -r h path; do hashes[$path]=$h; done < <(
    cut -f2,3 "$work/manifest" | tr '\t' '\n' | while read -r path; do
      [ -f "$path" ] && echo "$path"
    done | xargs -r -d '\n' sha1sum
  )
  target_states=()
  new_count=0 old_count=0
  while IFS=$'\t' read -r job target source old new; do
    h=${hashes[$target]:-none}
    if [ "$h" = "$new" ]; then
      target_states+=(new) && new_count=$((new_count + 1))
    elif [ "$h" = "$old" ]; then
      target_states+=(old) && old_count=$((old_count + 1))
    else
      target_states+=(bad)
      local size=missing
      [ -e "$target" ] && size="$(stat -c %s "$target") bytes"
      finding torn-target "job $job: $target holds neither old nor new ($size)"
    fi
    [ "${hashes[$source]:-none}" = "$new" ] || finding source-changed "job $job: $source changed"
  done <"$work/manifest"
}

# leftovers PHASE: names beside the targets that are none of the list's.
leftovers() {
  local phase=$1 mode=$2 path name h
  declare -A contents=() found=()
  local _job _target _source old new
  while IFS=$'\t' read -r _job _target _source old new; do
    [ "$old" = none ] || contents[$old]="no, a target's old content"
    contents[$new]=yes
  done <"$work/manifest"
  while read -r h path; do found[$path]=$h; done < <(
    find "$M/t" "$M/out" -mindepth 1 -maxdepth 2 -type f ! -name 'f[0-9]*' ! -name result \
      -print0 | xargs -r -0 sha1sum
  )
  while IFS= read -r path; do
    name=${path##*/}
    [[ "$name" =~ ^(f[0-9]+|result)$ ]] && continue
    h=${found[$path]:-none}
    # What it holds: a job's new content (complete), a target's old one, other.
    local complete=${contents[$h]:-no}
    if [[ "$name" =~ ^\.fp-[0-9a-f]{16}\.new$ ]]; then
      [ "$phase" = before-recovery ] && continue
      finding aon-staged-left "$path left after recovery (complete copy: $complete)"
    elif [[ "$name" =~ ^\.fp-[0-9a-f]{16}\.old$ ]]; then
      [ "$phase" = before-recovery ] && continue
      finding aon-backup-left "$path left after recovery"
    elif [ "$mode" = single ] && [ "$name" = f1.tmp ] && [ "$complete" = yes ]; then
      continue # the single replace may leave a complete TARGET.tmp by design
    elif [[ "$name" == .fileplacer-* || "$name" == *.tmp ]] && [ "$complete" = yes ] &&
      [ "$mode" = list ]; then
      finding plain-temp-left "$path holds a complete copy under its temporary name"
    else
      finding leftover "$path ($(stat -c %s "$path") bytes, complete copy: $complete)"
    fi
  done < <(find "$M/t" "$M/out" -mindepth 1 -maxdepth 2 ! -type d)
}

journal=$M/xdg/Vantor/fileplacer.journal

# check_mounted MODE DURABLE: the promises on the disk as mounted, before any
# further run.
check_mounted() {
  local mode=$1 durable=$2 i
  read_targets
  local ok=no
  [ -f "$M/out/result" ] && grep -q '^OK' "$M/out/result" && ok=yes
  if [ "$mode" != single ] && [ $ok = yes ] && [ "$old_count" -gt 0 ]; then
    finding ok-not-durable "result says OK, $old_count of $((old_count + new_count)) targets old"
  fi
  # A recovery run may rightly go back: its end is checked after the next run.
  if [ "$durable" = durable ] && [ "$mode" != nested ] && [ "$old_count" -gt 0 ]; then
    finding exit-not-durable \
      "state holds the program's last flush, $old_count of $((old_count + new_count)) targets old"
  fi
  if [ "$mode" = list ] || [ "$mode" = control ]; then
    local seen_old=0
    for i in "${!target_states[@]}"; do
      [ "${target_states[$i]}" = old ] && seen_old=1
      if [ "${target_states[$i]}" = new ] && [ $seen_old = 1 ]; then
        finding out-of-order "job $((i + 1)) new after an old target"
        break
      fi
    done
  fi
  if [ "$mode" = aon ] || [ "$mode" = nested ]; then
    journal_before=absent
    if [ -e "$journal" ]; then journal_before="$(stat -c %s "$journal") bytes"; fi
  else
    leftovers before-recovery "$mode"
  fi
}

# check_recovered: the all-or-nothing promises after a recovery run.
check_recovered() {
  read_targets
  state_notes+=("after recovery: $new_count targets new, $old_count old")
  if [ "$new_count" -gt 0 ] && [ "$old_count" -gt 0 ]; then
    finding aon-mixed "$new_count targets new and $old_count old after recovery"
  fi
  leftovers after-recovery aon
  if [ -e "$journal" ]; then
    if [ "$(tr -d '\0' <"$journal" | wc -c)" -eq 0 ]; then
      finding aon-journal-zeroed "journal left after recovery: $(stat -c %s "$journal") bytes, all zero"
    else
      finding aon-journal-left "journal left after recovery ($(stat -c %s "$journal") bytes)"
    fi
  fi
}

# --- replaying a recording -------------------------------------------------------

saved_images=() # "scenario kind" pairs whose image was saved already

# replay_all NAME FS MODE SUBSETS NESTED: checks every state of $work/rec/log
# against $work/base.img; NESTED > 0 records that many recovery runs of
# states that hold a journal and replays them in turn.
replay_all() {
  local name=$1 fs=$2 mode=$3 subsets=$4 nested=$5
  local log=$work/log-$name base=$work/base-$name
  mv "$work/rec/log" "$log"
  mv "$work/base.img" "$base"
  local n kind durable picked=""
  while read -r n kind _ _ durable <&3; do
    "$tools/replay" build "$log" "$seed" "$subsets" "$n" "$base" "$work/state.img"
    check_state "$name" "$fs" "$mode" "$n" "$kind" "$durable" "$log" "$base" "$subsets"
    # A state per journal phase (staging, sealed, ...: the journal's size
    # tells them apart) has its recovery run recorded and cut in turn.
    if [ "$nested" -gt 0 ] && [ "$mode" = aon ] && [ "$journal_before" != absent ] &&
      [ "$journal_before" != "$picked" ]; then
      nested=$((nested - 1)) picked=$journal_before
      replay_recovery "$name" "$fs" "$log" "$base" "$subsets" "$n"
    fi
  done 3< <("$tools/replay" list "$log" "$seed" "$subsets")
  rm -f "$log" "$base"
}

# take_recorded_number LOOP FS: remounts LOOP at $M until the file system has
# the recorded device number. btrfs numbers each mount anew (the lowest free
# anonymous device number), whatever the disk, so the lower ones are taken
# by small tmpfs mounts for the while; other file systems have it already.
holds=0
take_recorded_number() {
  while [ "$(stat -c %d "$M")" -lt "$recorded_dev" ] && [ $holds -lt 8 ]; do
    umount "$M"
    holds=$((holds + 1))
    mkdir -p "$work/hold$holds"
    mount -t tmpfs -o size=4k none "$work/hold$holds"
    mount -o "$(fs_options "$2")" "$1" "$M"
  done
}
release_holds() {
  while [ $holds -gt 0 ]; do
    umount "$work/hold$holds"
    holds=$((holds - 1))
  done
}

# attach_recorded FILE: FILE on the recorded loop device, tried a few times
# (another user's losetup -f may take the number for a moment).
attach_recorded() {
  local i
  for i in 1 2 3 4 5; do
    losetup "$recorded_loop" "$1" 2>/dev/null && return 0
    sleep "0.0$i"
  done
  return 1
}

# examine_state FS MODE N DURABLE DEVICE: mounts $work/state.img (DEVICE
# same: on the recorded device, else on any free one), checks it, runs the
# recovery where there is one, unmounts and checks the file system.
examine_state() {
  local fs=$1 mode=$2 n=$3 durable=$4 device=$5
  state_findings=() state_notes=()
  journal_before=absent replayed_dev=none
  local state_loop held=no
  if [ "$device" = same ] && [[ " ${placeholders[*]} " == *" $recorded_loop "* ]]; then
    detach "$recorded_loop" && held=yes
  fi
  if [ "$device" = same ] && attach_recorded "$work/state.img"; then
    state_loop=$recorded_loop
  else
    state_loop=$(losetup -f --show "$work/state.img")
  fi
  if ! mount -o "$(fs_options "$fs")" "$state_loop" "$M" 2>"$work/mount.err"; then
    finding mount-failed "$(cat "$work/mount.err")"
  else
    [ "$device" = same ] && take_recorded_number "$state_loop" "$fs"
    replayed_dev=$(stat -c %d "$M")
    [ "$n" = 0 ] && echo "  recorded on device $recorded_dev, replayed on $(stat -c %d "$M")"
    check_mounted "$mode" "$durable"
    find "$M" -xdev -printf '%M %s %p\n' | sort -k3 >"$work/listing"
    log_size=$(stat -c %s "$bin/fileplacer.log" 2>/dev/null || echo 0)
    if [ "$mode" = aon ] || [ "$mode" = nested ]; then
      recovery_run
      check_recovered
      if [ ${#state_findings[@]} -gt 0 ]; then
        find "$M" -xdev -printf '%M %s %p\n' | sort -k3 >"$work/listing-after"
        recovery_run # a second run: does what is left stay for good?
        if [ -e "$journal" ] || [ -n "$(find "$M/t" -name '.fp-*')" ]; then
          state_notes+=("still there after a second recovery run")
        fi
      fi
    fi
    umount "$M"
  fi
  release_holds
  detach "$state_loop"
  if [ $held = yes ]; then losetup "$recorded_loop" "$work/placeholder" 2>/dev/null || true; fi
  if ! fs_check "$fs" "$work/state.img" >"$work/fsck.out" 2>&1; then
    finding fsck "$(tail -3 "$work/fsck.out" | tr '\n' ' ')"
  fi
}

# check_state NAME FS MODE N KIND DURABLE LOG BASE SUBSETS: one state.
check_state() {
  local name=$1 fs=$2 mode=$3 n=$4 kind=$5 durable=$6
  local device=other log_size=0 other_dev=""
  [ "$same_device" = yes ] && device=same
  examine_state "$fs" "$mode" "$n" "$durable" "$device"
  # An all-or-nothing state broken under a new device number is tried again
  # under the recorded one: what holds there and breaks here is the device
  # number's doing, a finding of its own.
  if [ ${#state_findings[@]} -gt 0 ] && [ $device = other ] &&
    { [ "$mode" = aon ] || [ "$mode" = nested ]; }; then
    local other_notes=("${state_notes[@]}") other_findings=("${state_findings[@]}")
    local other_journal=$journal_before other_dev=$replayed_dev
    "$tools/replay" build "$7" "$seed" "$9" "$n" "$8" "$work/state.img"
    examine_state "$fs" "$mode" "$n" "$durable" same
    if [ ${#state_findings[@]} -eq 0 ] && [ "$replayed_dev" = "$recorded_dev" ]; then
      state_findings=(aon-new-device-number)
      state_notes=("under the recorded device number this state keeps every promise; under another:"
        "${other_notes[@]}")
    else
      [ "$replayed_dev" = "$recorded_dev" ] ||
        state_notes=("(the recorded device number was taken: not told apart)" "${state_notes[@]}")
      state_findings+=("${other_findings[@]}")
      state_notes=("under device number $replayed_dev (recorded: $recorded_dev):" "${state_notes[@]}"
        "under another:" "${other_notes[@]}")
    fi
    journal_before=$other_journal
  fi
  states_total=$((states_total + 1))
  [ ${#state_findings[@]} -eq 0 ] && return 0
  local f new_kind=no
  for f in "${state_findings[@]}"; do is_known "$f" || new_kind=yes; done
  if [ $new_kind = yes ]; then
    states_new=$((states_new + 1))
  else
    states_known=$((states_known + 1))
  fi
  mapfile -t unique < <(printf '%s\n' "${state_findings[@]}" | sort -u)
  local u
  for u in "${unique[@]}"; do kind_counts[$u]=$((${kind_counts[$u]:-0} + 1)); done
  local tag=KNOWN && [ $new_kind = yes ] && tag=BROKEN
  local where_seen="device $replayed_dev"
  [ "$replayed_dev" = "$recorded_dev" ] && where_seen="the recorded device $replayed_dev"
  [ "${state_findings[*]}" = aon-new-device-number ] &&
    where_seen="device $other_dev, kept on the recorded $recorded_dev"
  echo "  $tag $name seed $seed state $n ($kind, $durable, journal $journal_before, $where_seen): ${unique[*]}"
  local keep=$findings_dir/$name-seed$seed/state-$n
  mkdir -p "$keep"
  {
    echo "scenario $name, seed $seed, subsets $9, state $n ($kind, $durable)"
    echo "journal before recovery: $journal_before; replayed on $where_seen (recorded: $recorded_dev)"
    printf '%s\n' "${state_notes[@]}"
  } >"$keep/findings"
  cp "$work/manifest" "$work/listing" "$keep/" 2>/dev/null || true
  [ -f "$work/listing-after" ] && mv "$work/listing-after" "$keep/"
  tail -c +$((log_size + 1)) "$bin/fileplacer.log" >"$keep/recovery.log" 2>/dev/null || true
  local key
  for key in "${unique[@]}"; do
    [[ " ${saved_images[*]} " == *" $name/$key "* ]] && continue
    saved_images+=("$name/$key")
    # Built again: the checked one was changed by its mount and recovery.
    "$tools/replay" build "$7" "$seed" "$9" "$n" "$8" "$keep/disk.img"
    break
  done
}

# replay_recovery NAME FS LOG BASE SUBSETS N: state N's recovery run, itself
# recorded and cut at each of its own crash states.
replay_recovery() {
  local name=$1 fs=$2 subsets=$5 n=$6
  echo "  recording the recovery run of state $n"
  "$tools/replay" build "$3" "$seed" "$subsets" "$n" "$4" "$work/nested-start.img"
  # Recorded, and replayed, under the recorded device number, so that what
  # is seen is the cut recovery's doing and not the number's.
  local saved_same=$same_device saved_loop=$recorded_loop
  same_device=yes
  free_placeholders
  want_loop=$recorded_loop
  record_start "" "$work/nested-start.img"
  want_loop=""
  mount -o "$(fs_options "$fs")" "$loop" "$M"
  take_recorded_number "$loop" "$fs"
  [ "$(stat -c %d "$M")" = "$recorded_dev" ] ||
    echo "  warning: recovery recorded under device $(stat -c %d "$M"), not $recorded_dev"
  sync -f "$M"
  echo "snapshot $work/base.img" >"$work/rec/f/ctl"
  mark before
  recovery_run
  mark exit
  mark after
  umount "$M"
  release_holds
  record_stop
  replay_all "$name-recovery$n" "$fs" nested "$subsets" 0
  same_device=$saved_same recorded_loop=$saved_loop
  free_placeholders
  if losetup "$recorded_loop" "$work/placeholder" 2>/dev/null; then
    placeholders+=("$recorded_loop")
  fi
  rm -f "$work/nested-start.img"
}

# --- scenarios ------------------------------------------------------------------

declare -A kind_counts
table=()
failed=0

same_device=no
noise=no
# scenario FS MODE FILES WHERE SUBSETS NESTED [FLAG...]: WHERE is where the
# sources lie (same: on the recorded disk, other: off it). Flags:
# same-device: each state comes back under the recorded device number (as a
# disk does after a reboot), else under another one; noise: another program
# appends to a file of its own on the disk and fsyncs it while the program
# runs, so the file system commits its journal at moments the program does
# not choose (as any busy disk does), and the run's own steps reach the disk
# in many more separate steps.
scenario() {
  local fs=$1 mode=$2 files=$3 where=$4 subsets=$5 nested=$6 flag
  same_device=no noise=no
  local name="$fs-$mode-$files-$where"
  for flag in "${@:7}"; do
    case "$flag" in
      same-device) same_device=yes && name+=-samedev ;;
      noise) noise=yes && name+=-noise ;;
    esac
  done
  [[ "$name" =~ $only ]] || return 0
  if ! fs_available "$fs"; then
    echo "=== $name: SKIP, the kernel or the tools lack $fs"
    table+=("$name|skipped: no $fs|-|-|-")
    return 0
  fi
  echo "=== $name"
  local started=$SECONDS
  states_total=0 states_known=0 states_new=0
  kind_counts=()
  record_start "$(fs_size "$fs")"
  fs_make "$fs" "$loop"
  mount -o "$(fs_options "$fs")" "$loop" "$M"
  recorded_dev=$(stat -c %d "$M")
  make_files "$mode" "$files" "$where"
  sync -f "$M"
  echo "snapshot $work/base.img" >"$work/rec/f/ctl"
  mark before
  local noise_pid=""
  if [ $noise = yes ]; then
    touch "$work/noise.on"
    while [ -e "$work/noise.on" ]; do
      dd if=/dev/zero of="$M/noise" bs=512 count=1 oflag=append conv=notrunc,fsync status=none
      sleep 0.005
    done &
    noise_pid=$!
  fi
  run_program "$mode"
  if [ -n "$noise_pid" ]; then
    rm "$work/noise.on"
    wait "$noise_pid"
  fi
  mark exit
  mark after
  echo "  $("$tools/replay" summary "$work/rec/log")"
  record_stop
  replay_all "$name" "$fs" "$mode" "$subsets" "$nested"
  free_placeholders
  # Sources off the disk are checked once: no state's run could change them.
  if [ "$where" = other ]; then
    while IFS=$'\t' read -r _ _ source _ new; do
      [ "$(hash_of "$source")" = "$new" ] || {
        echo "  BROKEN $name: source $source changed"
        states_new=$((states_new + 1))
      }
    done <"$work/manifest"
  fi
  local kinds="" k
  for k in "${!kind_counts[@]}"; do kinds+="$k ${kind_counts[$k]}, "; done
  kinds=${kinds%, }
  local broken=$((states_known + states_new))
  if [ "$mode" = control ]; then
    # The control must break a promise, or a green run proves nothing.
    if [ "$broken" -eq 0 ]; then
      echo "  FAIL: the control broke no promise: the harness cannot see lost data here"
      failed=1
    fi
    kinds="control: ${kinds:-none}"
  elif [ "$states_new" -gt 0 ]; then
    failed=1
  fi
  table+=("$name|$states_total|$broken|${kinds:--}|$((SECONDS - started)) s")
  echo "  $states_total states, $broken broken ($states_new not known), $((SECONDS - started)) s"
}

recorder_self_test() {
  [[ recorder =~ $only ]] || return 0
  echo "=== recorder: tagged O_DIRECT blocks and flushes"
  local started=$SECONDS
  record_start 16M
  mark before
  "$tools/recorder_test" write "$loop"
  mark after
  record_stop
  free_placeholders
  if "$tools/recorder_test" check "$work/rec/log"; then
    table+=("recorder self-test|-|0|-|$((SECONDS - started)) s")
  else
    failed=1
    table+=("recorder self-test|-|FAILED|-|$((SECONDS - started)) s")
  fi
}

recorder_self_test
if [ "$set_name" = short ]; then
  scenario ext4 control 20 other 2 0
  scenario xfs control 20 other 2 0
  scenario ext4 single 1 other 3 0
  scenario ext4 list 50 other 2 0
  scenario ext4 aon 50 same 2 0
  scenario ext4 aon 50 same 2 2 same-device
  scenario ext4 aon 50 other 0 0 same-device noise
  scenario ext4 list 50 other 0 0 noise
  scenario xfs list 50 same 2 0
  scenario xfs aon 50 other 2 0
  scenario btrfs aon 50 other 1 0
else
  for fs in ext4 xfs btrfs; do
    scenario "$fs" control 50 other 6 0
    scenario "$fs" single 1 other 6 0
    scenario "$fs" single 1 same 6 0
    scenario "$fs" list 200 same 4 0
    scenario "$fs" list 200 other 4 0
    scenario "$fs" aon 200 other 4 0
    scenario "$fs" aon 200 same 4 2 same-device
    scenario "$fs" list 1000 other 2 0
    scenario "$fs" aon 1000 other 2 1 same-device
    scenario "$fs" list 200 other 1 0 noise
    scenario "$fs" aon 200 other 1 2 same-device noise
    scenario "$fs" aon 200 same 1 0 noise
  done
fi
echo
echo "| scenario | crash states | states that broke a promise | kinds (states) | time |"
echo "|---|---|---|---|---|"
for row in "${table[@]}"; do echo "| ${row//|/ | } |"; done
echo "(set $set_name, seed $seed; known kinds: ${known[*]:-none})"
if [ $failed -ne 0 ]; then
  echo "power-loss test FAILED: a promise broken in a way not listed as known, or a control that held"
  exit 1
fi
echo "power-loss test passed"
