#!/usr/bin/env bash
# The long power-loss set, run by hand as root: builds the Linux program
# (preset ci) and runs power_loss.sh --long, each file system's scenarios in
# a process of its own, all at once; each writes its log and its table to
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
pids=()
for fs in ext4 xfs btrfs; do
  tests/power_loss/power_loss.sh --long --seed "$seed" --only "^$fs|recorder" \
    build/ci/bin/fileplacer >"build/power-loss-long-$fs.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done
for fs in ext4 xfs btrfs; do
  echo "--- $fs"
  sed -n '/^| scenario/,$p' "build/power-loss-long-$fs.log"
done
exit $status
