#!/usr/bin/env bash
# All-or-nothing job lists whose file system comes back under another device
# number: an ext4 image in a file, loop-mounted, holds the targets; a list
# with AllOrNothing=1 is stopped (SIGKILL, by strace) at a chosen
# renameat2, with some targets new and some old; the file system is
# unmounted and mounted again from ANOTHER loop device, so its device number
# changes while its files keep their numbers. The next run with work must
# finish the list (all new, no staged copy or old file left, no journal).
# Also: stopped while the list is still staging, or before the staged
# copies are synced, the next run must roll it back and leave nothing of it.
#
# Needs root, loop devices, mkfs.ext4 and strace; without them it says why
# and is skipped (exit 77).
#
# usage: all_or_nothing_remount_test.sh PROGRAM
set -u
skip() {
  echo "SKIP: $1"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root to mount a loop device"
for tool in losetup mkfs.ext4 strace mount umount; do
  command -v "$tool" >/dev/null || skip "no $tool"
done

program=$(readlink -f "$1")
work=$(mktemp -d)
loops=()
cleanup() {
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
export XDG_DATA_HOME="$work/settings"
mkdir -p bin mnt data "$XDG_DATA_HOME/Vantor"
cp "$program" bin/
name=$(basename "$program")
program="$work/bin/$name"
printf '[COPY]\r\nAllOrNothing=1\r\n[DEBUG]\r\nlog=1\r\n' >"$XDG_DATA_HOME/Vantor/$name.ini"
journal="$XDG_DATA_HOME/Vantor/$name.journal"
truncate -s 32M image
mkfs.ext4 -q -F image || skip "mkfs.ext4 failed"

# attach: attaches the image to a loop device other than any attached
# before, so that the device number changes; sets loop.
attach() {
  loop=$(losetup -f --show image) || skip "no free loop device"
  loops+=("$loop")
}
attach
mount "$loop" mnt || skip "cannot mount a loop device here"

failures=0
fail() {
  echo "FAIL ($case_name): $1"
  failures=$((failures + 1))
}

for i in 1 2 3; do head -c $((65536 + i * 4096)) /dev/urandom >"data/new$i"; done
printf 'result\ndata/new1\nmnt/t1\ndata/new2\nmnt/t2\ndata/new3\nmnt/t3\n' >list

# run_case NAME STOP EXPECTED: a fresh list onto t1..t3 (old files of their
# own), stopped as STOP says (SYSCALL:N, the Nth such call), the file
# system remounted from another loop device, then a run with other work;
# the targets must then all be EXPECTED (new or old).
run_case() {
  case_name=$1
  rm -f mnt/t* mnt/.fp-* "$journal"
  for i in 1 2 3; do head -c 8192 /dev/urandom >"mnt/t$i"; cp "mnt/t$i" "old$i"; done
  sync
  { (strace -f -qq -o /dev/null -e trace="${2%:*}" -e inject="${2%:*}:signal=KILL:when=${2#*:}" \
    "$program" list) >/dev/null 2>&1; } 2>/dev/null
  [ -e "$journal" ] || fail "the stopped run left no journal"
  sync
  local before
  before=$(stat -c %d mnt)
  umount mnt
  local first=$loop
  attach
  losetup -d "$first"
  mount "$loop" mnt || { fail "cannot mount again"; return; }
  [ "$(stat -c %d mnt)" != "$before" ] || fail "the device number did not change"

  head -c 100 /dev/urandom >other
  (cd / && "$program" "$work/other" "$work/other-copy") >/dev/null 2>&1
  for i in 1 2 3; do
    local want="data/new$i"
    [ "$3" = old ] && want="old$i"
    cmp -s "mnt/t$i" "$want" || fail "t$i is not $3"
  done
  [ -e "$journal" ] && fail "the journal is left"
  # shellcheck disable=SC2012
  [ -z "$(ls -A mnt | grep -v -e '^t[123]$' -e '^lost+found$')" ] ||
    fail "left beside the targets: $(ls -A mnt | tr '\n' ' ')"
}

run_case "stopped at the second swap" renameat2:2 new
run_case "stopped at the third swap" renameat2:3 new
run_case "stopped while staging" linkat:2 old
run_case "stopped before the staged copies' sync" syncfs:1 old

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all-or-nothing lists finished across a remount on another loop device"
