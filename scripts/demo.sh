#!/usr/bin/env bash
# Builds the Linux program and runs its main job, a job list, on the example
# in examples/demo, in a scratch copy so the repository stays as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh" linux
cmake --preset linux -S "$root" >/dev/null
cmake --build "$root/build/linux" --target fileplacer -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/demo/." "$work"
cd "$work"

echo "Job list (jobs.txt):"
sed 's/^/    /' jobs.txt
echo "Before: installed/readme.txt says: $(cat installed/readme.txt)"
"$root/build/linux/bin/fileplacer" jobs.txt
echo "fileplacer exited with $?"
echo "After:  installed/readme.txt says: $(cat installed/readme.txt)"
echo "        installed/settings.cfg says: $(cat installed/settings.cfg)"
echo "Result file (result.txt): $(cat result.txt)"
