#!/usr/bin/env bash
# The long power-loss set, run by hand as root: builds the Linux program
# (preset ci) and runs power_loss.sh --long, each file system's scenarios in
# a process of its own: ext4 and xfs at once, then btrfs alone (btrfs
# numbers each mount with the lowest free anonymous device number, so
# another run's mounts would keep its same-device replays from the recorded
# number). Each writes its log and its table to
# build/power-loss-long-FS.log and its broken states under
# build/power-loss-findings. usage: long.sh [SEED] (default: a random one,
# printed, so that a run can be repeated).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
cmake --preset ci >/dev/null
cmake --build --preset ci -j"$(nproc)" >/dev/null
seed=${1:-$RANDOM}
echo "power-loss long set, seed $seed"
run() {
  tests/power_loss/power_loss.sh --long --seed "$seed" --only "^$1|recorder" \
    build/ci/bin/fileplacer >"build/power-loss-long-$1.log" 2>&1
}
status=0
run ext4 &
ext4=$!
run xfs || status=1
wait "$ext4" || status=1
run btrfs || status=1
for fs in ext4 xfs btrfs; do
  echo "--- $fs"
  sed -n '/^| scenario/,$p' "build/power-loss-long-$fs.log"
done
exit $status
