#!/usr/bin/env bash
# Builds the Linux program and runs its main job, a job list, on the example
# in examples/demo, in a scratch copy so the repository stays as it is. The
# list's second job names a source that does not exist: it fails, the others
# run, and the debug log (switched on for the demo) says why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh" linux
cmake --preset linux -S "$root" >/dev/null
cmake --build "$root/build/linux" --target fileplacer -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/demo/." "$work"
# The program looks for its settings file beside itself first, so a copy of
# it in the scratch folder gets settings of its own, with the log on, and
# writes its log beside them, whatever the user's own settings say.
mkdir "$work/bin"
cp "$root/build/linux/bin/fileplacer" "$work/bin/"
printf '[DEBUG]\r\nlog=1\r\n' >"$work/bin/fileplacer.ini"
cd "$work"

echo "Job list (jobs.txt):"
sed 's/^/    /' jobs.txt
echo "Before: installed/readme.txt says: $(cat installed/readme.txt)"
echo "        installed/settings.cfg: not there yet"
echo "        files/manual.txt: not there (the second job's source is missing)"
echo
echo "Settings beside the program (bin/fileplacer.ini):"
sed 's/^/    /' bin/fileplacer.ini
echo
echo "$ bin/fileplacer jobs.txt"
status=0
bin/fileplacer jobs.txt || status=$?
echo "fileplacer exited with $status"
echo
echo "After:  installed/readme.txt says: $(cat installed/readme.txt)"
echo "        installed/settings.cfg says: $(cat installed/settings.cfg)"
echo "        installed/manual.txt: $(cat installed/manual.txt 2>/dev/null || echo 'not there: its job failed')"
echo "Result file (result.txt): $(cat result.txt)"
echo "  (OK says the list was worked through, not that every job succeeded.)"
echo
echo "Why a job failed is in the debug log, beside the settings file"
echo "(bin/fileplacer.log; its lines are Polish: \"błąd: źródło nie jest"
echo "istniejącym zwykłym plikiem\" is \"error: the source is not an existing"
echo "regular file\", followed by the system's reason):"
sed 's/^/    /' bin/fileplacer.log
